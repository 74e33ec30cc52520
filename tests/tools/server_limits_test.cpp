// vestigor-server under load and abuse, run for real on loopback: long
// replies against a small receive queue, costly searches, floods of
// never-completed requests, oversized requests.
#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/udp_peer.h"
#include "tools/server/ardp_server.h"
#include "tools/server/index.h"
#include "text/sanitizer.h"
#include "transport/ardp_header.h"

namespace {

constexpr int kPacketText = 1250;
constexpr int kDebianReceiveQueue = 212992;  // net.core.rmem_default on Debian

// Real-time scheduling for the calling thread while alive, best effort.
class RealTime {
public:
    explicit RealTime(bool wanted) {
        if (!wanted || pthread_getschedparam(pthread_self(), &policy_, &saved_) != 0) return;
        sched_param p{};
        p.sched_priority = 10;
        raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }
    ~RealTime() {
        if (raised_) pthread_setschedparam(pthread_self(), policy_, &saved_);
    }
    RealTime(const RealTime&) = delete;
    RealTime& operator=(const RealTime&) = delete;

private:
    int policy_ = SCHED_OTHER;
    sched_param saved_{};
    bool raised_ = false;
};

// A client of our own on loopback: sends a request in packets as the real
// client cuts it, and reads the reply packets without ever asking again.
class RawClient {
public:
    // queue: the receive queue in octets the kernel is to grant (0: default).
    explicit RawClient(int queue = 0) {
        fd_ = loopback_socket(&address_);
        if (queue > 0) {
            const int half = queue / 2;  // the kernel doubles what it is asked for
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &half, sizeof half);
        }
    }
    ~RawClient() { close(fd_); }
    int granted_queue() const {
        int v = 0;
        socklen_t len = sizeof v;
        getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &v, &len);
        return v;
    }

    // Sends packets first..last (1-based) of the request text; total is the
    // number stated in the header (0: as many as the text needs).
    void send(int port, uint16_t cid, const std::string& text, int total = 0, int first = 1, int last = 0) {
        const int needed = text.empty() ? 1 : static_cast<int>((text.size() + kPacketText - 1) / kPacketText);
        if (total == 0) total = needed;
        if (last == 0) last = needed;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        for (int seq = first; seq <= last; ++seq) {
            unsigned char packet[ARDP_HDR_MAX + kPacketText];
            const int h = ardp_write_request_header(packet, htons(cid), static_cast<int16_t>(seq),
                                                    static_cast<int16_t>(total), 0, 0);
            const size_t from = static_cast<size_t>(seq - 1) * kPacketText;
            const size_t n = from < text.size() ? std::min<size_t>(kPacketText, text.size() - from) : 0;
            if (n > 0) std::memcpy(packet + h, text.data() + from, n);
            sendto(fd_, packet, static_cast<size_t>(h) + n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }

    void send_raw(const std::string& bytes, const sockaddr_in& to) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // Reads reply packets until all of them are in or nothing comes for
    // quiet_ms; work_us of busy work after each one stands for a client
    // that does something with what it reads.
    void read_reply(int quiet_ms, int work_us = 0) {
        // With work to do, the reader runs ahead of ordinary processes when
        // the machine allows it, so that what is measured is the server's
        // pace and not how busy the machine is.
        const RealTime priority(work_us > 0);
        unsigned char buf[2048];
        while (total_ == 0 || static_cast<int>(packets_.size()) < total_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, quiet_ms) <= 0) return;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 9 || buf[0] > n) continue;
            ++datagrams_;
            const int seq = ardp_get16(buf + 3);
            if (ardp_get16(buf + 5) != 0) total_ = ardp_get16(buf + 5);
            if (seq > 0) packets_[seq].assign(reinterpret_cast<const char*>(buf) + buf[0], static_cast<size_t>(n - buf[0]));
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(work_us);
            while (work_us > 0 && std::chrono::steady_clock::now() < until) {
            }
        }
    }
    // Forgets the reply read so far, so that the next one can be read.
    void forget() {
        packets_.clear();
        total_ = 0;
        datagrams_ = 0;
    }
    int total() const { return total_; }
    size_t received() const { return packets_.size(); }
    int datagrams() const { return datagrams_; }
    std::string text() const {
        std::string t;
        for (const auto& [seq, piece] : packets_) t += piece;
        return t;
    }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::map<int, std::string> packets_;
    int total_ = 0;
    int datagrams_ = 0;
};

