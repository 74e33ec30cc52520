// vestigor-search --get run for real against an FTP server on loopback.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ftp_server.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// This is the line expected after a usage error. It follows a malformed --get address or a refused
// mix of options (exit 2). It does not follow refusals of the file name.
const std::string kTryHelp = "Try 'vestigor-search --help' for more information.\n";

class GetProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(tree.file("pub"));
        tree.write("pub/small.txt", "a small file\n");
        // 3,000,000 octets is more than servers stalling after 100000 or 1500000 octets will send.
        // 1500000 is exactly half, the 50% the terminal test looks for.
        tree.write("pub/big.bin", std::string(3'000'000, 'b'));
        // Because into exists, -o into names a folder and the file is saved inside it. into is
        // also in every listing of work that the tests expect.
        std::filesystem::create_directories(work.file("into"));
        work.write("vestigor.ini",
                   "[FTP]\nStallTimeout=1\nConnectTimeout=1\nFtpUserName=alice\nFtpPassword=pw-s3cret\nPasswordHosts=127.0.0.1\n");
    }
    // The program runs in work, so relative -o paths and default saves land there, and the
    // settings file read is work's vestigor.ini.
    std::unique_ptr<ChildProcess> get(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--get"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(search_binary(), all, work.path());
    }
    TempDir tree;
    TempDir work;  // the program's current directory, with its settings file
};

}  // namespace

TEST_F(GetProgram, SavesWhereItIsTold) {
    FtpServer server(tree.path(), {"--user", "alice:pw-s3cret"});
    const std::string file = server.host_spec() + ":/pub/small.txt";
    struct Case {
        std::vector<std::string> args;
        std::string saved;
    } cases[] = {
        {{file}, "./small.txt"},
        {{file, "-o", "renamed.txt"}, "./renamed.txt"},
        {{file, "-o", "into"}, "into/small.txt"},
        {{file, "--output", work.file("into/other")}, work.file("into/other")},
    };
    // Each case saves under a different name, so no case meets an earlier one's file. The line on
    // standard output is the saved path as the program reports it.
    for (const Case& c : cases) {
        auto run = get(c.args);
        EXPECT_EQ(run->wait(), 0) << run->err();
        EXPECT_EQ(run->out(), c.saved + "\n");
        EXPECT_EQ(run->err(), "") << "no progress bar when standard error is not a terminal";
        // Absolute paths are read as given, and relative ones are read under work.
        const std::string path = c.saved[0] == '/' ? c.saved : work.file(c.saved);
        EXPECT_EQ(read_file(path), "a small file\n");
    }
    // Only the saved files remain: no temporary file and no other file.
    EXPECT_EQ(file_names(work.path()), (std::vector<std::string>{"into", "renamed.txt", "small.txt", "vestigor.ini"}));
}

