// vestigor-search --json against the listing of the same search, both from
// the real server on loopback; the document is read by Qt's JSON parser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/tools/fixture.h"
#include "text/terminal.h"

namespace {

// host, location, kind, mode, size, date, name
using Line = std::tuple<QString, QString, QString, QString, long, QString, QString>;

// A name as the document must carry it: UTF-8 as it is, other octets as
// Latin-1 characters.
QString name_text(const std::string& octets) {
    // Decodes the octets as UTF-8 and keeps the result only if encoding it again gives back the
    // same octets. Otherwise each octet becomes one Latin-1 character. "caf\xe9" fails the round
    // trip and becomes the same "café" as the UTF-8 "caf\xc3\xa9".
    const QString utf8 = QString::fromUtf8(octets.data(), static_cast<qsizetype>(octets.size()));
    if (utf8.toUtf8() == QByteArray(octets.data(), static_cast<qsizetype>(octets.size()))) return utf8;
    return QString::fromLatin1(octets.data(), static_cast<qsizetype>(octets.size()));
}

// Reads the text listing back into its fields.
std::vector<Line> parse_listing(const std::string& text) {
    std::vector<Line> lines;
    // host and location carry over between lines, so each entry line belongs to the Host and
    // Location lines that last preceded it.
    std::string host, location;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line with no newline ends at the end of the text; at then passes the size and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Host ", 0) == 0) {
            host = line.substr(5);
        } else if (line.rfind("    Location: ", 0) == 0) {
            location = line.substr(14);
        } else if (line.size() > 16 && line.rfind("      ", 0) == 0) {
            // "      %9s MODES %10ld  DATE(20)  NAME"
            const std::string kind = line.substr(6, 9);
            const size_t mode_end = line.find(' ', 16);
            const std::string mode = line.substr(16, mode_end - 16);
            // The size is the 10 columns after the space that ends the mode, and the date starts
            // two spaces after them. If mode_end is 26, the size is read from 27 to 36 and rest
            // starts at 39.
            const size_t size_end = mode_end + 11;
            const long size = std::stol(line.substr(mode_end + 1, 10));
            const std::string rest = line.substr(size_end + 2);
            // The date ends at the first double space; the name is everything after it, spaces
            // included.
            const std::string date = rest.substr(0, rest.find("  "));
            const std::string name = rest.substr(date.size() + 2);
            lines.emplace_back(name_text(host), name_text(location), QString::fromStdString(kind).trimmed(),
                               QString::fromStdString(mode), size, QString::fromStdString(date), name_text(name));
        }
    }
    // Sorting both sides makes the comparison ignore the order in which the entries are printed.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Walks from hosts to directories to entries. On the way it checks that mode and size equal the
