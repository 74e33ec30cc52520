// vestigor-search run for real against vestigor-server.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/canned_server.h"
#include "tests/support/capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/udp_peer.h"
#include "tests/tools/fixture.h"
#include "tools/search/cli.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"
#include "transport/net.h"

namespace {

class SearchProgram : public ::testing::Test {
protected:
    void SetUp() override {
        files.write("museum.lst", kMuseumListing);
        files.write("mirror.lst", kOtherListing);
        files.write("vestigor.ini", "[Default]\nNumPrivp=0\nMaxHits=30\n");
    }
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
        return std::make_unique<ChildProcess>(search_binary(), args, files.path());
    }
    // Runs the program in this process, so that a fake clock drives it, in
    // the fixture's folder; its standard error goes to *err.
    int run_here(std::vector<std::string> args, std::string* err) {
        InDirectory here(files.path());
        args.insert(args.begin(), "vestigor-search");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        ::testing::internal::CaptureStderr();
        const int code = search_cli_main(static_cast<int>(argv.size()), argv.data());
        *err = ::testing::internal::GetCapturedStderr();
        return code;
    }
    std::vector<std::string> listings() {
        return {"--listing", "ftp.museum.example=" + files.file("museum.lst"), "--listing",
                "mirror.example.edu=" + files.file("mirror.lst")};
    }
    TempDir files;
};

}  // namespace

TEST_F(SearchProgram, ListingOnStandardOutput) {
    ServerProcess server(listings());
    auto run = start({"-s", server.host_spec(), "-t", "exact", "emacs-19.34.tar.gz"});
    EXPECT_EQ(run->wait(), 0) << run->err();
    EXPECT_EQ(run->out(),
              "\nHost ftp.museum.example\n\n"
              "    Location: /pub/gnu\n"
              "           FILE -rw-r--r--    1234567  15-Jun-1996 00:00:00  emacs-19.34.tar.gz\n"
              "\nHost mirror.example.edu\n\n"
              "    Location: /mirror/gnu\n"
              "           FILE -rw-r--r--    1234567  15-Jun-1996 00:00:00  emacs-19.34.tar.gz\n");
}