// The address forms people paste, a folder made only when asked, and a file
// replaced only when forced.
TEST_F(GetProgram, AddressFormsFoldersAndReplacing) {
    FtpServer server(tree.path(), {"--user", "alice:pw-s3cret"});
    const std::string port = std::to_string(server.port());
    work.write("taken.txt", "mine");
    struct Case {
        std::vector<std::string> args;
        std::string saved;
        std::string err;
    } cases[] = {
        {{"ftp://127.0.0.1:" + port + "/pub/small.txt", "-o", "url.txt"}, "./url.txt", ""},
        {{"FTP://127.0.0.1:" + port + "/pub/small.txt", "-o", "url-caps.txt"}, "./url-caps.txt", ""},
        {{"127.0.0.1:" + port + ":/pub/small.txt", "-o", "colons.txt"}, "./colons.txt", ""},
        {{server.host_spec() + ":/pub/small.txt", "-o", "made/here/f.txt", "--mkdir"}, "made/here/f.txt",
         "vestigor-search: made the folder made/here\n"},
        {{server.host_spec() + ":/pub/small.txt", "-o", "taken.txt", "--force"}, "./taken.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto run = get(c.args);
        EXPECT_EQ(run->wait(), 0) << run->err();
        EXPECT_EQ(run->out(), c.saved + "\n");
        EXPECT_EQ(run->err(), c.err);
        EXPECT_EQ(read_file(work.file(c.saved)), "a small file\n");
    }
}

// The server stalls after 100000 octets, so small.txt arrives but big.bin stops. Exit 3 is
// expected for server and network failures, 4 for local refusals and 2 for bad names or addresses.
TEST_F(GetProgram, FailuresSayWhyAndLeaveNothing) {
    FtpServer server(tree.path(), {"--user", "alice:pw-s3cret", "--stall-after", "100000"});
    const std::string host = server.host_spec();
    work.write("taken.txt", "mine");
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;
    } cases[] = {
        {{host + ":/pub/missing.txt"}, 3,
         "vestigor-search: cannot fetch /pub/missing.txt from 127.0.0.1 port " + std::to_string(server.port()) +
             ": 550 No such file or directory.\n"},
        {{host + ":/pub/big.bin"}, 3, "vestigor-search: 127.0.0.1 sent nothing for 1 second; the download was stopped.\n"},
        {{host + ":/pub/small.txt", "-o", "taken.txt"}, 4, "vestigor-search: ./taken.txt already exists; --force replaces it\n"},
        {{host + ":/pub/small.txt", "-o", "no/such/folder/f.txt"}, 4,
         "vestigor-search: the folder no/such/folder does not exist (--mkdir makes it)\n"},
        {{host + ":/pub/-rf"}, 2, "vestigor-search: The file name starts with '-'; nothing was fetched.\n"},
        {{host + ":/pub/.."}, 2, "vestigor-search: The file name is \".\" or \"..\"; nothing was fetched.\n"},
        {{host + ":/pub/a\nb"}, 2,
         "vestigor-search: --get " + host + ":/pub/a\nb: the path holds a control character "
         "(HOST:/PATH, HOST(PORT):/PATH or ftp://HOST[:PORT]/PATH)\n" + kTryHelp},
        {{"-x:/pub/small.txt"}, 2,
         "vestigor-search: --get -x:/pub/small.txt: the host is not a host name "
         "(HOST:/PATH, HOST(PORT):/PATH or ftp://HOST[:PORT]/PATH)\n" + kTryHelp},
        {{"http://127.0.0.1/pub/small.txt"}, 2,
         "vestigor-search: --get only ftp:// addresses name a file: http://127.0.0.1/pub/small.txt\n" + kTryHelp},
    };
    // Standard output stays empty because the path is printed only after a successful save.
    for (const Case& c : cases) {
        auto run = get(c.args);
        EXPECT_EQ(run->wait(), c.exit) << c.args[0];
        EXPECT_EQ(run->err(), c.err);
        EXPECT_EQ(run->out(), "");
    }
    // --get prints the saved file's path, never a JSON document.
    auto json = get({host + ":/pub/small.txt", "--json"});
    // rfind(..., 0) == 0 checks only that the message starts with this text and leaves whatever
    // follows it unchecked.
    EXPECT_EQ(json->wait(), 2);
    EXPECT_EQ(json->err().rfind("vestigor-search: --get goes alone, without a search string, --list or --json\n", 0), 0u)
        << json->err();
    EXPECT_EQ(json->out(), "");
    // After every failure nothing new is in work, and taken.txt still holds "mine".
    EXPECT_EQ(file_names(work.path()), (std::vector<std::string>{"into", "taken.txt", "vestigor.ini"}));
    EXPECT_EQ(work.read("taken.txt"), "mine");
}

