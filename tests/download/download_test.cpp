// Downloads from a real FTP server (pyftpdlib) on loopback: files arrive
// byte for byte, a cancel or a failure leaves nothing in the folder, time-outs
// and server refusals give messages that name the host, and names from the
// server never lead outside the chosen folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "download/download.h"
#include "download/from_settings.h"
#include "download/names.h"
#include "download/progress_text.h"
#include "tests/support/ftp_server.h"
#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kLargeSize = 50 * 1000 * 1000;

// A reproducible stream of octets that is not the same from block to block.
std::string pattern(int64_t size) {
    std::string s(static_cast<size_t>(size), '\0');
    uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// The tree the server offers.
class ServedTree {
public:
    ServedTree() {
        std::filesystem::create_directories(root.file("pub/sub"));
        root.write("pub/small.txt", "Small file\r\nwith a CR LF and \x00\xff octets\n");
        root.write("top.txt", "at the top\n");
        root.write("pub/empty", "");
    }
    TempDir root;
};

DOWNLOAD_RESULT fetch(const DOWNLOAD_REQUEST& r) { return download_finish(download_start(r)); }

class Download : public ::testing::Test {
protected:
    DOWNLOAD_REQUEST request(const FtpServer& server, const std::string& path) {
        DOWNLOAD_REQUEST r;
        r.host = "127.0.0.1";
        r.port = server.port();
        r.path = path;
        r.password = "guest@";
        r.folder = target.path();
        r.connect_timeout_s = 10;
        r.stall_timeout_s = 10;
        return r;
    }
    ServedTree tree;
    TempDir target;
};

}  // namespace

TEST(DownloadNames, LocalNamesFromTheServer) {
    struct Case {
        std::string given;
        int code;
        std::string name;
    } cases[] = {
        {"emacs-19.34.tar.gz", NAME_OK, "emacs-19.34.tar.gz"},
        {"/pub/gnu/emacs.tar", NAME_OK, "emacs.tar"},
        {"../x", NAME_OK, "x"},
        {"../../etc/passwd", NAME_OK, "passwd"},
        {"name with blanks", NAME_OK, "name with blanks"},
        {"a-b", NAME_OK, "a-b"},
        {"", NAME_EMPTY},
        {"/pub/", NAME_EMPTY},
        {".", NAME_DOT},
        {"/pub/..", NAME_DOT},
        {"-rf", NAME_DASH},
        {"/tmp/--help", NAME_DASH},
        {"a\nb", NAME_CONTROL},
        {"tab\there", NAME_CONTROL},
        {"bell\a", NAME_CONTROL},
        {"del\x7f", NAME_CONTROL},
        {"esc\x1b[2J", NAME_CONTROL},
        {"csi\xc2\x9b" "2J", NAME_CONTROL},
        {"csi\x9b" "2J", NAME_CONTROL},
        {"caf\xc3\xa9 \xe2\x82\xac", NAME_OK, "caf\xc3\xa9 \xe2\x82\xac"},
        {std::string(255, 'n'), NAME_OK, std::string(255, 'n')},
        {std::string(256, 'n'), NAME_TOO_LONG},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(safe_local_name(c.given, &out), c.code) << c.given;
        EXPECT_EQ(out, c.code == NAME_OK ? c.name : "unchanged") << c.given;
    }
}

TEST(DownloadNames, HostAndPathOfAFile) {
    struct Case {
        std::string given;
        int code;
        std::string host;
        int port;
        std::string path;
    } cases[] = {
        {"ftp.example.org:/pub/x.tar", NAME_OK, "ftp.example.org", 21, "/pub/x.tar"},
        {"127.0.0.1(2121):/x", NAME_OK, "127.0.0.1", 2121, "/x"},
        {"h(65535):/a:b", NAME_OK, "h", 65535, "/a:b"},
        {"h:relative/x", NAME_NOT_ABSOLUTE},
        {"h", NAME_NOT_ABSOLUTE},
        {":/x", NAME_BAD_HOST},
        {"-oProxy=x:/x", NAME_BAD_HOST},
        {"h h:/x", NAME_BAD_HOST},
        {"h\n:/x", NAME_BAD_HOST},
        {"h(0):/x", NAME_BAD_PORT},
        {"h(65536):/x", NAME_BAD_PORT},
        {"h(21:/x", NAME_BAD_PORT},
        {"h(2a):/x", NAME_BAD_PORT},
        {"h:/x\r\nDELE y", NAME_CONTROL},
    };
    for (const Case& c : cases) {
        std::string host = "-", path = "-";
        int port = -1;
        EXPECT_EQ(parse_ftp_target(c.given, &host, &port, &path), c.code) << c.given;
        if (c.code == NAME_OK) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(path, c.path);
        }
    }
}

