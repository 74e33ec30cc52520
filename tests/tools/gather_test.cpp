// vestigor-gather: its readers of sites files, index pages, MLSD answers and
// robots.txt; and the real program against real FTP and HTTP servers on
// loopback, its listings served by the real vestigor-server and searched
// with the real vestigor-search.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "text/timestamp.h"
#include "tests/support/ftp_server.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tools/gather/crawl.h"
#include "tools/gather/robots.h"
#include "tools/listing/ls_listing.h"

namespace {

using V = std::vector<std::string>;

// ---- the readers --------------------------------------------------------------

TEST(GatherSites, Lines) {
    struct {
        const char* line;
        bool ok;
        const char* host;  // listed_host(); "" for a blank line
        const char* path;
        int depth;
        double delay;
        size_t excludes;
    } cases[] = {
        {"ftp://ftp.example.org/pub", true, "ftp.example.org", "/pub/", GATHER_DEFAULT_DEPTH, 1, 0},
        {"ftp://anon:secret@Ftp.Example.org:2121/pub/ depth=3 delay=0.5", true, "ftp.example.org(2121)", "/pub/", 3,
         0.5, 0},
        {"https://www.example.org:443/a%20b/ exclude=*.iso exclude=tmp", true, "www.example.org", "/a b/",
         GATHER_DEFAULT_DEPTH, 1, 2},
        {"http://127.0.0.1:8080/  # a comment", true, "127.0.0.1(8080)", "/", GATHER_DEFAULT_DEPTH, 1, 0},
        {"   # only a comment", true, "", "", 0, 0, 0},
        {"", true, "", "", 0, 0, 0},
        {"gopher://example.org/", false},
        {"ftp://example.org/pub depth=x", false},
        {"ftp://example.org/pub depth=100000", false},
        {"ftp://example.org/pub colour=blue", false},
        {"http://example.org/pub/?C=N;O=D", false},
        {"http://example.org/a/../b/", true, "example.org", "/b/", GATHER_DEFAULT_DEPTH, 1, 0},
        {"ftp://example.org:99999/", false},
        {"not an address", false},
    };
    for (const auto& c : cases) {
        Site s;
        std::string problem;
        EXPECT_EQ(parse_site_line(c.line, &s, &problem), c.ok) << c.line;
        if (!c.ok) {
            EXPECT_FALSE(problem.empty()) << c.line;
            continue;
        }
        if (c.host[0] == '\0') {
            EXPECT_TRUE(s.url.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(s.listed_host(), c.host) << c.line;
        EXPECT_EQ(s.path, c.path) << c.line;
        EXPECT_EQ(s.depth, c.depth) << c.line;
        EXPECT_DOUBLE_EQ(s.delay, c.delay) << c.line;
        EXPECT_EQ(s.excludes.size(), c.excludes) << c.line;
    }
    Site s;
    std::string problem;
    ASSERT_TRUE(parse_site_line("ftp://h/pub/ exclude=*.iso", &s, &problem));
    EXPECT_TRUE(s.excluded("disc.iso", "/pub/disc.iso"));
    EXPECT_FALSE(s.excluded("disc.img", "/pub/disc.img"));
    EXPECT_EQ(s.url_of("/pub/a b#%/"), "ftp://h/%2Fpub/a%20b%23%25/");
}

struct PageCase {
    const char* what;
    const char* html;
    std::vector<std::tuple<std::string, char, int64_t, std::string, std::string>> entries;  // name type size ~ stamp
};

TEST(GatherPages, IndexPagesOfCommonServers) {
    const std::string url = "http://h.example/pub/";
    const PageCase cases[] = {
        {"nginx autoindex",
         "<html><head><title>Index of /pub/</title></head><body><h1>Index of /pub/</h1><hr><pre>"
         "<a href=\"../\">../</a>\n"
         "<a href=\"sub%20dir/\">sub dir/</a>            13-Dec-2026 11:47                   -\n"
         "<a href=\"a%23b%25.txt\">a#b%.txt</a>          01-Feb-2025 09:05               12345\n"
         "<a href=\"very-long-name-that-nginx-cuts-in-its-text.tar.gz\">very-long-name-that-nginx-cuts-in-its..&gt;"
         "</a> 02-Mar-2024 10:00    99\n"
         "</pre><hr></body></html>",
         {{"sub dir", 'd', -1, "", "20261213114700Z"},
          {"a#b%.txt", '-', 12345, "", "20250201090500Z"},
          {"very-long-name-that-nginx-cuts-in-its-text.tar.gz", '-', 99, "", "20240302100000Z"}}},
        {"Apache fancy table",
         "<table><tr><th><a href=\"?C=N;O=D\">Name</a></th><th><a href=\"?C=M;O=A\">Last modified</a></th></tr>"
         "<tr><td><a href=\"/\">Parent Directory</a></td><td>&nbsp;</td><td align=right>  - </td></tr>"
         "<tr><td valign=top><img src=\"/icons/folder.gif\"></td><td><a href=\"docs/\">docs/</a></td>"
         "<td align=\"right\">2026-11-02 08:15  </td><td align=\"right\">  - </td></tr>"
         "<tr><td></td><td><a href=\"big.iso\">big.iso</a></td><td align=\"right\">2026-10-01 23:59  </td>"
         "<td align=\"right\">1.2G</td></tr></table>",
         {{"docs", 'd', -1, "", "20261102081500Z"},
          {"big.iso", '-', static_cast<int64_t>(1.2 * 1024 * 1024 * 1024), "1.2G", "20261001235900Z"}}},
        {"Apache pre list",
         "<pre><img src=\"/i/blank.gif\"> <a href=\"?C=N;O=A\">Name</a>\n<hr>"
         "<img src=\"/i/back.gif\"> <a href=\"/\">Parent Directory</a>                             -\n"
         "<img src=\"/i/text.gif\"> <a href=\"README\">README</a>   13-Dec-2026 10:00  4.0K  \n</pre>",
         {{"README", '-', 4096, "4.0K", "20261213100000Z"}}},
        {"lighttpd dir-listing",
         "<table><thead><tr><th class=\"n\">Name</th><th class=\"m\">Last Modified</th><th class=\"s\">Size</th>"
         "</tr></thead><tbody><tr class=\"d\"><td class=\"n\"><a href=\"../\">..</a>/</td></tr>"
         "<tr><td class=\"n\"><a href=\"x.tar\">x.tar</a></td><td class=\"m\">2026-Dec-13 10:00:05</td>"
         "<td class=\"s\">3.5M</td><td class=\"t\">application/x-tar</td></tr></tbody></table>",
         {{"x.tar", '-', static_cast<int64_t>(3.5 * 1024 * 1024), "3.5M", "20261213100005Z"}}},
        {"Python http.server",
         "<ul>\n<li><a href=\"caf%C3%A9/\">caf\xc3\xa9/</a></li>\n<li><a href=\"-x%22q%22\">-x\"q\"</a></li>\n</ul>",
         {{"caf\xc3\xa9", 'd', -1, "", ""}, {"-x\"q\"", '-', -1, "", ""}}},
        {"links that are no entries",
         "<a href=\"http://other.example/pub/x\">x</a><a href=\"https://h.example/pub/y\">y</a>"
         "<a href=\"/elsewhere/z\">z</a><a href=\"sub/deeper\">d</a><a href=\"?C=S\">s</a><a href=\"#top\">t</a>"
         "<a href=\"ok#frag\">f</a><a href=\"../\">up</a><a href=\"./\">here</a><a>none</a>"
         "<a href=\"bad%0Aname\">b</a><a href=\"sl%2Fash\">s</a><a href=\"mailto:x@y\">m</a>",
         {}},
    };
    for (const PageCase& c : cases) {
        std::vector<GatheredEntry> got;
        PageSkips skips;
        read_index_page(c.html, url, &got, &skips);
        ASSERT_EQ(got.size(), c.entries.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            const auto& [name, type, size, approx, stamp] = c.entries[i];
            EXPECT_EQ(got[i].name, name) << c.what;
            EXPECT_EQ(got[i].type, type) << c.what << " " << name;
            EXPECT_EQ(got[i].size, size) << c.what << " " << name;
            EXPECT_EQ(got[i].size_text, approx) << c.what << " " << name;
            EXPECT_EQ(got[i].mtime < 0 ? std::string() : std::string(time_to_stamp(got[i].mtime)), stamp)
                << c.what << " " << name;
        }
    }
    // The names that cannot be entries are reported, with the reason.
    std::vector<GatheredEntry> got;
    PageSkips skips;
    read_index_page(cases[5].html, url, &got, &skips);
    EXPECT_EQ(skips.count, 2u);
    ASSERT_EQ(skips.first.size(), 2u);
    EXPECT_NE(skips.first[0].find("control character"), std::string::npos) << skips.first[0];
    EXPECT_NE(skips.first[1].find("'/'"), std::string::npos) << skips.first[1];
}

TEST(GatherPages, MlsdAndList) {
    std::vector<GatheredEntry> got;
    PageSkips skips;
    read_mlsd("type=cdir;modify=20261213100000; .\r\n"
              "type=file;size=42;modify=20261213101112;unix.mode=0640; with space.txt\r\n"
              "type=dir;sizd=4096;modify=20261213101500; sub\r\n"
              "Type=OS.unix=slink:/etc;modify=20261213101500; link\r\n"
              "no facts here\r\n"
              "type=file;size=1; a\x01" "b\r\n",
              &got, &skips);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "with space.txt");
    EXPECT_EQ(got[0].size, 42);
    EXPECT_EQ(got[0].mode, "-rw-r-----");
    EXPECT_STREQ(time_to_stamp(got[0].mtime), "20261213101112Z");
    EXPECT_EQ(got[1].type, 'd');
    EXPECT_EQ(got[1].validator, "20261213101500");
    EXPECT_EQ(got[2].type, 'l');
    EXPECT_EQ(got[2].target, "/etc");
    EXPECT_EQ(skips.count, 2u);

    got.clear();
    skips = {};
    read_list("total 3\r\n"
              "drwxr-xr-x   2 ftp ftp 4096 Dec 13 10:00 -dash dir\r\n"
              "lrwxrwxrwx   1 ftp ftp    7 Dec 13  2020 cur -> current\r\n"
              "-rw-r--r--   1 ftp ftp 1234 Dec 13 10:00 .\r\n"
              "garbage\r\n",
              time_from_stamp("20261213120000Z"), &got, &skips);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "-dash dir");
    EXPECT_EQ(got[0].type, 'd');
    EXPECT_EQ(got[1].type, 'l');
    EXPECT_EQ(got[1].target, "current");
    EXPECT_EQ(skips.count, 1u);
}

TEST(GatherPages, Dates) {
    struct {
        const char* day;
        const char* time;
        const char* stamp;  // nullptr: no date
    } cases[] = {
        {"13-Dec-2026", "11:47", "20261213114700Z"},  {"2026-12-13", "11:47", "20261213114700Z"},
        {"2026-Dec-13", "11:47:05", "20261213114705Z"}, {"13-Foo-2026", "11:47", nullptr},
        {"2026-13-01", "11:47", nullptr},              {"2026-12-13", "25:00", nullptr},
        {"12345", "11:47", nullptr},
    };
    for (const auto& c : cases) {
        const int32_t t = page_date(c.day, c.time);
        if (c.stamp == nullptr) EXPECT_LT(t, 0) << c.day;
        else EXPECT_STREQ(time_to_stamp(t), c.stamp) << c.day;
    }
    EXPECT_STREQ(time_to_stamp(http_date("Sun, 06 Nov 1994 08:49:37 GMT")), "19941106084937Z");
    EXPECT_LT(http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 0);
}

TEST(GatherRobots, Rules) {
    const std::string text =
        "# comment\n"
        "User-agent: other-bot\nDisallow: /\n\n"
        "User-agent: *\nDisallow: /private/\nAllow: /private/open/\nDisallow: /*.iso$\nCrawl-delay: 2.5\n";
    const RobotsRules any = read_robots(text, "vestigor-gather");
    struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/pub/", true},           {"/private/", false},       {"/private/x/", false},
        {"/private/open/a/", true}, {"/pub/disc.iso", false},  {"/pub/disc.iso.txt", true},
    };
    for (const auto& c : cases) EXPECT_EQ(any.allowed(c.path), c.allowed) << c.path;
    EXPECT_DOUBLE_EQ(any.crawl_delay, 2.5);
    // A group for this program wins over the one for everyone.
    const RobotsRules mine = read_robots(text + "User-agent: Vestigor-Gather\nDisallow: /pub/\n", "vestigor-gather");
    EXPECT_FALSE(mine.allowed("/pub/x"));
    EXPECT_TRUE(mine.allowed("/private/"));
    EXPECT_TRUE(read_robots("", "vestigor-gather").allowed("/anything"));
}