// last value of their UNIX-MODES and SIZE attribute arrays.
std::vector<Line> json_lines(const QJsonObject& doc) {
    std::vector<Line> lines;
    for (const QJsonValue h : doc["hosts"].toArray())
        for (const QJsonValue d : h["directories"].toArray())
            for (const QJsonValue e : d["entries"].toArray()) {
                // The fields agree with the attributes they come from.
                const QJsonObject attributes = e["attributes"].toObject();
                if (attributes.contains("UNIX-MODES"))
                    EXPECT_EQ(attributes["UNIX-MODES"].toArray().last().toString(), e["mode"].toString());
                if (attributes.contains("SIZE"))
                    EXPECT_EQ(attributes["SIZE"].toArray().last().toString().toLong(), e["size"].toInteger());
                lines.emplace_back(h["host"].toString(), d["directory"].toString(), e["type"].toString(),
                                   e["mode"].toString(), static_cast<long>(e["size"].toInteger()), e["date"].toString(),
                                   e["name"].toString());
            }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines as the text listing shows them: control characters in names as
// visible escapes.
std::vector<Line> as_listed(std::vector<Line> lines) {
    // The text listing escapes control characters in names, so the JSON names get the same
    // escaping before the two are compared. The sort is repeated because the escaped names may
    // order differently.
    for (Line& l : lines) {
        QString& name = std::get<6>(l);
        name = name_text(terminal_escape(name.toUtf8().toStdString()));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Besides the two listings and an ini with MaxHits=100, it builds a tree of five names with
// quotes, a backslash, a control character, UTF-8, a Latin-1 octet and a space.
class JsonOutput : public ::testing::Test {
protected:
    void SetUp() override {
        files.write("museum.lst", kMuseumListing);
        files.write("mirror.lst", kOtherListing);
        files.write("vestigor.ini", "[Default]\nNumPrivp=0\nMaxHits=100\n");
        // Names a script must get back exactly: quotes, backslashes, a
        // control character, UTF-8 and a Latin-1 octet.
        ::mkdir(files.file("tree").c_str(), 0700);
        ::mkdir(files.file("tree/pub").c_str(), 0700);
        for (const char* name : {"pub/a\"quoted\\name.txt", "pub/ctl\x01x.txt", "pub/caf\xc3\xa9.txt",
                                  "pub/caf\xe9.txt", "pub/with space.txt"}) {
            const std::string path = files.file("tree/") + name;
            // The temporary stream writes one byte and closes the file at the end of the
            // statement.
            std::ofstream(path) << "x";
        }
    }
    struct Run {
        int code;
        std::string out, err;
    };
    // Runs the search client from files.path() and returns its exit status, stdout and stderr.
    Run run(std::vector<std::string> args) {
        ChildProcess child(search_binary(), args, files.path());
        const int code = child.wait();
        return {code, child.out(), child.err()};
    }
    TempDir files;
};

}  // namespace

TEST_F(JsonOutput, SameResultAsTheListing) {
    const std::string motd = "Welcome to the \"museum\" \\ archive\n\tread\x01 the rules";
    ServerProcess server({"--motd", motd, "--listing", "ftp.museum.example=" + files.file("museum.lst"), "--listing",
                          "mirror.example.edu=" + files.file("mirror.lst"), "--tree",
                          "localhost=" + files.file("tree")});
    const std::vector<std::vector<std::string>> searches = {
        {"emacs"},
        {"-t", "regex", "."},
        {"-t", "exact", "-e", "README"},
        {"--list", "ftp.museum.example:/pub"},
        {"--list", "localhost:/pub"},
    };
    // Each search runs once as text and once with --json put in front. args.back() is the same in
    // both runs, so the trace names the search.
    for (const auto& search : searches) {
        std::vector<std::string> args = {"-s", server.host_spec(), "--motd"};
        args.insert(args.end(), search.begin(), search.end());
        SCOPED_TRACE(args.back());
        const Run text = run(args);
        args.insert(args.begin(), "--json");
        const Run json = run(args);
        ASSERT_EQ(text.code, 0) << text.err;
        ASSERT_EQ(json.code, 0) << json.err;

        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << json.out;
        const QJsonObject top = doc.object();
        EXPECT_EQ(top["server"].toString().toStdString(), server.host_spec());
        // The message of the day: character for character in the document,
        // its control characters as escapes where --motd printed it.
        ASSERT_GT(text.err.size(), 1u);
        EXPECT_EQ(text.err.substr(0, text.err.size() - 1), terminal_escape(motd, true));
        // The JSON document carries the message unescaped, through the same octet rule as the
        // names.
        EXPECT_EQ(top["motd"].toString(), name_text(motd));

        const std::vector<Line> listed = parse_listing(text.out);
        EXPECT_FALSE(listed.empty());
        EXPECT_EQ(as_listed(json_lines(top)), listed) << json.out << "\n" << text.out;
    }
}

TEST_F(JsonOutput, NamesAndNoMatches) {
    ServerProcess server({"--tree", "localhost=" + files.file("tree")});
    // "caf" matches both café files, and both names come back as the same UTF-8 text.
    const Run json = run({"--json", "-s", server.host_spec(), "caf"});
    ASSERT_EQ(json.code, 0) << json.err;
    const QJsonObject top = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    // With no --motd given, the document still has the key, holding null.
    EXPECT_TRUE(top["motd"].isNull());
    QStringList names;
    for (const Line& l : json_lines(top)) names << std::get<6>(l);
    names.sort();
    EXPECT_EQ(names, (QStringList{QString::fromUtf8("caf\xc3\xa9.txt"), QString::fromUtf8("caf\xc3\xa9.txt")}));

    const Run all = run({"--json", "-s", server.host_spec(), "-t", "regex", "txt$"});
    QStringList all_names;
    for (const Line& l : json_lines(QJsonDocument::fromJson(QByteArray::fromStdString(all.out)).object()))
        all_names << std::get<6>(l);
    all_names.sort();
    // The control character stays raw in the JSON name, unlike in the text listing.
    EXPECT_EQ(all_names, (QStringList{"a\"quoted\\name.txt", QString::fromUtf8("caf\xc3\xa9.txt"),
                                      QString::fromUtf8("caf\xc3\xa9.txt"), "ctl\x01x.txt", "with space.txt"}));

    // No match: exit status 1 and still one document, with no hosts.
    const Run none = run({"--json", "-s", server.host_spec(), "no-such-name-anywhere"});
    // No match: the client exits with 1, stderr reports it, and stdout still parses as a document
    // whose hosts array is empty.
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("No Matches Found"), std::string::npos);
    QJsonParseError error{};
    const QJsonDocument empty = QJsonDocument::fromJson(QByteArray::fromStdString(none.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << none.out;
    EXPECT_TRUE(empty.object()["hosts"].toArray().isEmpty());
}