// The saved file's path is the output: when standard output is full or
// closed the run says so and fails, and the file it fetched stays.
TEST_F(GetProgram, APathThatCannotBeWrittenIsAFailure) {
    FtpServer server(tree.path(), {"--user", "alice:pw-s3cret"});
    // Running through /bin/sh lets the shell point standard output at /dev/full or close it. exec
    // makes the program take the shell's process, so the status waited for is the program's own.
    const std::string get = "exec '" + search_binary() + "' --get '" + server.host_spec() + ":/pub/small.txt' -o ";
    const struct {
        std::string command;
        const char* saved;
        std::string err;
    } cases[] = {
        {get + "full.txt > /dev/full", "full.txt", "vestigor-search: cannot write to standard output: No space left on device\n"},
        {get + "closed.txt >&-", "closed.txt", "vestigor-search: cannot write to standard output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ChildProcess run("/bin/sh", {"-c", c.command}, work.path());
        // The file is fetched and stays, yet the run exits 4 because its path could not be
        // written.
        EXPECT_EQ(run.wait(), 4);
        EXPECT_EQ(run.err(), c.err);
        EXPECT_EQ(read_file(work.file(c.saved)), "a small file\n");
    }
}

TEST_F(GetProgram, WrongPasswordIsNeverShown) {
    FtpServer server(tree.path(), {"--user", "alice:right-one"});
    auto run = get({server.host_spec() + ":/pub/small.txt"});
    EXPECT_EQ(run->wait(), 3);
    // The configured password (pw-s3cret) appears nowhere.
    EXPECT_EQ(run->err(), "vestigor-search: cannot fetch /pub/small.txt from 127.0.0.1 port " +
                              std::to_string(server.port()) + ": 530 Authentication failed.\n");
    EXPECT_EQ(run->out(), "");
}

TEST_F(GetProgram, InterruptCancelsAndLeavesNothing) {
    // These settings replace SetUp's file. With a 60-second stall time, only the signal ends the
    // stalled transfer. Without a user name the program logs in as anonymous, which this server
    // accepts.
    work.write("vestigor.ini", "[FTP]\nStallTimeout=60\n");
    FtpServer server(tree.path(), {"--stall-after", "100000"});
    auto run = get({server.host_spec() + ":/pub/big.bin"});
    // The temporary file appears once data flows.
    const auto until = Clock::now() + std::chrono::seconds(10);
    // work holds into and vestigor.ini, so a third name means the temporary file has appeared.
    while (file_names(work.path()).size() < 3 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(file_names(work.path()).size(), 3u);
    run->signal(SIGINT);
    // 130 is 128 plus SIGINT's number 2, the usual status for a run ended by an interrupt.
    EXPECT_EQ(run->wait(5000), 130);
    EXPECT_EQ(run->err(), "vestigor-search: The download from 127.0.0.1 was cancelled.\n");
    // The cancel removed the temporary file.
    EXPECT_EQ(file_names(work.path()), (std::vector<std::string>{"into", "vestigor.ini"}));
}

TEST_F(GetProgram, ProgressBarOnATerminal) {
    // With a one-second stall time, the run ends soon after the server stops at 1500000 octets,
    // with exit 3.
    work.write("vestigor.ini", "[FTP]\nStallTimeout=1\n");
    FtpServer server(tree.path(), {"--stall-after", "1500000"});
    const std::string where = server.host_spec() + ":/pub/big.bin";
    int terminal = -1;
    // The child gets a pseudo-terminal as its standard streams, so the program sees a terminal and
    // draws its bar. terminal is the side the parent reads.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // _exit leaves the child without running the parent's exit handlers. The two codes tell a
        // failed chdir from a failed exec.
        if (chdir(work.path().c_str()) != 0) _exit(126);
        execl(search_binary().c_str(), search_binary().c_str(), "--get", where.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(terminal, buf, sizeof buf);
        if (n <= 0) break;  // the program has ended and the terminal is closed
        seen.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // 1500000 of 3000000 is 50%. In a bar of 30 cells that is 15 '#' followed by 15 '.'.
    EXPECT_NE(seen.find("] 50%  1.5 MB of 3.0 MB"), std::string::npos) << seen;
    EXPECT_NE(seen.find("[###############...............]"), std::string::npos) << seen;
    EXPECT_NE(seen.find("sent nothing for 1 second"), std::string::npos) << seen;
}

// --get saves into the current directory, where ./vestigor.ini would be the
// next run's settings: a server's file of that name, or a hidden one, is
// saved only under a name given with -o.
TEST_F(GetProgram, AServerFileNeverBecomesTheSettings) {
    // The served file carries a Command line. work's own settings file is removed, so its absence
    // afterwards shows the refused fetch made nothing of that name.
    tree.write("pub/vestigor.ini", "[FTP]\nCommand=evil\n");
    FtpServer server(tree.path());
    std::filesystem::remove(work.file("vestigor.ini"));
    auto refused = get({server.host_spec() + ":/pub/vestigor.ini"});
    EXPECT_NE(refused->wait(), 0);
    EXPECT_EQ(refused->err(), "vestigor-search: The file name \"vestigor.ini\" is the settings file's name: it is "
                              "saved only under a name given for it; nothing was fetched.\n");
    EXPECT_FALSE(std::filesystem::exists(work.file("vestigor.ini")));
    // The same file is saved when -o names it, even under the settings file's name.
    auto named = get({server.host_spec() + ":/pub/vestigor.ini", "-o", "into/vestigor.ini"});
    EXPECT_EQ(named->wait(), 0) << named->err();
    EXPECT_EQ(read_file(work.file("into/vestigor.ini")), "[FTP]\nCommand=evil\n");
}