// What the gatherer writes, the server's listing reader reads back: names
// with blanks at either end, approximate sizes, links and full dates.
TEST(GatherListing, WrittenListingReadsBack) {
    Site site;
    std::string problem;
    ASSERT_TRUE(parse_site_line("ftp://h/pub/", &site, &problem));
    SiteTree tree;
    GatheredEntry file{" lead and trail ", '-', "-rw-r-----", 1234, "", time_from_stamp("20260102030405Z")};
    GatheredEntry folder{"-dash", 'd', "", -1, "", -1, "", "20260101000000"};
    GatheredEntry approx{"big.iso", '-', "", 1288490188, "1.2G", time_from_stamp("20250101000000Z")};
    GatheredEntry link{"cur", 'l', "lrwxrwxrwx", 7, "", 0, "current"};
    tree["/pub/"] = {"modify 20260101000000", {folder, file, approx, link}};
    tree["/pub/-dash/"] = {"", {{"it's \"q\" #1 %20 \xc3\xbc.txt", '-', "", 5, "", 86400}}};
    const std::string text = listing_text({&tree});
    std::vector<std::tuple<std::string, std::string, int64_t, std::string>> read;  // dir name size stamp
    LoadReport report;
    ASSERT_TRUE(read_listing(text, time_from_stamp("20261213000000Z"), [&](const std::string& d, const ListingLine& l) {
        read.emplace_back(d, l.mode.substr(0, 1) + l.name, l.size, time_to_stamp(l.mtime));
    }, &report)) << report.problem;
    EXPECT_EQ(report.skipped, 0u) << text;
    const decltype(read) expected = {
        {"/pub", "d-dash", 0, "19700101000000Z"},
        {"/pub", "- lead and trail ", 1234, "20260102030405Z"},
        {"/pub", "-big.iso", 1288490188, "20250101000000Z"},
        {"/pub", "lcur", 7, "19700101000000Z"},
        {"/pub/-dash", "-it's \"q\" #1 %20 \xc3\xbc.txt", 5, "19700102000000Z"},
    };
    EXPECT_EQ(read, expected) << text;

    // The state file keeps the validators and every field.
    const SiteTree back = read_state(state_text(site, tree), site);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at("/pub/").validator, "modify 20260101000000");
    EXPECT_EQ(listing_text({&back}), text);
    Site other = site;
    other.url = "ftp://elsewhere/pub/";
    EXPECT_TRUE(read_state(state_text(site, tree), other).empty());
    EXPECT_TRUE(read_state("vestigor-gather state 1\tftp://h/pub/\nE\tx\n", site).empty());
}

