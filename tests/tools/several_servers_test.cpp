// vestigor-search asking several of our servers at once, for real: three
// servers on loopback with different listings, one of them stopped.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/tools/fixture.h"
#include "tools/search/cli.h"

namespace {

// Holds the same emacs-19.34.tar.gz, at the same size, as the other listings, so an exact search
// for that name finds a hit on each of the three hosts.
constexpr const char* kThirdListing =
    "/pub/editors:\n"
    "-rw-r--r-- 1 root 1234567 Jun 15  1996 emacs-19.34.tar.gz\n"
    "-rw-r--r-- 1 root   77777 Jun 15  1996 vi.tar\n";

// Counts matches that do not overlap: each search starts after the end of the last match, so "aa"
// is found once in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Splits on newlines, and a final newline adds no empty line: "x\ny\n" gives two lines, so a
// single error message counts as one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Server a reports ftp.museum.example and mirror.example.edu, and server b reports
// mirror.example.edu and ftp.third.example, so the mirror reaches the client twice.
class SeveralServers : public ::testing::Test {
protected:
    void SetUp() override {
        files.write("museum.lst", kMuseumListing);
        files.write("mirror.lst", kOtherListing);
        files.write("third.lst", kThirdListing);
        // a: the museum and the mirror; b: the mirror again and a third host;
        // c: stopped, so that its port is closed.
        a = std::make_unique<ServerProcess>(std::vector<std::string>{
            "--listing", "ftp.museum.example=" + files.file("museum.lst"), "--listing",
            "mirror.example.edu=" + files.file("mirror.lst")});
        b = std::make_unique<ServerProcess>(std::vector<std::string>{
            "--listing", "mirror.example.edu=" + files.file("mirror.lst"), "--listing",
            "ftp.third.example=" + files.file("third.lst")});
        {
            // c lives only inside this block, and only its host spec is kept, so every test gets a
            // server address that does not answer.
            ServerProcess c(std::vector<std::string>{"--listing", "ftp.museum.example=" + files.file("museum.lst")});
            stopped = c.host_spec();
        }
        // The servers are listed here in the same order as the -s case, so both cases in the first
        // test expect the same output.
        files.write("vestigor.ini", "[Default]\nNumPrivp=0\n[Archies]\nServer1=" + a->host_spec() +
                                        "\nServer2=" + b->host_spec() + "\nServer3=" + stopped + "\n");
    }
    // Passes the temporary directory, which holds vestigor.ini, to the child process; the last
    // test rewrites that file to change what --all-servers finds.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
        return std::make_unique<ChildProcess>(search_binary(), args, files.path());
    }
    TempDir files;
    std::unique_ptr<ServerProcess> a, b;
    std::string stopped;
};

}  // namespace