std::string list_request(const std::string& directory, const std::string& extra = "") {
    return "VERSION 5 aWdw(VESTIGOR_16_bit_1_1)\nAUTHENTICATE '' UNAUTHENTICATED nobody\n" + extra +
           "DIRECTORY ASCII " + directory + "\nLIST ATTRIBUTES COMPONENTS\n";
}

// A field of /proc/PID/status in kB, or -1.
long proc_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ServerUnderLoad : public ::testing::Test {
protected:
    // A listing of one directory with n files.
    std::string big_listing(int n, const std::string& stem = "file-number-", int pad = 0) {
        std::string text = "/data:\n";
        for (int i = 0; i < n; ++i)
            text += "-rw-r--r-- 1 a b 10 Jun 15  1996 " + stem + std::string(static_cast<size_t>(pad), 'a') +
                    std::to_string(i) + "\n";
        return text;
    }
    TempDir files;
};

}  // namespace

// A reply of a thousand packets reaches a client whose receive queue is the
// Debian default and who reads at a modest pace: nothing is lost, so the
// client never has to ask again. The queue holds about two of the server's
// bursts; on a virtual machine the host may take the processor away from
// this reader for that long whatever its priority, and what arrives
// meanwhile is lost: a round that lost a few packets so is read again, a
// few times at most. A reply sent without pauses loses nearly all of
// itself.
TEST_F(ServerUnderLoad, PacedRepliesFitADefaultReceiveQueue) {
    files.write("big.lst", big_listing(4000));
    ServerProcess server({"--listing", "big.example=" + files.file("big.lst")});
    constexpr int kWholeRounds = 3;
    constexpr int kMostRounds = 6;
    int whole = 0;
    std::string lossy;  // "received of total" of each round that lost packets
    for (int round = 0; round < kMostRounds && whole < kWholeRounds; ++round) {
        SCOPED_TRACE(round);
        RawClient client(kDebianReceiveQueue);
        ASSERT_EQ(client.granted_queue(), kDebianReceiveQueue);
        client.send(server.port(), static_cast<uint16_t>(100 + round), list_request("ARCHIE/HOST/big.example/data"));
        client.read_reply(3000, 20);
        ASSERT_GT(client.total(), 900);
        const auto total = static_cast<size_t>(client.total());
        if (client.received() != total) {
            EXPECT_GE(client.received() * 10, total * 9) << client.received() << " of " << total << " arrived";
            lossy += " " + std::to_string(client.received()) + " of " + std::to_string(total);
            continue;
        }
        EXPECT_EQ(count_of(client.text(), "LINK "), 4000u);
        ++whole;
    }
    EXPECT_EQ(whole, kWholeRounds) << "rounds that lost packets:" << lossy;
    EXPECT_EQ(count_of(server.log(), "resends"), 0u) << server.log();
}