// ---- the real program against real servers -------------------------------------

// Python's http.server with folder ETags and hostile places
// (tests/support/http_server.py).
class HttpServer {
public:
    explicit HttpServer(const std::string& root, const V& options = {}) {
        V args = {VESTIGOR_HTTP_SERVER_SCRIPT, "--root", root};
        args.insert(args.end(), options.begin(), options.end());
        child_ = std::make_unique<ChildProcess>(VESTIGOR_PYTHON, args);
        port_ = wait_for_port_line(*child_);
        if (port_ == 0) throw std::runtime_error("the HTTP server did not start: " + child_->err());
    }
    ~HttpServer() {
        child_->signal(SIGTERM);
        child_->wait(5000);
    }
    int port() const { return port_; }
    std::string log() const { return child_->err(); }

private:
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// nginx with autoindex on, its configuration in a folder of its own, its
// worker unprivileged.
class Nginx {
public:
    explicit Nginx(const std::string& root) {
        port_ = free_tcp_port();
        const std::string d = conf_.path();
        conf_.write("nginx.conf",
                    "daemon off;\nworker_processes 1;\nuser nobody nogroup;\npid " + d + "/nginx.pid;\nerror_log " + d +
                        "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log " + d +
                        "/access.log;\n  client_body_temp_path " + d + ";\n  proxy_temp_path " + d +
                        ";\n  fastcgi_temp_path " + d + ";\n  uwsgi_temp_path " + d + ";\n  scgi_temp_path " + d +
                        ";\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + root +
                        ";\n    autoindex on;\n  }\n}\n");
        child_ = std::make_unique<ChildProcess>(VESTIGOR_NGINX, V{"-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"});
        for (int i = 0; i < 1000 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!accepts(port_)) throw std::runtime_error("nginx did not start: " + read_file(d + "/error.log"));
    }
    ~Nginx() {
        child_->signal(SIGTERM);
        child_->wait(5000);
    }
    int port() const { return port_; }
    std::string access_log() const { return read_file(conf_.path() + "/access.log"); }

private:
    TempDir conf_;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

// A file or folder of the served tree, as the search should give it back.
using Entry = std::tuple<std::string, std::string, std::string, int64_t>;  // directory, name, type, size (files)

struct GatherRun {
    int code;
    std::string err;
};

class GatherAgainstServers : public ::testing::Test {
protected:
    void SetUp() override {
        // Everybody may read the tree: nginx's worker runs as nobody.
        chmod(files.path().c_str(), 0755);
        files.write("vestigor.ini", "[Default]\nNumPrivp=0\n");
        root = files.file("tree");
        out = files.file("out");
        make_dir(root);
        make_dir(root + "/pub");
        // Awkward names: blanks, quotes, UTF-8, '#', '%', a leading '-'.
        const V names = {"plain", "with space", "it's \"quoted\"", "\xc3\xbc" "n\xc3\xaf" "c\xc3\xb8" "de", "hash#mark",
                         "per%cent", "-leading", "semi;colon", "amp&and", "tilde~"};
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string dir = "/pub/" + names[i];
            add_dir("/pub", names[i]);
            for (size_t j = 0; j < 2; ++j) {
                const std::string sub = dir + "/" + (j == 0 ? "sub" : "-sub " + names[(i + j) % names.size()]);
                add_dir(dir, sub.substr(dir.size() + 1));
                for (size_t k = 0; k < names.size(); ++k)
                    add_file(sub, names[k] + "-" + std::to_string(i) + std::to_string(j) + ".dat",
                             static_cast<int64_t>((i * 131 + j * 17 + k * 7) % 997));
            }
            for (size_t k = 0; k < 10; ++k)
                add_file(dir, names[k] + ".txt", static_cast<int64_t>(k * 1000 + i));
        }
        add_file("/pub", "top file.txt", 12345);
    }

