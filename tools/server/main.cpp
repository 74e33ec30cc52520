// vestigor-server: a small Archie server over ARDP and the Prospero directory
// protocol, indexing ls -lR listings and local directory trees.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/server/ardp_server.h"
#include "tools/server/index.h"
#include "tools/server/listing_dir.h"
#include "tools/server/protocol.h"
#include "text/diag.h"

namespace {

constexpr const char* kUsage =
    "usage: vestigor-server [options]\n"
    "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
    "  --port N               UDP port (default 1525; 0 picks a free one and prints it)\n"
    "  --host-name NAME       how the server names itself in directory links\n"
    "                         (default ADDR, with (PORT) when the port is not 1525)\n"
    "  --motd TEXT            message of the day\n"
    "  --listing HOST=FILE    index an ls -lR listing of HOST (repeatable)\n"
    "  --tree HOST=DIR        index a local directory tree as HOST (repeatable)\n"
    "  --listing-dir DIR      index every HOST.lst in DIR, and read it again on\n"
    "                         SIGHUP or when a listing changes\n"
    "  --strict               refuse a listing with a line that is no entry\n"
    "fault injection (for tests):\n"
    "  --drop PERCENT         drop this share of reply packets\n"
    "  --duplicate PERCENT    send this share of reply packets twice\n"
    "  --reorder              send reply packets last first\n"
    "  --wait SECONDS         announce a wait before answering\n"
    "  --queue POS,SECONDS    announce a queue position and expected time first\n"
    "  --ack                  ask for acknowledgement of the final packet\n"
    "  --refuse               refuse every request\n"
    "  --redirect ADDR:PORT   send every client to another server\n"
    "  --delay MS             answer this many milliseconds late\n"
    "  --seed N               seed of the fault choices (default 1)\n"
    "  --keep SECONDS         keep partial requests and replies this long (default 120)\n"
    "  -h, --help             this text\n";

// In the protocol layers, exhausted memory and impossible states are internal
// errors. Here they end the request being answered, never the server.
[[noreturn]] void end_the_request(const char* source, int line, const char* message) {
    constexpr std::string_view kOutOfMemory = "Out of memory";  // the layers' message, in any case
    std::fprintf(stderr, "vestigor-server: %s:%d - %s\n", source, line, message);
    if (strncasecmp(message, kOutOfMemory.data(), kOutOfMemory.size()) == 0) throw std::bad_alloc();
    throw std::runtime_error(std::string(source) + ":" + std::to_string(line) + " - " + message);
}

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t reload_requested = 0;
void on_signal(int) { stop_requested = 1; }
void on_hangup(int) { reload_requested = 1; }

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "vestigor-server: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "vestigor-server: %s\n", message.c_str());
    std::exit(2);
}