// An expression that would take minutes ends at the budget with a FAILURE
// line, and a client asking meanwhile gets its answer without a time-out.
TEST_F(ServerUnderLoad, CostlyExpressionFailsAndOthersAreAnswered) {
    files.write("slow.lst", big_listing(400, "name-", 200));
    files.write("museum.lst", "/pub:\n-rw-r--r-- 1 a b 1200 Feb 14  1993 README\n");
    files.write("vestigor.ini", "[Default]\nNumPrivp=0\n");
    ServerProcess server(
        {"--listing", "slow.example=" + files.file("slow.lst"), "--listing", "museum.example=" + files.file("museum.lst")});
    RawClient costly;
    costly.send(server.port(), 77, list_request("ARCHIE/MATCH(20,20,20,0,r)/.*.*.*.*q"));
    ASSERT_TRUE(server.wait_for_log("indexed"));
    ChildProcess cheap(search_binary(), {"-s", server.host_spec(), "-t", "exact", "--debug", "README"}, files.path());
    EXPECT_EQ(cheap.wait(120000), 0) << cheap.err();
    EXPECT_NE(cheap.out().find("README"), std::string::npos);
    EXPECT_EQ(count_of(cheap.err(), "timed out"), 0u) << cheap.err();
    costly.read_reply(30000);
    EXPECT_EQ(costly.text(),
              "FAILURE SERVER-FAILED regular expression too costly: more than 2000 ms of searching; make it more "
              "specific\n");
}

// 150 source ports send never-completed requests of 63 packets each, first
// in datagrams of 60 000 octets and then in full-size ones: the server holds
// no more than its bound meanwhile, and gives the memory back when they expire.
TEST_F(ServerUnderLoad, StrangersStateIsBoundedAndGivenBack) {
    files.write("one.lst", big_listing(1));
    ServerProcess server({"--keep", "2", "--listing", "one.example=" + files.file("one.lst")});
    const long before = proc_kb(server.child().pid(), "VmRSS");
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (int i = 0; i < 150; ++i) strangers.push_back(std::make_unique<RawClient>());
    for (const size_t size : {60000u, 1400u}) {
        const std::string piece(size, 'w');
        for (int seq = 1; seq <= 63; ++seq)
            for (int i = 0; i < 150; ++i) {
                unsigned char head[ARDP_HDR_MAX];
                const int h = ardp_write_request_header(head, htons(static_cast<uint16_t>(1000 + i)),
                                                        static_cast<int16_t>(seq), 64, 0, 0);
                std::string packet(reinterpret_cast<const char*>(head), static_cast<size_t>(h));
                packet += piece;
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(static_cast<uint16_t>(server.port()));
                strangers[static_cast<size_t>(i)]->send_raw(packet, to);
                usleep(100);  // about the pace of the original flood
            }
    }
    const long peak = proc_kb(server.child().pid(), "VmHWM");
    std::printf("server memory: %ld kB before the flood, %ld kB at its peak\n", before, peak);
    EXPECT_LT(peak - before, 40 * 1024) << "kB before " << before << ", peak " << peak;
    ASSERT_TRUE(server.wait_for_log("expired ", 20000)) << server.log();
    ASSERT_TRUE(server.wait_for_log("holding 0 octets", 20000)) << server.log();
#ifndef VESTIGOR_ASAN  // the sanitizer keeps freed memory in quarantine
    const long after = proc_kb(server.child().pid(), "VmRSS");
    std::printf("server memory: %ld kB once the requests expired\n", after);
    EXPECT_LT(after - before, 8 * 1024) << "kB before " << before << ", after " << after;
#endif
}