TEST_F(SeveralServers, ResultsAreMergedAndTheStoppedServerIsOneLine) {
    const std::string kExpected =
        "\nHost ftp.museum.example\n\n"
        "    Location: /pub/gnu\n"
        "           FILE -rw-r--r--    1234567  15-Jun-1996 00:00:00  emacs-19.34.tar.gz\n"
        "\nHost mirror.example.edu\n\n"
        "    Location: /mirror/gnu\n"
        "           FILE -rw-r--r--    1234567  15-Jun-1996 00:00:00  emacs-19.34.tar.gz\n"
        "\nHost ftp.third.example\n\n"
        "    Location: /pub/editors\n"
        "           FILE -rw-r--r--    1234567  15-Jun-1996 00:00:00  emacs-19.34.tar.gz\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"-s three times", {"-s", a->host_spec(), "-s", b->host_spec(), "-s", stopped, "-t", "exact", "emacs-19.34.tar.gz"}},
        {"--all-servers", {"--all-servers", "-t", "exact", "emacs-19.34.tar.gz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = start(c.args);
        // A server that does not answer still leaves the exit status at CLI_OK while the other
        // servers answer.
        EXPECT_EQ(run->wait(), CLI_OK) << run->err();
        // The mirror, which both servers know, is listed once.
        EXPECT_EQ(run->out(), kExpected);
        const std::vector<std::string> err = lines(run->err());
        ASSERT_EQ(err.size(), 1u) << run->err();
        // rfind(prefix, 0) == 0 tests whether the line starts with the prefix; the port number
        // that follows it is not fixed.
        EXPECT_EQ(err[0].rfind("vestigor-search: " + stopped + ": no Archie server answers at 127.0.0.1 port ", 0), 0u)
            << err[0];
    }
}

TEST_F(SeveralServers, JsonNamesEachEntrysServerAndWhyOneFailed) {
    auto run = start({"-s", a->host_spec(), "-s", b->host_spec(), "-s", stopped, "--json", "-t", "exact",
                      "emacs-19.34.tar.gz"});
    EXPECT_EQ(run->wait(), CLI_OK) << run->err();
    const std::string json = run->out();
    // Each server that answered reports 2 hits: a has the museum and the mirror, and b has the
    // mirror and the third host.
    EXPECT_NE(json.find("{\"server\": \"" + a->host_spec() + "\", \"answered\": true, \"hits\": 2, \"motd\": "),
              std::string::npos) << json;
    EXPECT_NE(json.find("{\"server\": \"" + b->host_spec() + "\", \"answered\": true, \"hits\": 2, \"motd\": "),
              std::string::npos) << json;
    EXPECT_NE(json.find("{\"server\": \"" + stopped + "\", \"answered\": false, \"error\": \"no Archie server answers"),
              std::string::npos) << json;
    // Three entries: the mirror's from the first server that reported it.
    EXPECT_EQ(count(json, "\"name\": \"emacs-19.34.tar.gz\""), 3u) << json;
    // The mirror entry counts toward a, which reported it first, so a has 2 entries and b has only
    // the third host's.
    EXPECT_EQ(count(json, "\"server\": \"" + a->host_spec() + "\"}"), 2u) << json;
    EXPECT_EQ(count(json, "\"server\": \"" + b->host_spec() + "\"}"), 1u) << json;
    const size_t third = json.find("\"host\": \"ftp.third.example\"");
    ASSERT_NE(third, std::string::npos);
    // The search starts at the third host's entry, so the first server tag found after it must be
    // b's.
    EXPECT_NE(json.find("\"server\": \"" + b->host_spec() + "\"}", third), std::string::npos);
}

TEST_F(SeveralServers, ExitStatusWhenNoServerOrNoMatch) {
    // The port is 1 or 2, picked so that it never equals a's port; neither -s target answers, so
    // there is one error line for each.
    auto none = start({"-s", stopped, "-s", "127.0.0.1(" + std::to_string(a->port() == 1 ? 2 : 1) + ")", "x"});
    EXPECT_EQ(none->wait(), CLI_FAILED) << none->err();
    EXPECT_EQ(lines(none->err()).size(), 2u) << none->err();
    auto nothing = start({"-s", a->host_spec(), "-s", b->host_spec(), "-t", "exact", "no-such-file"});
    EXPECT_EQ(nothing->wait(), CLI_NO_MATCHES) << nothing->err();
    // The no-match message goes to stderr and stdout stays empty.
    EXPECT_EQ(nothing->err(), "No Matches Found\n");
    EXPECT_EQ(nothing->out(), "");
    auto list = start({"-s", a->host_spec(), "-s", b->host_spec(), "--list", "ftp.museum.example:/pub"});
    EXPECT_EQ(list->wait(), CLI_USAGE);
    // This drops the Archies section, so --all-servers has no server to ask and ends with a usage
    // error.
    files.write("vestigor.ini", "[Default]\nNumPrivp=0\n");
    auto empty_list = start({"--all-servers", "x"});
    EXPECT_EQ(empty_list->wait(), CLI_USAGE);
    EXPECT_NE(empty_list->err().find("lists no servers under Archies"), std::string::npos) << empty_list->err();
}