TEST_F(SearchProgram, TypesRestrictionsLimitsAndListing) {
    ServerProcess server(listings());
    struct {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {{"emacs"}, 0, {"xemacs.tar", "Emacs"}, {}},
        {{"-t", "case", "Emacs"}, 0, {"  Emacs\n"}, {"xemacs"}},
        {{"-t", "regex", "-e", "^x"}, 0, {"xemacs.tar"}, {"README"}},
        {{"-d", "edu", "emacs"}, 0, {"mirror.example.edu"}, {"ftp.museum.example"}},
        {{"-p", "x11", "emacs"}, 0, {"xemacs.tar"}, {"/pub/gnu"}},
        {{"--max-hits", "1", "emacs"}, 0, {"emacs-19.34.tar.gz"}, {"README"}},
        {{"--list", "ftp.museum.example:/pub"}, 0, {"DIRECTORY drwxr-xr-x", "  gnu\n", "  README\n"}, {"emacs"}},
        {{"no-such-name-anywhere"}, 1, {}, {"Host"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-s", server.host_spec()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        auto run = start(args);
        EXPECT_EQ(run->wait(), c.code) << run->err();
        const std::string out = run->out();
        for (const auto& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << out;
        for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << out;
        if (c.code == 1) EXPECT_NE(run->err().find("No Matches Found"), std::string::npos);
    }
}

TEST_F(SearchProgram, UsageAndFailures) {
    auto help = start({"--help"});
    EXPECT_EQ(help->wait(), 0);
    EXPECT_NE(help->out().find("vestigor-search [options] --list HOST:PATH"), std::string::npos);
    EXPECT_NE(help->out().find("max hits 30"), std::string::npos);  // the default from the settings file

    auto bad = start({"--bogus", "x"});
    EXPECT_EQ(bad->wait(), 2);
    auto nothing = start({"-s", "127.0.0.1"});
    EXPECT_EQ(nothing->wait(), 2);
    auto no_server = start({"x"});
    EXPECT_EQ(no_server->wait(), 2);
    EXPECT_NE(no_server->err().find("no Archie server"), std::string::npos);

    // A label of more than 63 characters fails in the resolver itself, before any query.
    const std::string unknown(70, 'x');
    auto unresolved = start({"-s", unknown + ".invalid", "x"});
    EXPECT_EQ(unresolved->wait(), 3);
    EXPECT_EQ(unresolved->err().rfind("vestigor-search: no such host: " + unknown + ".invalid", 0), 0u)
        << unresolved->err();

    std::vector<std::string> refusing_args = listings();
    refusing_args.push_back("--refuse");
    ServerProcess refusing(refusing_args);
    auto refused = start({"-s", refusing.host_spec(), "x"});
    EXPECT_EQ(refused->wait(), 3);
    EXPECT_EQ(refused->err(), "vestigor-search: the server at 127.0.0.1 port " + std::to_string(refusing.port()) +
                                  " refused the request\n");
}

TEST_F(SearchProgram, InterruptSendsTheServerAnAbort) {
    std::vector<std::string> args = listings();
    args.insert(args.end(), {"--delay", "30000"});
    ServerProcess slow(args);
    auto run = start({"-s", slow.host_spec(), "emacs"});
    ASSERT_TRUE(slow.wait_for_log("dir=ARCHIE/MATCH"));
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(), CLI_INTERRUPTED);
    EXPECT_NE(run->err().find("interrupted"), std::string::npos);
    EXPECT_TRUE(slow.wait_for_log("aborted")) << slow.log();
}

TEST_F(SearchProgram, ServerThatNeverAnswersTimesOut) {
    UdpPeer silent;  // receives and never answers
    FakeClock clock(5000000);
    const int32_t started = fake_now;
    std::string err;
    EXPECT_EQ(run_here({"-s", silent.host_spec(), "emacs"}, &err), CLI_FAILED);
    EXPECT_EQ(err, "vestigor-search: no answer from 127.0.0.1 port " + std::to_string(silent.port()) +
                       " (timed out); is an Archie server running there?\n");
    EXPECT_GE(fake_now - started, 60);
    EXPECT_EQ(silent.drain().size(), 4u);  // the request and three retransmissions
}

TEST_F(SearchProgram, StatusLineOnATerminal) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    ServerProcess server({"--listing", "ftp.museum.example=" + files.file("museum.lst"), "--queue", "2,30", "--delay",
                          "1500"});
    // script gives the program a terminal, so the status line is drawn.
    std::string command = "'";
    command.append(search_binary()).append("' -s '").append(server.host_spec()).append("' -t exact README");
    ChildProcess run("/usr/bin/script", {"-qec", command, "/dev/null"}, files.path());
    EXPECT_EQ(run.wait(), 0);
    const std::string screen = run.out();
    EXPECT_NE(screen.find("\r\033[K127.0.0.1 - "), std::string::npos) << screen;
    EXPECT_NE(screen.find("queue 2  expected 30s  Packet -"), std::string::npos) << screen;
    // The line is erased before the listing.
    EXPECT_NE(screen.find("\r\033[K\r\nHost ftp.museum.example"), std::string::npos) << screen;
}

// A server that redirects every request to itself: the client follows a few
// redirects and then gives up with an error, instead of sending for ever.
TEST_F(SearchProgram, EndlessRedirectsEndWithAnError) {
    UdpPeer circle;
    std::atomic<int> received{0};
    circle.respond_in_background([&received](UdpPeer& self, const Datagram& d) {
        ++received;
        const sockaddr_in here = self.address();
        ReplyHeader h{d.cid_net(), 0, 0, 0};
        h.option = ARDP_OPT_REDIRECT;
        h.option_args.resize(6);
        std::memcpy(h.option_args.data(), &here.sin_addr.s_addr, 4);
        std::memcpy(h.option_args.data() + 4, &here.sin_port, 2);
        self.send(reply_packet(h, ""), d.from);
    });
    auto run = start({"-s", circle.host_spec(), "emacs"});
    EXPECT_EQ(run->wait(10000), CLI_FAILED);
    circle.stop_background();
    EXPECT_EQ(received.load(), 1 + ARDP_MAX_REDIRECTS);
    EXPECT_EQ(run->err(), "vestigor-search: the request to 127.0.0.1 port " + std::to_string(circle.port()) +
                              " failed: The server redirected the request more than 8 times\n");
}

// Standard output on a full disk or closed: the listing is lost, and the
// program says so and fails instead of reporting success.
TEST_F(SearchProgram, AListingThatCannotBeWrittenIsAFailure) {
    ServerProcess server(listings());
    // Built by appending: g++ -O3 misreads "'" + string.
    std::string program = "'";
    program.append(search_binary()).append("'");
    std::string search = program;
    search.append(" -s '").append(server.host_spec()).append("' -t exact README");
    struct {
        std::string command;
        int code;
        std::string err;
    } cases[] = {
        {search + " > /dev/full", CLI_LOCAL_FILE, "vestigor-search: cannot write to standard output: No space left on device\n"},
        {search + " >&-", CLI_LOCAL_FILE, "vestigor-search: cannot write to standard output: Bad file descriptor\n"},
        {program + " --help > /dev/full", CLI_LOCAL_FILE,
         "vestigor-search: cannot write to standard output: No space left on device\n"},
        {search + " > /dev/null", CLI_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ChildProcess run("/bin/sh", {"-c", "exec " + c.command}, files.path());
        EXPECT_EQ(run.wait(), c.code);
        EXPECT_EQ(run.err(), c.err);
    }
}

// A ./vestigor.ini that is no settings file is skipped with a word on
// standard error, and never waited on; the one in the configuration
// directory is read instead.
TEST_F(SearchProgram, SettingsFilesThatAreNoneAreSkippedAndNamed) {
    ServerProcess server(listings());
    mkdir(files.file("config").c_str(), 0700);
    files.write("config/vestigor.ini", "[Default]\nNumPrivp=0\n");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_value = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", files.file("config").c_str(), 1);
    struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string why;
    } cases[] = {
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "it is a FIFO, not a regular file"},
        {"directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "it is a directory, not a regular file"},
        {"binary", [this](const std::string&) { files.write("binary/vestigor.ini", std::string("\x7f" "ELF\0\0\1", 7)); },
         "it holds binary data (a NUL octet)"},
        {"unreadable",
         [this](const std::string& p) {
             files.write("unreadable/vestigor.ini", "[Default]\nNumPrivp=0\n");
             chmod(p.c_str(), 0);
         },
         "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && geteuid() == 0) continue;  // root reads it all the same
        mkdir(files.file(c.name).c_str(), 0700);
        c.make(files.file(std::string(c.name) + "/vestigor.ini"));
        ChildProcess run(search_binary(), {"-s", server.host_spec(), "-t", "exact", "README"}, files.file(c.name));
        EXPECT_EQ(run.wait(10000), CLI_OK);
        EXPECT_EQ(run.err(), "vestigor-search: skipped settings file ./vestigor.ini: " + c.why + "\n");
        EXPECT_NE(run.out().find("  README\n"), std::string::npos);
    }
    if (saved != nullptr) setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

// Settings values that the protocol or the platform cannot carry are refused
// with the key and the file named, instead of being sent wrapped round.
TEST_F(SearchProgram, SettingsOutOfRangeAreRefused) {
    ServerProcess server(listings());
    const std::string range_error = " in ./vestigor.ini is out of range: it must be from ";
    struct {
        std::string line;  // in [Default], after NumPrivp=0
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"MaxHits=100000", {"emacs"}, CLI_USAGE, "MaxHits=100000" + range_error + "0 to 32767"},
        {"MaxHits=65556", {"emacs"}, CLI_USAGE, "MaxHits=65556" + range_error + "0 to 32767"},
        {"MaxHits=99999999999999999999", {"emacs"}, CLI_USAGE, "MaxHits=99999999999999999999" + range_error + "0 to 32767"},
        {"MaxMatch=-1", {"emacs"}, CLI_USAGE, "MaxMatch=-1" + range_error + "0 to 32767"},
        {"MaxHitsPM=40000", {"emacs"}, CLI_USAGE, "MaxHitsPM=40000" + range_error + "0 to 32767"},
        {"SearchType=9", {"emacs"}, CLI_USAGE, "SearchType=9" + range_error + "0 to 3"},
        {"NonPrivp=70000", {"emacs"}, CLI_USAGE, "NonPrivp=70000" + range_error + "0 to 65535"},
        {"NonPrivp=70000", {"--list", "ftp.museum.example:/pub"}, CLI_USAGE, "NonPrivp=70000" + range_error + "0 to 65535"},
        // What the options replace, or what the run does not use, is no matter.
        {"MaxHits=100000", {"--max-hits", "50", "emacs"}, CLI_OK, ""},
        {"SearchType=9", {"-t", "exact", "emacs"}, CLI_OK, ""},
        {"MaxHits=100000", {"--list", "ftp.museum.example:/pub"}, CLI_OK, ""},
        {"MaxHits=32767", {"emacs"}, CLI_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " " + c.args.back());
        files.write("vestigor.ini", "[Default]\nNumPrivp=0\n" + c.line + "\n");
        std::vector<std::string> args = {"-s", server.host_spec()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = start(args);
        EXPECT_EQ(run->wait(), c.code);
        EXPECT_EQ(run->err(), c.err.empty() ? "" : "vestigor-search: " + c.err + "\n");
        if (c.code == CLI_OK) EXPECT_NE(run->out().find("Host ftp.museum.example"), std::string::npos);
    }

    // --help shows the values in force and names a value out of range.
    files.write("vestigor.ini", "[Default]\nMaxHits=100000\nMaxMatch=7\nSearchType=2\n");
    auto help = start({"--max-hits", "9", "--help"});
    EXPECT_EQ(help->wait(), CLI_OK);
    EXPECT_NE(help->out().find("defaults from ./vestigor.ini: server (none), type exact, max hits 9, max matches 7, "
                               "max hits per match 20, local port 2050 (one the system chooses when it is busy)\n"),
              std::string::npos)
        << help->out();
    EXPECT_EQ(help->err(), "");
    auto plain_help = start({"--help"});
    EXPECT_EQ(plain_help->wait(), CLI_OK);
    EXPECT_EQ(plain_help->err(), "vestigor-search: MaxHits=100000" + range_error + "0 to 32767\n");
}

// A port that is no UDP port in "host(port)" is an error, not the default port.
TEST_F(SearchProgram, ServerNamesWithABadPortAreRefused) {
    ServerProcess server(listings());
    const std::vector<std::string> bad_names = {"127.0.0.1(70000)", "127.0.0.1(0)", "127.0.0.1(port)", "127.0.0.1()",
                                                "127.0.0.1(" + std::to_string(server.port()), "127.0.0.1(1525)x"};
    for (const std::string& bad : bad_names) {
        SCOPED_TRACE(bad);
        auto run = start({"-s", bad, "emacs"});
        EXPECT_EQ(run->wait(10000), CLI_USAGE);
        EXPECT_EQ(run->err().substr(0, run->err().find('\n') + 1),
                  "vestigor-search: bad port in the server name " + bad + ": it must be a number from 1 to 65535\n");
    }
    // The same check for a server from the settings file.
    files.write("vestigor.ini", "[Default]\nNumPrivp=0\nArchie=127.0.0.1(65536)\n");
    auto from_settings = start({"emacs"});
    EXPECT_EQ(from_settings->wait(10000), CLI_USAGE);
    EXPECT_NE(from_settings->err().find("bad port in the server name 127.0.0.1(65536)"), std::string::npos);
    auto good = start({"-s", server.host_spec(), "-t", "exact", "README"});
    EXPECT_EQ(good->wait(), CLI_OK);
}

// Searches run side by side from a script: the local port of the settings is
// busy for all but one of them, and the others take a port the system
// chooses, saying so only in the diagnostics.
TEST_F(SearchProgram, ABusyLocalPortGivesWayToOneTheSystemChooses) {
    std::vector<std::string> args = listings();
    args.insert(args.end(), {"--delay", "300"});
    ServerProcess server(args);
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // some other program holds the port
    ASSERT_TRUE(net_bind_any(holder, 0));
    const uint16_t busy = net_local_port(holder);
    files.write("vestigor.ini", "[Default]\nNonPrivp=" + std::to_string(busy) + "\nNumPrivp=20\n");
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(start({"-s", server.host_spec(), "-t", "exact", "README"}));
    auto debug = start({"-s", server.host_spec(), "--debug", "-t", "exact", "README"});
    for (auto& run : runs) {
        EXPECT_EQ(run->wait(), CLI_OK);
        EXPECT_EQ(run->err(), "");
        EXPECT_NE(run->out().find("  README\n"), std::string::npos);
    }
    EXPECT_EQ(debug->wait(), CLI_OK);
    EXPECT_NE(debug->err().find("ardp: local port " + std::to_string(busy) + " is in use - using port "),
              std::string::npos)
        << debug->err();
    net_close(holder);
}

// A text longer than a search carries is refused before anything is sent,
// with the limit.
TEST_F(SearchProgram, TextsTooLongForASearchAreRefusedBeforeSending) {
    UdpPeer server;  // would receive whatever is sent
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{std::string(100000, 'x')}, "the search string is too long: 100000 characters, a search carries at most 256"},
        {{std::string(257, 'x')}, "the search string is too long: 257 characters, a search carries at most 256"},
        {{"-d", std::string(300, 'd'), "emacs"}, "the --domain text is too long: 300 characters, a restriction carries at most 99"},
        {{"-p", std::string(100, 'p'), "emacs"}, "the --path text is too long: 100 characters, a restriction carries at most 99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = {"-s", server.host_spec()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = start(args);
        EXPECT_EQ(run->wait(10000), CLI_USAGE);
        EXPECT_EQ(run->err().substr(0, run->err().find('\n') + 1), "vestigor-search: " + c.err + "\n");
    }
    EXPECT_TRUE(server.drain().empty());
}

// GNU option habits, the address forms people paste, plain messages and the
// exit status of each outcome, through the real programs.
TEST_F(SearchProgram, OptionFormsAddressesMessagesAndStatuses) {
    ServerProcess server(listings());
    const std::string port = std::to_string(server.port());
    const std::string s = server.host_spec();
    const std::string try_help = "Try 'vestigor-search --help' for more information.\n";
    struct {
        std::vector<std::string> args;
        int code;
        std::string err;       // all of standard error, when given
        std::string present;   // a part of standard output, when given
    } cases[] = {
        {{"--server=" + s, "--type=exact", "README"}, CLI_OK, "", "  README\n"},
        {{"--ser", s, "--ty", "exact", "README"}, CLI_OK, "", "  README\n"},  // unambiguous prefixes
        {{"-s", "127.0.0.1:" + port, "-t", "exact", "README"}, CLI_OK, "", "  README\n"},
        {{"-s", s, "--", "-emacs"}, CLI_NO_MATCHES, "No Matches Found\n", ""},
        {{"README", "-s", s, "-t", "exact"}, CLI_OK, "", "  README\n"},  // options after the string
        {{"-s", s, "--list", "ftp://ftp.museum.example/pub"}, CLI_OK, "", "  gnu\n"},
        {{"-s", s, "--list", "ftp.museum.example:/pub/"}, CLI_OK, "", "  README\n"},
        {{"--bogus", "x"}, CLI_USAGE, "vestigor-search: unknown option --bogus\n" + try_help, ""},
        {{"-q", "x"}, CLI_USAGE, "vestigor-search: unknown option -q\n" + try_help, ""},
        {{"--max", "3", "x"}, CLI_USAGE, "vestigor-search: ambiguous option --max\n" + try_help, ""},
        {{"x", "-s"}, CLI_USAGE, "vestigor-search: option -s needs a value\n" + try_help, ""},
        {{"x", "--timeout"}, CLI_USAGE, "vestigor-search: option --timeout needs a value\n" + try_help, ""},
        {{"-s", s, "--max-hits", "0", "x"}, CLI_USAGE,
         "vestigor-search: --max-hits wants a number from 1 to 32767\n" + try_help, ""},
        {{"-s", s, "--timeout=0", "x"}, CLI_USAGE, "vestigor-search: --timeout wants seconds from 1 to 86400\n" + try_help, ""},
        {{"-s", "ftp://127.0.0.1/", "x"}, CLI_USAGE,
         "vestigor-search: the server is a host name, HOST(PORT) or HOST:PORT, not an address like ftp://127.0.0.1/\n" +
             try_help,
         ""},
        {{"-s", "127.0.0.1:15x", "x"}, CLI_USAGE,
         "vestigor-search: bad port in the server name 127.0.0.1:15x: it must be a number from 1 to 65535\n" + try_help, ""},
        {{"-s", s, "-o", "f", "x"}, CLI_USAGE, "vestigor-search: -o, --mkdir and --force go with --get\n" + try_help, ""},
        {{"-s", s, "a", "b"}, CLI_USAGE,
         "vestigor-search: one search string only (quote a string with blanks)\n" + try_help, ""},
        // Requests the server refuses as malformed are the user's to mend.
        {{"-s", s, "-t", "regex", "\\("}, CLI_USAGE,
         "vestigor-search: the server refused the regular expression: Unmatched \\(\n", ""},
        {{"-s", s, "-t", "regex", "[ab"}, CLI_USAGE, "vestigor-search: the server refused the regular expression: Missing ]\n",
         ""},
        {{"-s", s, "--list", "ftp.museum.example:/nope"}, CLI_USAGE,
         "vestigor-search: not found on the server: no directory /nope on ftp.museum.example\n", ""},
        {{"-s", s, "--list", "nowhere.example:/"}, CLI_USAGE,
         "vestigor-search: not found on the server: no host nowhere.example in this index\n", ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        auto run = start(c.args);
        EXPECT_EQ(run->wait(), c.code) << run->err();
        EXPECT_EQ(run->err(), c.err);
        if (!c.present.empty()) EXPECT_NE(run->out().find(c.present), std::string::npos) << run->out();
    }
    auto version = start({"--version"});
    EXPECT_EQ(version->wait(), CLI_OK);
    EXPECT_EQ(version->out().rfind("vestigor-search ", 0), 0u) << version->out();
    // The help names every option the program takes.
    auto help = start({"--help"});
    EXPECT_EQ(help->wait(), CLI_OK);
    for (const char* option : {"--list", "--get", "--timeout", "--mkdir", "--force", "--version", "--max-hits-per-match"})
        EXPECT_NE(help->out().find(option), std::string::npos) << option;
}

// A limit reached is said on standard error and in the JSON document; a
// result within the limits says nothing more.
TEST_F(SearchProgram, TruncationIsVisible) {
    ServerProcess server(listings());
    struct {
        std::vector<std::string> args;
        std::string note;
        bool truncated;
    } cases[] = {
        {{"--max-hits", "2", "emacs"}, "vestigor-search: 2 hits shown; more may exist (raise --max-hits)\n", true},
        {{"--max-hits", "1", "emacs"}, "vestigor-search: 1 hit shown; more may exist (raise --max-hits)\n", true},
        {{"--max-match", "1", "emacs-19.34.tar.gz"}, "vestigor-search: 1 name shown; more may exist (raise --max-match)\n",
         true},
        {{"--max-hits", "100", "emacs"}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {"-s", server.host_spec()};
            if (json) args.push_back("--json");
            args.insert(args.end(), c.args.begin(), c.args.end());
            auto run = start(args);
            EXPECT_EQ(run->wait(), CLI_OK) << run->err();
            EXPECT_EQ(run->err(), c.note);
            if (json)
                EXPECT_NE(run->out().find(c.truncated ? "\"truncated\": true" : "\"truncated\": false"), std::string::npos)
                    << run->out();
        }
    }
}

// --timeout bounds the whole request, however the retransmissions would go
// on; the server is told to stop.
TEST_F(SearchProgram, TimeoutBoundsTheWholeRequest) {
    UdpPeer silent;
    FakeClock clock(5000000);
    const int32_t started = fake_now;
    std::string err;
    EXPECT_EQ(run_here({"--timeout", "7", "-s", silent.host_spec(), "emacs"}, &err), CLI_FAILED);
    EXPECT_EQ(err, "vestigor-search: no answer from 127.0.0.1 port " + std::to_string(silent.port()) +
                       " within 7 seconds (--timeout)\n");
    EXPECT_GE(fake_now - started, 7);
    EXPECT_LE(fake_now - started, 8);
    const auto sent = silent.drain();
    ASSERT_GE(sent.size(), 2u);  // the request, any retransmissions, the abort
    EXPECT_EQ(sent.back().header_length(), ARDP_HDR_ABORT);
}

// Nothing listens at the port: the host says so, and the search ends at
// once, before the first retransmission, naming host and port and, for this
// machine, how to start a server.
TEST_F(SearchProgram, NoServerAtThePortIsToldAtOnce) {
    uint16_t port = 0;
    {
        const UdpPeer gone;  // a port that was free a moment ago and is closed now
        port = gone.port();
    }
    FakeClock clock(5000000);
    const int32_t started = fake_now;
    std::string err;
    EXPECT_EQ(run_here({"-s", "127.0.0.1:" + std::to_string(port), "emacs"}, &err), CLI_FAILED);
    EXPECT_EQ(err, "vestigor-search: no Archie server answers at 127.0.0.1 port " + std::to_string(port) +
                       "; to start one on this machine: vestigor-server --port " + std::to_string(port) +
                       " --tree localhost=DIR (see vestigor-server(1))\n");
    EXPECT_LT(fake_now - started, 4);  // under the first time-out
}

// A server's names, message of the day and error text reach the terminal
// with their control characters shown, never obeyed: a window title, a
// cleared screen or a CSI in its one-octet or UTF-8 form stay on the page
// as escapes.
TEST_F(SearchProgram, ServerTextCannotDriveTheTerminal) {
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\xc2\x9b" "2J\x9b" "1m";
    const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J\\u009B2J\\x9B1m";
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> options;
        std::string out;
        std::string err;
    } cases[] = {
        {"file name and message of the day",
         "LINK L FILE 'evil" + hostile + ".txt' INTERNET-D h.example ASCII '/pub/evil" + hostile +
             ".txt' 0\nPARAMETER VALUE MOTD 'line one\n" + hostile + "'\n",
         {"--motd"},
         "\nHost h.example\n\n    Location: /pub\n           FILE           0    evil" + shown + ".txt\n",
         "line one\n" + shown + "\n"},
        {"error text", "FAILURE NOT-FOUND " + hostile + "\n", {},
         "", "vestigor-search: not found on the server: " + shown + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = c.reply;
        CannedServer server([reply](const std::string&, int) { return reply; });
        std::vector<std::string> args = {"-s", server.host_spec()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("evil");
        auto run = start(args);
        run->wait();
        EXPECT_EQ(run->out(), c.out);
        EXPECT_EQ(run->err(), c.err);
    }
}

// The server's log shows a client's search string with its control
// characters escaped.
TEST_F(SearchProgram, TheServerLogShowsAClientsControlsAsEscapes) {
    ServerProcess server(listings());
    auto run = start({"-s", server.host_spec(), "x\x1b[2J\xc2\x9b" "1my"});
    run->wait();
    EXPECT_TRUE(server.wait_for_log("x\\x1B[2J\\u009B1my")) << server.log();
    EXPECT_EQ(server.log().find('\x1b'), std::string::npos) << server.log();
}