// A request longer than the server takes gets a clear error at once, and so
// does a restriction of too many words; a request of the largest size taken
// is answered.
TEST_F(ServerUnderLoad, OversizedRequestsAreRefusedAtOnce) {
    files.write("big.lst", big_listing(10));
    ServerProcess server({"--listing", "big.example=" + files.file("big.lst")});
    const std::string search(100000, 'x');
    const std::string huge = list_request("ARCHIE/MATCH(20,20,20,0,S)/" + search);
    RawClient client;
    client.send(server.port(), 55, huge, 0, 1, 75);  // the client's first window
    client.read_reply(5000);
    EXPECT_EQ(client.datagrams(), 1);
    EXPECT_EQ(client.text(),
              "ERROR request too large: 81 packets, this server accepts at most 64 packets (80000 octets of "
              "request text)\n");

    std::string words;
    for (int i = 0; i < 5000; ++i) {
        words += 'w';  // appended piece by piece: g++ -O3 misreads "w" + string
        words += std::to_string(i);
        words += ' ';
    }
    RawClient wordy;
    wordy.send(server.port(), 56,
               list_request("ARCHIE/MATCH(20,20,20,0,S)/file") + "FILTER DIRECTORY SERVER PRE PREDEFINED AR_PATHCOMP ARGS " +
                   words + "data\n");
    wordy.read_reply(5000);
    EXPECT_EQ(wordy.text(), "ERROR too many words in a restriction: at most 64\n");

    std::string padded = list_request("ARCHIE/MATCH(20,20,20,0,S)/file-number-7");
    const std::string rest = padded.substr(padded.find('\n') + 1);
    padded = "VERSION 5 " + std::string(64 * kPacketText - rest.size() - 11, 'v') + "\n" + rest;
    ASSERT_EQ(padded.size(), 64u * kPacketText);
    RawClient largest;
    largest.send(server.port(), 57, padded);
    largest.read_reply(5000);
    EXPECT_NE(largest.text().find("LINK L FILE file-number-7 "), std::string::npos) << largest.text();
}

// What one client's request leaves behind never reaches another client: an
// error text, a regular expression, a cached reply under the same id.
TEST_F(ServerUnderLoad, NothingPassesFromOneRequestToTheNext) {
    files.write("museum.lst", "/pub:\n-rw-r--r-- 1 a b 1200 Feb 14  1993 README\n-rw-r--r-- 1 a b 12 Feb 14  1993 NEWS\n");
    ServerProcess server({"--listing", "museum.example=" + files.file("museum.lst")});
    auto ask = [&](RawClient& client, uint16_t cid, const std::string& text) {
        client.forget();
        client.send(server.port(), cid, text);
        client.read_reply(5000);
        return client.text();
    };
    RawClient quote;
    EXPECT_EQ(ask(quote, 61, "VERSION 5 x\nDIRECTORY ASCII 'open\n"),
              "ERROR malformed request: Read Prospero message with an unterminated quote\n");
    std::string many = "VERSION 5 x\n";
    for (int i = 0; i < 1200; ++i) many += "PARAMETER GET MOTD\n";
    RawClient lines;
    EXPECT_EQ(ask(lines, 62, many), "ERROR malformed request: more than 1000 lines\n");

    RawClient regex;
    EXPECT_NE(ask(regex, 63, list_request("ARCHIE/MATCH(20,20,20,0,r)/^README$")).find("LINK L FILE README "),
              std::string::npos);
    RawClient empty;
    EXPECT_EQ(ask(empty, 64, list_request("ARCHIE/MATCH(20,20,20,0,r)/")), "ERROR empty regular expression\n");

    // The same address, port and id with another request: a new answer;
    // the same request again: the kept one.
    RawClient same;
    EXPECT_NE(ask(same, 65, list_request("ARCHIE/MATCH(20,20,20,0,=)/README")).find("LINK L FILE README "),
              std::string::npos);
    const std::string news = ask(same, 65, list_request("ARCHIE/MATCH(20,20,20,0,=)/NEWS"));
    EXPECT_NE(news.find("LINK L FILE NEWS "), std::string::npos) << news;
    EXPECT_EQ(news.find("README"), std::string::npos) << news;
    EXPECT_EQ(ask(same, 65, list_request("ARCHIE/MATCH(20,20,20,0,=)/NEWS")), news);
    EXPECT_EQ(count_of(server.log(), "cid=65 dir=ARCHIE/MATCH(20,20,20,0,=)/NEWS"), 1u) << server.log();
}