bool parse_int(const std::string& text, long lo, long hi, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

struct Options {
    std::string listen = "127.0.0.1";
    long port = 1525;
    std::string host_name;
    std::string motd;
    std::vector<std::pair<std::string, std::string>> listings, trees;
    std::string listing_dir;
    bool strict = false;
    FaultOptions faults;
    ServerLimits limits;
};

std::pair<std::string, std::string> host_and_path(const std::string& option, const std::string& value) {
    const size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
        usage_error(option + " wants HOST=PATH, got '" + value + "'");
    return {value.substr(0, eq), value.substr(eq + 1)};
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            return argv[++i];
        };
        long n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--listen") {
            o.listen = value();
        } else if (a == "--port") {
            if (!parse_int(value(), 0, 65535, &o.port)) usage_error("--port wants a number from 0 to 65535");
        } else if (a == "--host-name") {
            o.host_name = value();
        } else if (a == "--motd") {
            o.motd = value();
        } else if (a == "--listing") {
            o.listings.push_back(host_and_path(a, value()));
        } else if (a == "--tree") {
            o.trees.push_back(host_and_path(a, value()));
        } else if (a == "--listing-dir") {
            o.listing_dir = value();
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--drop" || a == "--duplicate") {
            if (!parse_int(value(), 0, 100, &n)) usage_error(a + " wants a percentage");
            (a == "--drop" ? o.faults.drop_percent : o.faults.duplicate_percent) = static_cast<int>(n);
        } else if (a == "--reorder") {
            o.faults.reorder = true;
        } else if (a == "--wait") {
            if (!parse_int(value(), 0, 32767, &n)) usage_error("--wait wants seconds");
            o.faults.wait_seconds = static_cast<int>(n);
        } else if (a == "--queue") {
            const std::string v = value();
            const size_t comma = v.find(',');
            long pos = 0, secs = 0;
            if (comma == std::string::npos || !parse_int(v.substr(0, comma), 0, 32767, &pos) ||
                !parse_int(v.substr(comma + 1), 0, 2147483647L, &secs))
                usage_error("--queue wants POS,SECONDS");
            o.faults.queue_position = static_cast<int>(pos);
            o.faults.queue_seconds = static_cast<int>(secs);
        } else if (a == "--ack") {
            o.faults.ack = true;
        } else if (a == "--refuse") {
            o.faults.refuse = true;
        } else if (a == "--redirect") {
            const std::string v = value();
            const size_t colon = v.rfind(':');
            long port = 0;
            in_addr addr{};
            if (colon == std::string::npos || inet_pton(AF_INET, v.substr(0, colon).c_str(), &addr) != 1 ||
                !parse_int(v.substr(colon + 1), 1, 65535, &port))
                usage_error("--redirect wants ADDR:PORT");
            o.faults.redirect = true;
            o.faults.redirect_to.sin_family = AF_INET;
            o.faults.redirect_to.sin_addr = addr;
            o.faults.redirect_to.sin_port = htons(static_cast<uint16_t>(port));
        } else if (a == "--delay") {
            if (!parse_int(value(), 0, 3600000, &n)) usage_error("--delay wants milliseconds");
            o.faults.delay_ms = static_cast<int>(n);
        } else if (a == "--seed") {
            if (!parse_int(value(), 0, 2147483647L, &n)) usage_error("--seed wants a number");
            o.faults.seed = static_cast<uint32_t>(n);
        } else if (a == "--keep") {
            if (!parse_int(value(), 1, 86400, &n)) usage_error("--keep wants seconds");
            o.limits.keep_ms = n * 1000;
        } else {
            usage_error("unknown option " + a);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    const auto started = static_cast<int32_t>(std::time(nullptr));

    ArchiveIndex index;
    for (const auto& [host, file] : o.listings) {
        LoadReport report;
        if (!load_listing_checked(&index, host, file, started, started, o.strict, &report)) fail(report.problem);
        std::fprintf(stderr, "%s\n", load_summary(host, file, report).c_str());
    }
    for (const auto& [host, dir] : o.trees) {
        LoadReport report;
        if (!index.load_tree(host, dir, started, &report)) fail("cannot read directory tree " + dir);
        std::fprintf(stderr, "indexed %s from %s: %zu entries, %zu skipped\n", host.c_str(), dir.c_str(),
                     report.entries, report.skipped);
    }

    IndexHolder holder;
    ListingDirectory listing_dir(o.listing_dir, o.strict);
    std::vector<std::string> dir_log;
    bool dir_failed = false;
    if (o.listing_dir.empty()) {
        index.finish();
        holder.set(std::make_shared<ArchiveIndex>(std::move(index)));
    } else {
        holder.set(listing_dir.rebuild(index, started, &dir_log, &dir_failed));
        for (const std::string& line : dir_log) std::fprintf(stderr, "%s\n", line.c_str());
        if (dir_failed) fail("the listing folder " + o.listing_dir + " could not be read whole");
        index = ArchiveIndex();
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    if (inet_pton(AF_INET, o.listen.c_str(), &addr.sin_addr) != 1) usage_error("--listen wants a dotted address");
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(std::string("cannot open a socket: ") + std::strerror(errno));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail("cannot listen on " + o.listen + ":" + std::to_string(o.port) + ": " + std::strerror(errno));
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    ServerConfig config;
    config.motd = o.motd;
    config.max_reply_octets = o.limits.max_reply_octets;
    config.host_name = !o.host_name.empty() ? o.host_name : o.listen;
    if (o.host_name.empty() && port != 1525) {
        config.host_name += '(';
        config.host_name += std::to_string(port);
        config.host_name += ')';
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, nullptr);
    ListingReloader reloader(o.listing_dir.empty() ? nullptr : &listing_dir, &holder);

    internal_error_handler = end_the_request;
    ArdpServer server(fd, [&](const ServedRequest& req) {
        const int64_t began = now_ms();
        RequestSummary summary;
        const std::shared_ptr<const ArchiveIndex> current = holder.get();  // held until the reply is made
        std::string reply = handle_request(*current, config, req.text, &summary);
        char peer[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &req.peer.sin_addr, peer, sizeof peer);
        std::fprintf(stderr, "%s:%d cid=%d dir=%s links=%d ms=%lld\n", peer, ntohs(req.peer.sin_port),
                     ntohs(req.cid), summary.directory.empty() ? "-" : summary.directory.c_str(), summary.links,
                     static_cast<long long>(now_ms() - began));
        return reply;
    }, o.faults, o.limits, true);

    server.on_abort = [](const sockaddr_in& peer, uint16_t cid) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::fprintf(stderr, "%s:%d cid=%d aborted\n", text, ntohs(peer.sin_port), ntohs(cid));
    };
    server.on_log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    std::printf("listening on %s:%d\n", o.listen.c_str(), port);
    std::fflush(stdout);

    std::vector<unsigned char> buf(65536);
    const int64_t sweep_ms = std::min<int64_t>(10000, o.limits.keep_ms / 2 + 1);
    int64_t next_expiry = now_ms() + sweep_ms;
    while (!stop_requested) try {
        const int64_t due = server.run_due(now_ms());
        int timeout = 1000;
        if (due >= 0) timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(due - now_ms(), 1000)));
        pollfd p[2] = {{fd, POLLIN, 0}, {server.wake_fd(), POLLIN, 0}};
        const int ready = poll(p, server.wake_fd() >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) fail(std::string("poll: ") + std::strerror(errno));
        if (ready > 0 && (p[1].revents & POLLIN) != 0) server.collect(now_ms());
        for (int reads = 0; ready > 0 && (p[0].revents & POLLIN) != 0 && reads < 512; ++reads) {
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            const ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n < 0) break;
            server.on_datagram(buf.data(), static_cast<int>(n), from, now_ms());
        }
        const bool hangup = reload_requested != 0;
        reload_requested = 0;
        reloader.tick(now_ms(), hangup);
        if (now_ms() >= next_expiry) {
            server.expire(now_ms());
            next_expiry = now_ms() + sweep_ms;
        }
    } catch (const std::bad_alloc&) {
        std::fputs("vestigor-server: out of memory; the work in hand was dropped\n", stderr);
    }
    std::fprintf(stderr, "vestigor-server: stopped\n");
    close(fd);
    return 0;
}