TEST(DownloadNames, ProgressInWords) {
    DOWNLOAD_PROGRESS p;
    p.received = 12'345'678;
    p.total = 50'000'000;
    p.rate = 4'200'000;
    p.seconds_left = 9;
    EXPECT_EQ(progress_text(p), "12.3 MB of 50.0 MB, 4.2 MB/s, 0:09 left");
    EXPECT_EQ(progress_percent(p), 24);
    p.total = -1;
    p.seconds_left = -1;
    EXPECT_EQ(progress_text(p), "12.3 MB, 4.2 MB/s");
    EXPECT_EQ(progress_percent(p), -1);
    p = {};
    p.received = 999;
    p.total = 999;
    p.done = true;
    EXPECT_EQ(progress_text(p), "999 bytes of 999 bytes");
    EXPECT_EQ(progress_percent(p), 100);
    EXPECT_EQ(duration_text(3723), "1:02:03");
    EXPECT_EQ(size_text(999'950'000), "1.0 GB");
}

TEST_F(Download, FilesArriveByteForByte) {
    tree.root.write("pub/sub/large.bin", pattern(kLargeSize));
    FtpServer server(tree.root.path());
    struct Case {
        std::string path;
        std::string name;
        bool active;
    } cases[] = {
        {"/pub/small.txt", "small.txt", false},
        {"/top.txt", "top.txt", false},
        {"/pub/empty", "empty", false},
        {"/pub/sub/large.bin", "large.bin", false},
        {"/pub/small.txt", "small.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.active ? " active" : " passive"));
        for (const std::string& name : file_names(target.path())) std::filesystem::remove(target.file(name));
        DOWNLOAD_REQUEST r = request(server, c.path);
        r.active = c.active;
        std::atomic<bool> told{false};
        DOWNLOAD* d = download_start(r, [&told] { told = true; });
        const DOWNLOAD_RESULT result = download_finish(d);
        ASSERT_EQ(result.code, DL_OK) << result.message;
        EXPECT_TRUE(told);
        EXPECT_EQ(result.path, target.file(c.name));
        const std::string sent = tree.root.read(c.path.substr(1));
        EXPECT_EQ(result.bytes, static_cast<int64_t>(sent.size()));
        EXPECT_TRUE(read_file(result.path) == sent);
        EXPECT_EQ(file_names(target.path()), std::vector<std::string>{c.name}) << "a temporary file was left";
    }
}

TEST_F(Download, ProgressKnowsTheSizeBeforeTheEnd) {
    FtpServer server(tree.root.path(), {"--stall-after", "300000"});
    tree.root.write("pub/part.bin", pattern(1'000'000));
    DOWNLOAD* d = download_start(request(server, "/pub/part.bin"));
    DOWNLOAD_PROGRESS p;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while ((p = download_progress(d)).received < 300000 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(p.received, 300000);
    EXPECT_EQ(p.total, 1'000'000);
    EXPECT_FALSE(p.done);
    download_cancel(d);
    EXPECT_EQ(download_finish(d).code, DL_CANCELLED);
}

TEST_F(Download, RateAndTimeLeftWhileDataMovesOnly) {
    tree.root.write("pub/part.bin", pattern(1'000'000));
    // Slowed down after the first 400 kB (the server's throttle lets two
    // seconds' worth through at once), then nothing from 700 kB on.
    FtpServer server(tree.root.path(), {"--throttle", "200000", "--stall-after", "700000"});
    DOWNLOAD* d = download_start(request(server, "/pub/part.bin"));
    DOWNLOAD_PROGRESS p;
    bool moving_seen = false;
    Clock::time_point stopped{};
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        p = download_progress(d);
        if (p.received == 700000 && stopped == Clock::time_point{}) stopped = Clock::now();
        if (p.rate > 0 && p.received < 700000) {
            moving_seen = true;
            EXPECT_EQ(p.total, 1'000'000);
            EXPECT_GE(p.seconds_left, 0) << p.received;
        }
        if (p.received == 700000 && p.rate == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(moving_seen);
    // Once nothing has moved for a while (two seconds; the rate itself
    // looks four seconds back), no rate and no time left are told.
    EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(3500));
    EXPECT_EQ(p.received, 700000);
    EXPECT_EQ(p.rate, 0);
    EXPECT_EQ(p.seconds_left, -1);
    download_cancel(d);
    EXPECT_EQ(download_finish(d).code, DL_CANCELLED);
}

// A server may claim any size. The largest one is the total, but at a rate
// of an octet every second or two it gives no time left: the estimate would
// fit no integer, and nobody waits that long.
// The file is what the data connection carries, measured by the size the
// server tells, in its answer to SIZE or as the transfer opens: a transfer
// that ends before that size, or brings more, fails and leaves nothing.
TEST_F(Download, TheToldSizeMeasuresTheFile) {
    const std::string sent = tree.root.read("pub/small.txt");
    const std::string short_message =
        "127.0.0.1: the transfer ended after " + std::to_string(sent.size()) + " of 100000 octets.";
    struct Case {
        std::vector<std::string> options;
        int code;
        std::string message;
    } cases[] = {
        {{"--size", "3"}, DL_TOO_LARGE, "127.0.0.1 sent more than the 3 octets it announced; the download was stopped."},
        {{"--opening-size", "3"}, DL_TOO_LARGE,
         "127.0.0.1 sent more than the 3 octets it announced; the download was stopped."},
        {{"--size", "99999999999999999999"}, DL_OK},  // more than any file holds: not a size
        {{"--size", "junk"}, DL_OK},
        {{"--size", "100000"}, DL_NETWORK, short_message},
        {{"--opening-size", "100000"}, DL_NETWORK, short_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        FtpServer server(tree.root.path(), c.options);
        const DOWNLOAD_RESULT result = fetch(request(server, "/pub/small.txt"));
        EXPECT_EQ(result.code, c.code) << result.message;
        EXPECT_EQ(result.message, c.message);
        if (c.code == DL_OK) {
            EXPECT_EQ(read_file(target.file("small.txt")), sent);
            std::filesystem::remove(target.file("small.txt"));
        }
        EXPECT_EQ(file_names(target.path()), std::vector<std::string>{});
    }
}

TEST_F(Download, CancelLeavesNothingBehind) {
    tree.root.write("pub/part.bin", pattern(2'000'000));
    FtpServer server(tree.root.path(), {"--stall-after", "500000"});
    DOWNLOAD* d = download_start(request(server, "/pub/part.bin"));
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (download_progress(d).received == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(download_progress(d).received, 0);
    EXPECT_EQ(file_names(target.path()).size(), 1u) << "the temporary file is written while the data comes";
    const auto asked = Clock::now();
    download_cancel(d);
    const DOWNLOAD_RESULT result = download_finish(d);
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500)) << "a cancel does not wait for the network";
    EXPECT_EQ(result.code, DL_CANCELLED);
    EXPECT_EQ(result.message, "The download from 127.0.0.1 was cancelled.");
    EXPECT_TRUE(result.path.empty());
    EXPECT_TRUE(file_names(target.path()).empty());
}

TEST_F(Download, TimeOutsNameTheHost) {
    tree.root.write("pub/part.bin", pattern(1'000'000));
    struct Case {
        std::vector<std::string> options;
        int code;
        std::string message;
    } cases[] = {
        {{"--stall-after", "100000"}, DL_STALLED, "127.0.0.1 sent nothing for 1 second; the download was stopped."},
        {{"--silent"}, DL_CONNECT_TIMEOUT, "Connecting to 127.0.0.1 timed out after 1 second."},
    };
    for (const Case& c : cases) {
        FtpServer server(tree.root.path(), c.options);
        DOWNLOAD_REQUEST r = request(server, "/pub/part.bin");
        r.connect_timeout_s = 1;
        r.stall_timeout_s = 1;
        const auto started = Clock::now();
        const DOWNLOAD_RESULT result = fetch(r);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << c.message;
        EXPECT_TRUE(file_names(target.path()).empty());
    }
}

TEST_F(Download, ServerRefusalsGiveTheServersText) {
    FtpServer server(tree.root.path(), {"--user", "alice:s3cret-word"});
    struct Case {
        std::string path;
        std::string user, password;
        std::string message;
    } cases[] = {
        {"/pub/missing.txt", "anonymous", "guest@", "127.0.0.1: 550 No such file or directory."},
        {"/nowhere/x", "anonymous", "guest@", "127.0.0.1: 550 No such file or directory."},
        {"/pub/small.txt", "alice", "wrong-s3cret", "127.0.0.1: 530 Authentication failed."},
    };
    for (const Case& c : cases) {
        DOWNLOAD_REQUEST r = request(server, c.path);
        r.user = c.user;
        r.password = c.password;
        const DOWNLOAD_RESULT result = fetch(r);
        EXPECT_EQ(result.code, DL_SERVER) << c.path;
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(file_names(target.path()).empty());
    }
    DOWNLOAD_REQUEST r = request(server, "/pub/small.txt");
    r.user = "alice";
    r.password = "s3cret-word";
    EXPECT_EQ(fetch(r).code, DL_OK);

    // A server that repeats the password back does not get it shown.
    FtpServer echo(tree.root.path(), {"--echo-password"});
    r = request(echo, "/top.txt");
    r.password = "s3cret-word";
    const DOWNLOAD_RESULT result = fetch(r);
    EXPECT_EQ(result.code, DL_SERVER);
    EXPECT_EQ(result.message, "127.0.0.1: 530 Password **** is wrong.");
}

TEST_F(Download, ExistingFilesAreReplacedOnlyWhenAllowed) {
    FtpServer server(tree.root.path());
    target.write("small.txt", "mine");
    DOWNLOAD_REQUEST r = request(server, "/pub/small.txt");
    EXPECT_EQ(download_check(r).code, DL_EXISTS);
    DOWNLOAD_RESULT result = fetch(r);
    EXPECT_EQ(result.code, DL_EXISTS);
    EXPECT_EQ(result.message, target.file("small.txt") + " already exists.");
    EXPECT_EQ(result.path, target.file("small.txt"));
    EXPECT_EQ(read_file(target.file("small.txt")), "mine");
    EXPECT_EQ(file_names(target.path()), std::vector<std::string>{"small.txt"});

    r.overwrite = true;
    result = fetch(r);
    EXPECT_EQ(result.code, DL_OK) << result.message;
    EXPECT_EQ(read_file(target.file("small.txt")), tree.root.read("pub/small.txt"));
}

TEST_F(Download, HostileNamesStayInsideTheFolder) {
    FtpServer server(tree.root.path());
    TempDir outside;
    // A link in the folder that points outside it, named like the file.
    ASSERT_EQ(symlink(outside.file("top.txt").c_str(), target.file("top.txt").c_str()), 0);
    struct Case {
        std::string path;
        int code;
        std::string saved;  // name in the folder, when saved
        std::string message;
    } cases[] = {
        {"/pub/../pub/small.txt", DL_OK, "small.txt"},
        {"/pub/-rf", DL_BAD_NAME, "", "The file name starts with '-'; nothing was fetched."},
        {"/pub/a\nb", DL_BAD_NAME, "", "The path on 127.0.0.1 holds a control character; nothing was fetched."},
        {"/pub/..", DL_BAD_NAME, "", "The file name is \".\" or \"..\"; nothing was fetched."},
        {"/pub/", DL_BAD_NAME, "", "The file name is empty; nothing was fetched."},
        {"pub/small.txt", DL_BAD_NAME, "", "The path on 127.0.0.1 is not an absolute path; nothing was fetched."},
        {"/top.txt", DL_EXISTS, "", target.file("top.txt") + " already exists."},
    };
    for (const Case& c : cases) {
        const DOWNLOAD_RESULT result = fetch(request(server, c.path));
        EXPECT_EQ(result.code, c.code) << c.path << ": " << result.message;
        if (c.code == DL_OK) EXPECT_EQ(result.path, target.file(c.saved));
        else EXPECT_EQ(result.message, c.message);
    }
    EXPECT_EQ(file_names(target.path()), (std::vector<std::string>{"small.txt", "top.txt"}));
    EXPECT_TRUE(file_names(outside.path()).empty());

    // Allowed to replace it, the download replaces the link, not what it points to.
    DOWNLOAD_REQUEST r = request(server, "/top.txt");
    r.overwrite = true;
    EXPECT_EQ(fetch(r).code, DL_OK);
    struct stat st {};
    ASSERT_EQ(lstat(target.file("top.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(file_names(outside.path()).empty());
}

TEST_F(Download, ConnectionRefusedAndMissingFolder) {
    int free_port = 0;
    {
        FtpServer server(tree.root.path());
        free_port = server.port();
    }
    DOWNLOAD_REQUEST r;
    r.host = "127.0.0.1";
    r.port = free_port;
    r.path = "/pub/small.txt";
    r.folder = target.file("made/for/it");
    const DOWNLOAD_RESULT result = fetch(r);
    EXPECT_EQ(result.code, DL_NETWORK);
    EXPECT_EQ(result.message, "Cannot connect to 127.0.0.1 port " + std::to_string(free_port) + ": Connection refused.");
    EXPECT_TRUE(file_names(target.file("made/for/it")).empty());
}

// A hostile server cannot fill the disk: more than it announced, more than
// the largest size allowed, or more than the free space ends the download
// at once (before any data when the size told is already too large), with
// nothing left behind.
TEST_F(Download, SizeBoundsEndAHostileTransfer) {
    tree.root.write("pub/big.bin", pattern(5'000'000));
    constexpr int64_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int64_t max_size;
        int code;
        std::string message;
        bool data_expected;  // whether any data may arrive before the stop
    } cases[] = {
        {"more than SIZE", {"--size", "10"}, DL_DEFAULT_MAX_SIZE, DL_TOO_LARGE,
         "127.0.0.1 sent more than the 10 octets it announced; the download was stopped.", true},
        {"an endless stream", {"--endless"}, kMiB, DL_TOO_LARGE,
         "127.0.0.1: the file is larger than the 1048576 octets a download may have; the download was stopped.", true},
        {"SIZE above the largest allowed", {"--size", "2000000"}, kMiB, DL_TOO_LARGE,
         "127.0.0.1: the file is larger than the 1048576 octets a download may have; the download was stopped.",
         false},
        {"SIZE above the free space", {"--size", "9223372036854775807"}, INT64_MAX, DL_NO_SPACE,
         "Not enough free space in " + target.path() +
             " for the file from 127.0.0.1 (9223372036854775807 octets); the download was stopped.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server(tree.root.path(), c.options);
        DOWNLOAD_REQUEST r = request(server, "/pub/big.bin");
        r.max_size = c.max_size;
        const auto started = Clock::now();
        DOWNLOAD* d = download_start(r);
        const DOWNLOAD_RESULT result = download_finish(d);
        EXPECT_EQ(result.code, c.code) << result.message;
        EXPECT_EQ(result.message, c.message);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
        EXPECT_TRUE(result.path.empty());
        EXPECT_TRUE(file_names(target.path()).empty());
    }
}

// A server that trickles (one octet every 1.5 s against a stall time of
// 2 s) is stopped like one that stalls, and the overall deadline ends a
// transfer that moves, but too slowly to end in time.
TEST_F(Download, ATrickleAndTheDeadlineEndADownload) {
    tree.root.write("pub/part.bin", pattern(1'000'000));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int stall_s;
        int deadline_s;
        std::string message;
    } cases[] = {
        {"trickle", {"--trickle", "1.5"}, 2, 0,
         "127.0.0.1 sent less than 1 octet a second for 2 seconds; the download was stopped."},
        {"deadline", {"--throttle", "20000"}, 10, 2,
         "The download from 127.0.0.1 did not end within 2 seconds; it was stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server(tree.root.path(), c.options);
        DOWNLOAD_REQUEST r = request(server, "/pub/part.bin");
        r.stall_timeout_s = c.stall_s;
        r.deadline_s = c.deadline_s;
        const auto started = Clock::now();
        const DOWNLOAD_RESULT result = fetch(r);
        EXPECT_EQ(result.code, DL_STALLED) << result.message;
        EXPECT_EQ(result.message, c.message);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
        EXPECT_TRUE(file_names(target.path()).empty());
    }
}

// A name the server chose never becomes the settings file the next run
// reads, nor a hidden file such as a shell's start-up file; a local name
// the user gives may be either.
TEST_F(Download, AServerCannotPlantSettingsOrHiddenFiles) {
    tree.root.write("pub/vestigor.ini", "[FTP]\nDownload=0\nCommand=evil\n");
    tree.root.write("pub/VESTIGOR.INI", "[FTP]\nDownload=0\n");
    tree.root.write("pub/.profile", "evil\n");
    FtpServer server(tree.root.path());
    struct Case {
        std::string path;
        std::string local_name;
        int code;
        std::string message;
    } cases[] = {
        {"/pub/vestigor.ini", "", DL_BAD_NAME,
         "The file name \"vestigor.ini\" is the settings file's name: it is saved only under a name given for it; "
         "nothing was fetched."},
        {"/pub/VESTIGOR.INI", "", DL_BAD_NAME,
         "The file name \"VESTIGOR.INI\" is the settings file's name: it is saved only under a name given for it; "
         "nothing was fetched."},
        {"/pub/.profile", "", DL_BAD_NAME,
         "The file name \".profile\" starts with '.' (a hidden file): it is saved only under a name given for it; "
         "nothing was fetched."},
        {"/pub/vestigor.ini", "vestigor.ini", DL_OK, ""},
        {"/pub/.profile", ".profile", DL_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " as " + c.local_name);
        DOWNLOAD_REQUEST r = request(server, c.path);
        r.local_name = c.local_name;
        EXPECT_EQ(download_check(r).code, c.code);
        const DOWNLOAD_RESULT result = fetch(r);
        EXPECT_EQ(result.code, c.code) << result.message;
        EXPECT_EQ(result.message, c.message);
    }
    EXPECT_EQ(file_names(target.path()), (std::vector<std::string>{".profile", "vestigor.ini"}));
}

// Temporary files that a killed download left behind are removed by the
// next download into that folder once they are a day old; younger ones,
// and files that only look similar, stay.
TEST_F(Download, StaleTemporaryFilesAreRemoved) {
    FtpServer server(tree.root.path());
    const auto age = [&](const std::string& name, int hours) {
        target.write(name, "left over");
        const time_t when = time(nullptr) - static_cast<time_t>(hours) * 3600;
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, target.file(name).c_str(), times, 0), 0);
    };
    age(".vestigor-0123456789ab.part", 25);
    age(".vestigor-ba9876543210.part", 23);
    age(".vestigor-notes.txt", 48);
    age("keep.part", 48);
    ASSERT_EQ(fetch(request(server, "/pub/small.txt")).code, DL_OK);
    EXPECT_EQ(file_names(target.path()), (std::vector<std::string>{".vestigor-ba9876543210.part", ".vestigor-notes.txt",
                                                                   "keep.part", "small.txt"}));
}

// The configured user name and password go only to the hosts listed for
// them; any other host is asked as anonymous. The server here quotes every
// password it is sent.
TEST_F(Download, ThePasswordGoesOnlyToListedHosts) {
    FtpServer server(tree.root.path(), {"--echo-password"});
    struct Case {
        std::string hosts;
        std::string message;
    } cases[] = {
        {"", "127.0.0.1: 530 Password guest@ is wrong."},
        {"ftp.example.org, other.example", "127.0.0.1: 530 Password guest@ is wrong."},
        {"ftp.example.org,127.0.0.1", "127.0.0.1: 530 Password **** is wrong."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        TempDir settings;
        settings.write("vestigor.ini", "[FTP]\nFtpUserName=alice\nFtpPassword=s3cret-word\nPasswordHosts=" + c.hosts +
                                           "\nDownloadFolder=" + target.path() + "\n");
        DOWNLOAD_REQUEST r = download_request_from_settings(settings.file("vestigor.ini"));
        r.host = "127.0.0.1";
        r.port = server.port();
        r.path = "/pub/small.txt";
        const DOWNLOAD_RESULT result = fetch(r);
        EXPECT_EQ(result.code, DL_SERVER);
        EXPECT_EQ(result.message, c.message);
    }
}

// A server's reply reaches the message with its control characters shown
// as escapes, C1 ones (here in UTF-8) included: the message goes to a
// terminal too.
TEST_F(Download, ControlCharactersInRepliesAreShownAsEscapes) {
    FtpServer server(tree.root.path(), {"--refuse-retr", "no \x1b]0;owned\x07\x1b[2J\xc2\x9b" "1m here"});
    const DOWNLOAD_RESULT result = fetch(request(server, "/pub/small.txt"));
    EXPECT_EQ(result.code, DL_SERVER);
    EXPECT_EQ(result.message, "127.0.0.1: 550 no \\x1B]0;owned\\x07\\x1B[2J\\u009B1m here");
    EXPECT_TRUE(file_names(target.path()).empty());
}