    static void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
    void add_dir(const std::string& dir, const std::string& name) {
        make_dir(root + dir + "/" + name);
        tree.insert({dir, name, "DIRECTORY", -1});
    }
    void add_file(const std::string& dir, const std::string& name, int64_t size) {
        std::ofstream(root + dir + "/" + name, std::ios::binary) << std::string(static_cast<size_t>(size), 'v');
        chmod((root + dir + "/" + name).c_str(), 0644);
        tree.insert({dir, name, "FILE", size});
    }

    GatherRun gather(const V& sites, const V& extra = {}) {
        std::string text;
        for (const std::string& s : sites) text += s + "\n";
        files.write("sites", text);
        V args = {files.file("sites"), "-o", out, "-v"};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildProcess child(VESTIGOR_GATHER_BIN, args, files.path());
        const int code = child.wait(120000);
        return {code, child.err()};
    }

    // Every entry that vestigor-search finds at the server, by the JSON
    // document it prints.
    std::set<Entry> search_all(const ServerProcess& server, const std::string& host) {
        ChildProcess child(search_binary(),
                           {"--json", "-s", server.host_spec(), "-t", "regex", "--max-hits", "30000", "--max-match",
                            "30000", "--max-hits-per-match", "30000", "."},
                           files.path());
        EXPECT_EQ(child.wait(), 0) << child.err();
        std::set<Entry> found;
        const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(child.out())).object();
        for (const QJsonValue& h : doc["hosts"].toArray()) {
            if (h["host"].toString().toStdString() != host) continue;
            for (const QJsonValue& d : h["directories"].toArray())
                for (const QJsonValue& e : d["entries"].toArray()) {
                    const std::string type = e["type"].toString().toStdString();
                    found.insert({d["directory"].toString().toStdString(), e["name"].toString().toStdString(), type,
                                  type == "FILE" ? static_cast<int64_t>(e["size"].toDouble()) : -1});
                }
        }
        return found;
    }