// A reply that becomes due after the keeping time still goes out.
TEST_F(ServerUnderLoad, ALateReplyIsSentAfterAll) {
    files.write("museum.lst", "/pub:\n-rw-r--r-- 1 a b 1200 Feb 14  1993 README\n");
    ServerProcess server({"--listing", "museum.example=" + files.file("museum.lst"), "--keep", "1", "--delay", "1600"});
    RawClient client;
    client.send(server.port(), 71, list_request("ARCHIE/MATCH(20,20,20,0,=)/README"));
    client.read_reply(5000);
    EXPECT_NE(client.text().find("LINK L FILE README "), std::string::npos) << server.log();
}

// Memory that runs out while an answer is made ends that request with an
// error at once; the server goes on and answers the next one.
TEST_F(ServerUnderLoad, RunningOutOfMemoryEndsTheRequestNotTheServer) {
#ifdef VESTIGOR_ASAN
    GTEST_SKIP() << "the sanitizer's own mappings do not fit under an address-space limit";
#else
    files.write("one.lst", big_listing(200000, "f"));
    // One heap for every thread, so that the limit below bites on the
    // answering thread's small allocations too.
    setenv("MALLOC_ARENA_MAX", "1", 1);
    ServerProcess server({"--listing", "big.example=" + files.file("one.lst")});
    unsetenv("MALLOC_ARENA_MAX");
    RawClient warm;
    warm.send(server.port(), 81, list_request("ARCHIE/MATCH(20,20,20,0,=)/f7"));
    warm.read_reply(5000);
    ASSERT_NE(warm.text().find("LINK L FILE f7 "), std::string::npos);
    const long size_kb = proc_kb(server.child().pid(), "VmSize");
    ASSERT_GT(size_kb, 0);
    // Room for a few megabytes more: far less than the listing of /data takes.
    const rlimit limit{static_cast<rlim_t>(size_kb + 4096) * 1024, RLIM_INFINITY};
    if (prlimit(server.child().pid(), RLIMIT_AS, &limit, nullptr) != 0) GTEST_SKIP() << "prlimit is not allowed here";

    RawClient big;
    big.send(server.port(), 82, list_request("ARCHIE/HOST/big.example/data"));
    big.read_reply(10000);
    EXPECT_EQ(big.text(), "ERROR the server ran out of memory for this request\n");
    RawClient next;
    next.send(server.port(), 83, list_request("ARCHIE/MATCH(20,20,20,0,=)/f9"));
    next.read_reply(10000);
    EXPECT_NE(next.text().find("LINK L FILE f9 "), std::string::npos) << server.log();
    EXPECT_EQ(server.child().wait(0), -1) << "the server ended";
    EXPECT_NE(server.log().find("cid=82 answer failed: out of memory"), std::string::npos) << server.log();
#endif
}