    std::string listing(const std::string& host) const { return read_file(out + "/" + host + ".lst"); }

    TempDir files;
    std::string root, out;
    std::set<Entry> tree;
};

struct ServerKind {
    const char* name;
    bool ftp;
    V options;     // of the FTP server
    bool nginx;
};

TEST_F(GatherAgainstServers, EveryServerKindGivesTheTree) {
    const ServerKind kinds[] = {
        {"FTP with MLSD", true, {}, false},
        {"FTP with LIST only", true, {"--no-mlsd"}, false},
        {"Python http.server", false, {}, false},
        {"nginx autoindex", false, {}, true},
    };
    for (const ServerKind& k : kinds) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<FtpServer> ftp;
        std::unique_ptr<HttpServer> http;
        std::unique_ptr<Nginx> nginx;
        int port = 0;
        if (k.ftp) port = (ftp = std::make_unique<FtpServer>(root, k.options))->port();
        else if (k.nginx) port = (nginx = std::make_unique<Nginx>(root))->port();
        else port = (http = std::make_unique<HttpServer>(root))->port();
        const std::string host = "127.0.0.1(" + std::to_string(port) + ")";
        const std::string scheme = k.ftp ? "ftp" : "http";
        const GatherRun run = gather({scheme + "://127.0.0.1:" + std::to_string(port) + "/pub/ delay=0"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find(" 0 left out"), std::string::npos) << run.err;
        ServerProcess server({"--strict", "--listing-dir", out});
        EXPECT_EQ(search_all(server, host), tree) << listing(host);
        EXPECT_TRUE(std::filesystem::remove_all(out) > 0);
    }
}