// A listing that is no regular file, is too large or holds a line too long
// is refused at start-up with a message, instead of being served empty or
// filling the memory.
TEST_F(ServerUnderLoad, BadListingsAreRefusedAtStartUp) {
    mkdir(files.file("dir").c_str(), 0755);
    ASSERT_EQ(mkfifo(files.file("fifo").c_str(), 0600), 0);
    files.write("long-line.lst", "/pub:\n" + std::string(SERVER_MAX_LISTING_LINE + 1, 'x') + "\n");
    files.write("huge.lst", "");
    ASSERT_EQ(truncate(files.file("huge.lst").c_str(), static_cast<off_t>(SERVER_MAX_LISTING_OCTETS) + 1), 0);
    struct {
        std::string file;
        std::string message;
    } cases[] = {
        {files.file("dir"), "listing " + files.file("dir") + " is not a regular file: it is a directory"},
        {"/dev/zero", "listing /dev/zero is not a regular file: it is a character device"},
        {files.file("fifo"), "listing " + files.file("fifo") + " is not a regular file: it is a FIFO"},
        {files.file("long-line.lst"), "listing " + files.file("long-line.lst") + ": line 2 is longer than 8192 octets"},
        {files.file("huge.lst"), "listing " + files.file("huge.lst") + " is larger than 268435456 octets"},
        {files.file("absent.lst"), "cannot read listing " + files.file("absent.lst") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ChildProcess server(server_binary(), {"--port", "0", "--listing", "h=" + c.file});
        EXPECT_EQ(server.wait(10000), 2);
        EXPECT_EQ(server.err(), "vestigor-server: " + c.message + "\n");
        EXPECT_EQ(server.out(), "");
    }
}

// Path words are tried against each directory only until one matches; a
// request whose words are costly everywhere ends at the search budget.
TEST_F(ServerUnderLoad, PathRestrictionsStopAtTheFirstMatchingWord) {
    // Directories whose paths a costly word must be compared with at every place.
    std::string text;
    for (int d = 0; d < 4000; ++d)
        text.append("/").append(4000, 'a').append(std::to_string(d)).append(":\n")
            .append("-rw-r--r-- 1 a b 10 Jun 15  1996 f").append(std::to_string(d)).append("\n");
    files.write("deep.lst", text);
    ServerProcess server({"--listing", "deep.example=" + files.file("deep.lst")});
    std::string costly;
    for (int i = 0; i < 63; ++i) costly.append(" ").append(1200, 'a').append("b").append(std::to_string(i));
    const std::string filter = "FILTER DIRECTORY SERVER PRE PREDEFINED AR_PATHCOMP ARGS";
    RawClient first_matches;
    first_matches.send(server.port(), 91,
                       list_request("ARCHIE/MATCH(5,5,5,0,S)/f") + filter + " aaaa" + costly + "\n");
    first_matches.read_reply(10000);
    EXPECT_EQ(count_of(first_matches.text(), "LINK L FILE f"), 5u) << first_matches.text();
    RawClient none_matches;
    none_matches.send(server.port(), 92,
                      list_request("ARCHIE/MATCH(5,5,5,0,S)/f") + filter + " zzzz" + costly + "\n");
    none_matches.read_reply(10000);
    EXPECT_EQ(none_matches.text(),
              "FAILURE SERVER-FAILED search too costly: more than 2000 ms of searching; make it more specific\n");
}

// A flood of requests for large replies: the server keeps no more replies
// than its bound in octets, whatever their number.
TEST_F(ServerUnderLoad, KeptRepliesAreBoundedInOctets) {
    files.write("big.lst", big_listing(20000));
    ServerProcess server({"--listing", "big.example=" + files.file("big.lst")});
    RawClient client(64 * 1024);  // reads nothing: what is sent is lost
    client.send(server.port(), 100, list_request("ARCHIE/MATCH(20,20,20,0,=)/file-number-1"));
    client.read_reply(5000);
    ASSERT_EQ(count_of(client.text(), "LINK L FILE file-number-1 "), 1u);
    const long before = proc_kb(server.child().pid(), "VmRSS");
#ifdef VESTIGOR_ASAN
    constexpr int kRequests = 8;  // answers are made slowly there, and memory is not measured
#else
    constexpr int kRequests = 40;  // each reply is about 7 MB
#endif
    for (int i = 0; i < kRequests; ++i)
        client.send(server.port(), static_cast<uint16_t>(101 + i),
                    list_request("ARCHIE/MATCH(32767,32767,32767,0,S)/file"));
    ASSERT_TRUE(server.wait_for_log("cid=" + std::to_string(100 + kRequests) + " dir=", 120000)) << server.log();
    const long peak = proc_kb(server.child().pid(), "VmHWM");
    std::printf("server memory: %ld kB before %d large replies, %ld kB at its peak\n", before, kRequests, peak);
#ifndef VESTIGOR_ASAN  // the sanitizer keeps freed memory in quarantine
    // The bound on kept replies, and what making one answer takes.
    EXPECT_LT(peak - before, static_cast<long>((SERVER_CACHE_OCTETS + 3 * SERVER_MAX_REPLY_OCTETS) / 1024))
        << "kB before " << before << ", peak " << peak;
#endif
    EXPECT_EQ(count_of(server.log(), " links=20000 "), static_cast<size_t>(kRequests));
}