// The second run lists only the folder that changed; a 304 or an unchanged
// modification time costs no listing.
TEST_F(GatherAgainstServers, SecondRunListsOnlyTheChangedFolder) {
    for (const bool over_ftp : {true, false}) {
        SCOPED_TRACE(over_ftp ? "FTP" : "HTTP");
        std::unique_ptr<FtpServer> ftp;
        std::unique_ptr<HttpServer> http;
        const int port = over_ftp ? (ftp = std::make_unique<FtpServer>(root))->port()
                                  : (http = std::make_unique<HttpServer>(root))->port();
        const std::string site =
            std::string(over_ftp ? "ftp" : "http") + "://127.0.0.1:" + std::to_string(port) + "/pub/ delay=0";
        // A folder's modification time is told to the second: one that
        // changed in the second it was listed in is listed again next time.
        // The tree's folders are dated a minute back, as if made earlier.
        const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_directory()) std::filesystem::last_write_time(e.path(), earlier);
        std::filesystem::last_write_time(root + "/pub", earlier);
        const GatherRun first = gather({site});
        ASSERT_EQ(first.code, 0) << first.err;
        EXPECT_NE(first.err.find("31 folders (31 listed, 0 unchanged)"), std::string::npos) << first.err;
        add_file("/pub/with space/sub", "added later.txt", 77);
        const GatherRun second = gather({site});
        ASSERT_EQ(second.code, 0) << second.err;
        EXPECT_NE(second.err.find("31 folders (1 listed, 30 unchanged)"), std::string::npos) << second.err;
        const std::string host = "127.0.0.1(" + std::to_string(port) + ")";
        EXPECT_NE(listing(host).find(" added later.txt\n"), std::string::npos);
        // --full lists everything again.
        const GatherRun full = gather({site}, {"--full"});
        EXPECT_NE(full.err.find("31 folders (31 listed, 0 unchanged)"), std::string::npos) << full.err;
        tree.erase({"/pub/with space/sub", "added later.txt", "FILE", 77});
        unlink((root + "/pub/with space/sub/added later.txt").c_str());
        std::filesystem::remove_all(out);
    }
}

TEST_F(GatherAgainstServers, ServerTakesANewListingOnSighup) {
    FtpServer ftp(root);
    const std::string host = "127.0.0.1(" + std::to_string(ftp.port()) + ")";
    const std::string site = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/pub/ delay=0";
    ASSERT_EQ(gather({site}).code, 0);
    ServerProcess server({"--listing-dir", out});
    ASSERT_EQ(search_all(server, host), tree);
    // The listing's date is when it was gathered.
    struct stat st {};
    ASSERT_EQ(stat((out + "/" + host + ".lst").c_str(), &st), 0);

    add_file("/pub", "fresh.txt", 5);
    const GatherRun again = gather({site});
    ASSERT_EQ(again.code, 0) << again.err;
    server.child().signal(SIGHUP);
    ASSERT_TRUE(server.wait_for_log("listings read again", 10000)) << server.log();
    EXPECT_EQ(search_all(server, host), tree) << server.log();
    EXPECT_NE(server.log().find("indexed " + host + " from "), std::string::npos);
}

TEST_F(GatherAgainstServers, GatheredFileSearchedAndFetchedByteForByte) {
    FtpServer ftp(root);
    const std::string host = "127.0.0.1(" + std::to_string(ftp.port()) + ")";
    ASSERT_EQ(gather({"ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/pub/ delay=0"}).code, 0);
    ServerProcess server({"--listing-dir", out});
    ChildProcess search(search_binary(), {"-s", server.host_spec(), "-t", "exact", "top file.txt"}, files.path());
    ASSERT_EQ(search.wait(), 0) << search.err();
    ASSERT_NE(search.out().find("Host " + host), std::string::npos) << search.out();
    ASSERT_NE(search.out().find("Location: /pub\n"), std::string::npos) << search.out();
    ChildProcess get(search_binary(), {"--get", host + ":/pub/top file.txt", "-o", files.file("fetched")},
                     files.path());
    ASSERT_EQ(get.wait(), 0) << get.err();
    EXPECT_EQ(read_file(files.file("fetched")), read_file(root + "/pub/top file.txt"));
}

TEST_F(GatherAgainstServers, FailedSiteKeepsItsPreviousListing) {
    std::string before, site, host;
    {
        FtpServer ftp(root);
        site = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/pub/ delay=0";
        host = "127.0.0.1(" + std::to_string(ftp.port()) + ")";
        ASSERT_EQ(gather({site}).code, 0);
        before = listing(host);
        ASSERT_FALSE(before.empty());
    }
    // The server is gone: nothing answers on its port any more.
    const GatherRun run = gather({site}, {"--retries", "0", "--connect-timeout", "2"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find(host + " keeps its previous listing"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/pub/: "), std::string::npos) << run.err;
    EXPECT_EQ(listing(host), before);
}

TEST_F(GatherAgainstServers, BadUsage) {
    files.write("bad-sites", "ftp://h/pub colour=blue\n");
    struct {
        V args;
        const char* says;
    } cases[] = {
        {{}, "no sites file given"},
        {{files.file("sites-none")}, "no output folder"},
        {{files.file("sites-none"), "-o", out}, "cannot read"},
        {{files.file("bad-sites"), "-o", out}, "line 1: unknown setting"},
        {{"--delay", "x", files.file("bad-sites"), "-o", out}, "--delay wants seconds"},
        {{"--frobnicate", files.file("bad-sites"), "-o", out}, "unknown option --frobnicate"},
        {{"--ver", files.file("bad-sites"), "-o", out}, "ambiguous option --ver"},
        {{files.file("bad-sites"), "-o"}, "option -o needs a value"},
    };
    for (const auto& c : cases) {
        ChildProcess child(VESTIGOR_GATHER_BIN, c.args, files.path());
        EXPECT_EQ(child.wait(), 2) << c.says;
        EXPECT_NE(child.err().find(c.says), std::string::npos) << child.err();
    }
    ChildProcess version(VESTIGOR_GATHER_BIN, {"--version"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out().rfind("vestigor-gather ", 0), 0u) << version.out();
}

// Hostile sites end in a bounded time and memory with the reason told.
TEST_F(GatherAgainstServers, HostileSitesAreBounded) {
    HttpServer http(root, {"--robots", "User-agent: *\\nDisallow: /pub/plain/\\n"});
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port());
    struct {
        std::string site;
        int code;
        std::string says;
    } cases[] = {
        {base + "/hostile/deep/ delay=0", 0, "folders below depth 64 not walked"},
        {base + "/hostile/deep/ delay=0 depth=5", 0, "folders below depth 5 not walked"},
        {base + "/hostile/cycle/ delay=0", 1, "redirected to /hostile/cycle/x/, walked already"},
        {base + "/hostile/endless/ delay=0", 1, "more than 5 redirects"},
        {base + "/hostile/away/ delay=0", 1, "redirected out of the site"},
        {base + "/hostile/huge/ delay=0", 1, "page is larger than 33554432 octets"},
        {base + "/hostile/names/ delay=0", 0, "name holds a control character"},
        {base + "/hostile/names/ delay=0", 0, "name holds '/'"},
        {base + "/pub/ delay=0 entries=50", 0, "entry limit of 50 reached"},
        {base + "/pub/ delay=0.2 time=1", 0, "time limit of 1 s reached"},
        {base + "/pub/ delay=0", 0, "/pub/plain/: not listed: robots.txt disallows it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        std::filesystem::remove_all(out);
        const GatherRun run = gather({c.site}, {"--retries", "0"});
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // The names page keeps its one good entry.
    gather({base + "/hostile/names/ delay=0"});
    EXPECT_NE(listing("127.0.0.1(" + std::to_string(http.port()) + ")").find(" ok.txt\n"), std::string::npos);
    // Requests name the program and its version.
    EXPECT_NE(http.log().find("GET /robots.txt 200 vestigor-gather/"), std::string::npos) << http.log();

    // An FTP server whose LIST answer is one line of 100 MB.
    FtpServer huge(root, {"--huge-list"});
    GatherRun run = gather({"ftp://127.0.0.1:" + std::to_string(huge.port()) + "/pub/ delay=0"}, {"--retries", "0"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("a line longer than 8192 octets"), std::string::npos) << run.err;

    // A server that accepts and never says a word.
    FtpServer silent(root, {"--silent"});
    for (const std::string scheme : {"ftp", "http"}) {
        run = gather({scheme + "://127.0.0.1:" + std::to_string(silent.port()) + "/pub/ delay=0"},
                     {"--retries", "1", "--stall-timeout", "1", "--connect-timeout", "1"});
        EXPECT_EQ(run.code, 1) << scheme << ": " << run.err;
        EXPECT_NE(run.err.find("failed: "), std::string::npos) << run.err;
    }
}

// The server follows its listing folder without a signal: a listing put
// there (by a rename, as the gatherer does) is served within seconds.
TEST(ServerListingFolder, TakesANewListingWithoutASignal) {
    TempDir d;
    d.write("vestigor.ini", "[Default]\nNumPrivp=0\n");
    ASSERT_EQ(mkdir(d.file("listings").c_str(), 0755), 0);
    d.write("listings/a.example.lst", "/pub:\n-rw-r--r-- 1 - - 5 2026-11-13 10:00:05.000000000 +0000 first.txt\n");
    ServerProcess server({"--listing-dir", d.file("listings")});
    d.write("listings/.b.tmp", "/pub:\n-rw-r--r-- 1 - - 7 2026-11-13 10:00:05.000000000 +0000 second.txt\n");
    ASSERT_EQ(rename(d.file("listings/.b.tmp").c_str(), d.file("listings/b.example.lst").c_str()), 0);
    ASSERT_TRUE(server.wait_for_log("listings read again", 10000)) << server.log();
    ChildProcess search(search_binary(), {"-s", server.host_spec(), "-t", "exact", "second.txt"}, d.path());
    ASSERT_EQ(search.wait(), 0) << search.err();
    EXPECT_NE(search.out().find("Host b.example"), std::string::npos) << search.out();
    EXPECT_NE(server.log().find("indexed b.example from "), std::string::npos) << server.log();
    // The unchanged listing was read once, at the start.
    const std::string log = server.log();
    const size_t first = log.find("indexed a.example from ");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("indexed a.example from ", first + 1), std::string::npos) << log;
}

// Symbolic links are listed as links and not walked into.
TEST_F(GatherAgainstServers, SymbolicLinksAreListedNotFollowed) {
    ASSERT_EQ(symlink(".", (root + "/pub/loop").c_str()), 0);
    ASSERT_EQ(symlink("top file.txt", (root + "/pub/to-top").c_str()), 0);
    FtpServer ftp(root, {"--no-mlsd"});
    const GatherRun run = gather({"ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/pub/ delay=0"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string text = listing("127.0.0.1(" + std::to_string(ftp.port()) + ")");
    EXPECT_NE(text.find("lrwxrwxrwx 1 - - 1 "), std::string::npos) << text;
    EXPECT_NE(text.find(" loop -> .\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" to-top -> top file.txt\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("/pub/loop:"), std::string::npos) << text;
}

}  // namespace
