#include "tools/server/ardp_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "transport/ardp_header.h"

namespace {

// Bookkeeping that a partial request or a reply costs besides its text.
constexpr size_t kEntryCost = 256;

constexpr const char* kOutOfMemory = "ERROR the server ran out of memory for this request\n";

constexpr int kLongestWait = 32767;  // seconds, the most a wait note says

constexpr uint32_t mask_of(int bits) { return bits <= 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : ~0u << (32 - bits); }

// The network of an address, host order.
uint32_t network_of(in_addr address) { return ntohl(address.s_addr) & mask_of(SERVER_PEER_PREFIX); }

std::string dotted(uint32_t host_order) {
    in_addr a{};
    a.s_addr = htonl(host_order);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    size_t n = 0;
    for (const auto& p : pieces) n += p.size();
    text.reserve(n);
    for (const auto& p : pieces) text += p;
    return text;
}

}  // namespace

bool parse_trusted_net(const std::string& text, TrustedNet* out) {
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos) return false;
        bits = std::stoi(b);
        if (bits > 32) return false;
    }
    out->mask = mask_of(bits);
    out->network = ntohl(a.s_addr) & out->mask;
    return true;
}

ArdpServer::ArdpServer(int fd, Answer answer, FaultOptions faults, ServerLimits limits, bool threaded)
    : fd_(fd), answer_(std::move(answer)), faults_(faults), limits_(limits), rng_(faults.seed), threaded_(threaded) {
    if (limits_.pace_burst < 1) limits_.pace_burst = 1;
    limits_.pace_min_burst = std::clamp(limits_.pace_min_burst, 1, limits_.pace_burst);
    limits_.pace_max_burst = std::max(limits_.pace_max_burst, limits_.pace_burst);
    if (limits_.peer_octets_per_second < 1) limits_.peer_octets_per_second = 1;
    limits_.peer_octets_burst = std::max(limits_.peer_octets_burst, SERVER_MIN_PEER_BURST);
    if (limits_.first_window_factor < 1) limits_.first_window_factor = 1;
    // Replies leave from the address each request came to, also when the
    // socket listens on every address.
    const int on = 1;
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    inbox_.resize(SERVER_MAX_DATAGRAM + 1);
    if (threaded_) {
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0) threaded_ = false;  // answers are then made in line
        else {
            // Signals stay with the thread that runs the event loop.
            sigset_t all, saved;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &saved);
            try {
                thread_ = std::thread([this] { worker(); });
            } catch (const std::system_error&) {
                threaded_ = false;  // answers are then made in line
            }
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        }
    }
}

ArdpServer::~ArdpServer() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        thread_.join();
    }
    if (wake_fd_ >= 0) close(wake_fd_);
}

uint64_t ArdpServer::key_of(const sockaddr_in& peer, uint16_t cid) {
    return (static_cast<uint64_t>(peer.sin_addr.s_addr) << 32) | (static_cast<uint64_t>(peer.sin_port) << 16) | cid;
}

bool ArdpServer::chance(int percent) {
    if (percent <= 0) return false;
    return static_cast<int>(rng_() % 100) < percent;
}

void ArdpServer::log(const std::string& line) {
    if (on_log) on_log(line);
}

std::string ArdpServer::who(const sockaddr_in& peer, uint16_t cid) const {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)) + " cid=" + std::to_string(ntohs(cid));
}

bool ArdpServer::trusted(in_addr address) const {
    const uint32_t a = ntohl(address.s_addr);
    for (const TrustedNet& n : limits_.trusted)
        if ((a & n.mask) == n.network) return true;
    return false;
}

bool ArdpServer::has_answered(in_addr address, int64_t now_ms) const {
    const auto it = answered_.find(address.s_addr);
    return it != answered_.end() && now_ms - it->second.at < limits_.answered_ms;
}

// An address that sent a datagram about a reply it was sent has shown that
// it receives what goes to it (as far as anything can show it).
void ArdpServer::note_answer(in_addr address, int64_t now_ms) {
    auto it = answered_.find(address.s_addr);
    if (it != answered_.end()) {
        answered_age_.erase(it->second.order);
    } else {
        while (answered_.size() >= limits_.max_answered && !answered_age_.empty()) {
            answered_.erase(answered_age_.begin()->second);
            answered_age_.erase(answered_age_.begin());
        }
        if (limits_.max_answered == 0) return;
        it = answered_.emplace(address.s_addr, Answered{}).first;
    }
    it->second.at = now_ms;
    it->second.order = next_order_++;
    answered_age_.emplace(it->second.order, address.s_addr);
}

// The client of a reply has sent something about it: the first time, that
// measures the round trip and lets the rest of the reply go.
void ArdpServer::heard_from(CachedReply& r, int64_t now_ms) {
    if (!r.sent) return;
    note_answer(r.peer.sin_addr, now_ms);
    if (!r.heard && r.last_sent >= 0) {  // at most a round trip since the last packet went
        r.heard = true;
        r.round_trip = std::clamp(now_ms - r.last_sent, SERVER_MIN_ROUND_TRIP_MS, SERVER_MAX_ROUND_TRIP_MS);
    }
    r.limit = r.packets;
}

// The token bucket of one network: full at first, refilled at the rate,
// never above the burst.
ArdpServer::Bucket& ArdpServer::bucket_of(in_addr address, int64_t now_ms) {
    const double burst = static_cast<double>(limits_.peer_octets_burst);
    const double rate = static_cast<double>(limits_.peer_octets_per_second);
    const uint32_t net = network_of(address);
    auto it = buckets_.find(net);
    if (it == buckets_.end()) {
        if (buckets_.size() >= SERVER_MAX_PEERS) {
            for (auto b = buckets_.begin(); b != buckets_.end();)  // a refilled bucket is as good as none
                b = b->second.tokens + static_cast<double>(now_ms - b->second.at) * rate / 1000.0 >= burst
                        ? buckets_.erase(b)
                        : std::next(b);
            if (buckets_.size() >= SERVER_MAX_PEERS) buckets_.erase(buckets_.begin());
        }
        it = buckets_.emplace(net, Bucket{burst, now_ms, -1}).first;
    }
    Bucket& b = it->second;
    if (now_ms > b.at) {
        b.tokens = std::min(burst, b.tokens + static_cast<double>(now_ms - b.at) * rate / 1000.0);
        b.at = now_ms;
    }
    if (b.tokens >= burst) b.logged = -1;  // recovered: a new episode is logged at once
    return b;
}

void ArdpServer::log_over_budget(in_addr address, Bucket& b, int64_t now_ms) {
    if (b.logged >= 0 && now_ms - b.logged < limits_.over_budget_log_ms) return;
    b.logged = now_ms;
    log("network " + dotted(network_of(address)) + "/" + std::to_string(SERVER_PEER_PREFIX) +
        " is over its budget of " + std::to_string(limits_.peer_octets_burst) + " octets at once and " +
        std::to_string(limits_.peer_octets_per_second) + " per second");
}

// True when a new request from `to` cannot have even one full packet now;
// wait_seconds then says how long until it can.
bool ArdpServer::over_budget(const sockaddr_in& to, int64_t now_ms, int* wait_seconds) {
    if (trusted(to.sin_addr)) return false;
    Bucket& b = bucket_of(to.sin_addr, now_ms);
    const auto need = static_cast<double>(SERVER_FULL_REPLY_PACKET);
    if (b.tokens >= need) return false;
    const double seconds = std::ceil((need - b.tokens) / static_cast<double>(limits_.peer_octets_per_second));
    *wait_seconds = static_cast<int>(std::clamp(seconds, 1.0, static_cast<double>(kLongestWait)));
    log_over_budget(to.sin_addr, b, now_ms);
    return true;
}

// False (with the time it will allow it) when the octets must wait.
bool ArdpServer::allow(const sockaddr_in& to, size_t octets, int64_t now_ms, int64_t* retry_at) {
    if (trusted(to.sin_addr)) return true;
    Bucket& b = bucket_of(to.sin_addr, now_ms);
    const auto need = static_cast<double>(octets);
    if (b.tokens >= need) {
        b.tokens -= need;
        return true;
    }
    log_over_budget(to.sin_addr, b, now_ms);
    const double rate = static_cast<double>(limits_.peer_octets_per_second);
    *retry_at = now_ms + std::max<int64_t>(1, static_cast<int64_t>(std::ceil((need - b.tokens) * 1000.0 / rate)));
    return false;
}

// One datagram to `to`, from the local address `local` when it is set.
bool ArdpServer::send_datagram(const sockaddr_in& to, in_addr local, iovec* parts, size_t count) {
    msghdr m{};
    sockaddr_in peer = to;
    m.msg_name = &peer;
    m.msg_namelen = sizeof peer;
    m.msg_iov = parts;
    m.msg_iovlen = count;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (local.s_addr != 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = local;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    const ssize_t n = sendmsg(fd_, &m, MSG_NOSIGNAL);
    if (n < 0) return false;
    octets_sent_ += static_cast<uint64_t>(n);
    return true;
}

bool ArdpServer::receive(int64_t now_ms) {
    sockaddr_in from{};
    iovec part{inbox_.data(), inbox_.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
    if (n < 0) return false;
    if ((m.msg_flags & MSG_TRUNC) != 0 || from.sin_family != AF_INET) return true;  // no request packet
    in_addr to{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            to = info.ipi_spec_dst;  // the local address it came to (for a broadcast, the interface's)
        }
    on_datagram(inbox_.data(), static_cast<int>(n), from, now_ms, to);
    return true;
}

void ArdpServer::send_header_only(const sockaddr_in& to, in_addr local, uint16_t cid, int wait, int option,
                                  const unsigned char* args, int args_length, int64_t now_ms, bool budgeted) {
    ArdpServerHeader h;
    h.cid = cid;
    h.seq = 0;
    h.total = 0;
    h.received_through = 0;
    h.wait = wait;
    h.option = option;
    h.option_args = args;
    h.option_args_length = args_length;
    unsigned char bytes[ARDP_HDR_MAX + 1];
    const int n = ardp_write_server_header(bytes, h);
    int64_t later = 0;
    if (budgeted && !allow(to, static_cast<size_t>(n), now_ms, &later)) return;
    iovec part{bytes, static_cast<size_t>(n)};
    send_datagram(to, local, &part, 1);
}

bool ArdpServer::send_reply_packet(const CachedReply& r, uint16_t seq, int64_t now_ms, int64_t* retry_at,
                                   bool probe) {
    ArdpServerHeader hdr;
    hdr.cid = r.cid;
    hdr.seq = seq;
    hdr.total = r.packets;
    hdr.received_through = r.request_total;
    // The last packet of a first window asks the client to say it has it,
    // and so does a burst's probe.
    if ((faults_.ack && seq == r.packets) || (r.limit < r.packets && seq == r.limit) || probe)
        hdr.flags = ARDP_FLAG_ACK_REQUESTED;
    unsigned char head[ARDP_HDR_MAX + 1];
    const int head_length = ardp_write_server_header(head, hdr);
    const size_t from = static_cast<size_t>(seq - 1) * SERVER_PACKET_TEXT;
    const size_t n = from < r.text.size() ? std::min<size_t>(SERVER_PACKET_TEXT, r.text.size() - from) : 0;
    if (!allow(r.peer, static_cast<size_t>(head_length) + n, now_ms, retry_at)) return false;
    if (chance(faults_.drop_percent)) return true;  // lost on the way
    iovec parts[2];
    parts[0].iov_base = head;
    parts[0].iov_len = static_cast<size_t>(head_length);
    parts[1].iov_base = const_cast<char*>(r.text.data() + (n > 0 ? from : 0));
    parts[1].iov_len = n;
    const int times = chance(faults_.duplicate_percent) ? 2 : 1;
    for (int i = 0; i < times; ++i) send_datagram(r.peer, r.local, parts, 2);
    return true;
}

// Starts sending packets received_through+1 on, up to what may go before
// the client answers. A resend asks for what the client lacks.
void ArdpServer::start_pass(CachedReply& r, uint16_t received_through, int64_t now_ms, bool resend) {
    if (received_through >= r.limit) {  // the client has all that may go now
        r.due_at = -1;
        return;
    }
    const auto first = static_cast<uint16_t>(received_through + 1);
    // A pass under way that has yet to send the packet the client lacks
    // answers this report already.
    if (resend && pass_brings(r, first)) return;
    if (resend && r.sent_at[first - 1u] >= 0)  // and not the rest after a first window
        log(who(r.peer, r.cid) + " resends packets " + std::to_string(first) + "-" + std::to_string(r.limit) +
            " of " + std::to_string(r.packets));
    r.first = first;
    r.last = r.limit;
    r.done = 0;
    r.tail_probe = false;
    r.due_at = now_ms;
    due_.emplace(now_ms, key_of(r.peer, r.cid));
}

// True when a pass under way, to the packets that may go, has yet to send
// packet seq. A pass that has sent nothing yet is begun afresh instead.
bool ArdpServer::pass_brings(const CachedReply& r, uint16_t seq) const {
    if (r.due_at < 0 || r.done == 0 || r.last != r.limit || r.done > static_cast<uint32_t>(r.last - r.first))
        return false;
    return faults_.reorder ? seq >= r.first && seq <= r.last - r.done : seq >= r.first + r.done;
}

// The client said what it has received, on a status packet or a
// retransmitted request: the pace follows, and what it lacks goes again.
// A report slows the pace only for a packet that had time to arrive before
// the report was written. It starts a pass only when the packet it lacks
// can go at once: a packet goes again at most once per round trip, and a
// report that crossed it on its way again is no news. (A pass started
// without that packet would bring the reply's last packet without it, and
// the client would take that for a loss once more.)
void ArdpServer::reported(CachedReply& r, uint16_t received_through, int64_t now_ms) {
    // What went out by this time has had time to arrive.
    int64_t covered = now_ms - r.round_trip;
    const bool answer = r.probe != 0 && now_ms - r.probe_at <= SERVER_PROBE_ANSWER_MS;
    if (answer) {
        // An answer to the probe: everything sent before the probe had its
        // chance, the time it took measures the round trip, and with all of
        // it there the burst doubles.
        const int64_t took = now_ms - r.probe_at;
        covered = std::min(covered, r.probe_at);
        r.round_trip = std::clamp((3 * r.round_trip + took) / 4, SERVER_MIN_ROUND_TRIP_MS, SERVER_MAX_ROUND_TRIP_MS);
        if (received_through >= r.probe_high) r.burst = std::min(r.burst * 2, limits_.pace_max_burst);
    }
    r.probe = 0;
    if (received_through >= r.limit || r.sent_at[received_through] < 0) {
        // All that may go is there, or the packet it lacks has not gone yet
        // (a pass under way brings it; after a first window, it goes now).
        start_pass(r, received_through, now_ms, true);
        return;
    }
    const int64_t again = r.resent_at[received_through];
    const int64_t went = std::max(r.sent_at[received_through], again);
    const bool lost = went <= covered;
    if (lost) back_off(r, received_through, now_ms);
    // It went after the probe this report answers, so it may be on its way
    // still (or the report is in fact the client's ask after the reply's
    // last packet): a pass under way goes on and brings news. When none
    // is, a round trip after the last packet went, that packet goes again
    // asking for the client's mark, which settles it (a client that has the
    // whole reply by then takes no notice).
    if (answer && went > r.probe_at) {
        if (r.due_at < 0) {
            const size_t last = r.limit - 1u;
            const int64_t last_went = std::max({went, r.sent_at[last], r.resent_at[last]});
            start_pass(r, static_cast<uint16_t>(last), last_went + r.round_trip, false);
            r.tail_probe = true;
        }
        return;
    }
    if (again >= 0 && now_ms - again < r.round_trip) {
        // Gone again within the round trip: it goes again a round trip
        // after it last went, and the rest after it, unless a report says
        // it arrived. A pass under way goes on till then, and goes on
        // regardless when the report may have crossed the packet.
        if (lost || r.due_at < 0) start_pass(r, received_through, again + r.round_trip, true);
        return;
    }
    start_pass(r, received_through, now_ms, true);
}

// A packet that went out is lost: the burst halves, down to its floor, once
// for the reports of one round trip.
void ArdpServer::back_off(CachedReply& r, uint16_t received_through, int64_t now_ms) {
    if (r.backed_off >= 0 && now_ms - r.backed_off < r.round_trip) return;
    r.backed_off = now_ms;
    const int before = r.burst;
    r.burst = std::max(r.burst / 2, limits_.pace_min_burst);
    if (r.burst == before) return;
    ++pace_backoffs_;
    log(who(r.peer, r.cid) + " lacks packet " + std::to_string(received_through + 1) + " of " +
        std::to_string(r.packets) + ": pace " + std::to_string(before) + " -> " + std::to_string(r.burst) +
        " packets per " + std::to_string(limits_.pace_gap_ms) + " ms");
}

void ArdpServer::send_some(uint64_t key, CachedReply& r, int64_t now_ms) {
    const uint32_t count = static_cast<uint32_t>(r.last - r.first) + 1;
    int budget = r.burst;
    r.sent = true;
    while (r.done < count && budget > 0) {
        const auto seq = static_cast<uint16_t>(faults_.reorder ? r.last - r.done : r.first + r.done);
        const size_t i = seq - 1u;
        // A packet goes out again at most once per round trip, however many
        // reports ask for it.
        const bool again = r.sent_at[i] >= 0;
        if (again && r.resent_at[i] >= 0 && now_ms - r.resent_at[i] < r.round_trip) {
            ++r.done;
            continue;
        }
        // The last packet of a burst with more to follow asks for the
        // client's mark, unless an earlier probe still awaits its answer.
        const bool probe = r.tail_probe || (budget == 1 && r.done + 1 < count &&
                                            (r.probe == 0 || now_ms - r.probe_at > SERVER_PROBE_ANSWER_MS));
        int64_t retry_at = 0;
        if (!send_reply_packet(r, seq, now_ms, &retry_at, probe)) {
            r.due_at = retry_at;
            due_.emplace(retry_at, key);
            return;
        }
        r.sent_high = std::max(r.sent_high, seq);
        if (probe) {
            r.probe = seq;
            r.probe_at = now_ms;
            r.probe_high = r.sent_high;
        }
        (again ? r.resent_at[i] : r.sent_at[i]) = now_ms;
        r.last_sent = now_ms;
        --budget;
        ++r.done;
    }
    if (r.done < count) {
        r.due_at = now_ms + limits_.pace_gap_ms;
        due_.emplace(r.due_at, key);
    } else {
        r.due_at = -1;
    }
}

void ArdpServer::erase_partial(std::map<uint64_t, Partial>::iterator it) {
    if (it == partials_.end()) return;
    partial_octets_ -= it->second.octets;
    partial_age_.erase(it->second.order);
    partials_.erase(it);
}

void ArdpServer::erase_reply(std::map<uint64_t, CachedReply>::iterator it) {
    if (it == replies_.end()) return;
    cache_octets_ -= it->second.octets;
    reply_age_.erase(it->second.order);
    replies_.erase(it);
}

void ArdpServer::on_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms,
                             in_addr to) {
    try {
        take_datagram(data, length, from, now_ms, to);
    } catch (const std::bad_alloc&) {
        log(who(from, 0) + " dropped a datagram: out of memory");  // that request ends, the server goes on
    }
}

void ArdpServer::take_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms,
                               in_addr to) {
    if (length <= 0 || length > SERVER_MAX_DATAGRAM) return;
    ArdpReceivedHeader h;
    if (!ardp_read_header(data, length, &h) || h.cid == 0 || h.length > length) return;
    const uint64_t key = key_of(from, h.cid);
    if (h.option == ARDP_OPT_ABORT && h.length >= 13) {
        if (auto p = partials_.find(key); p != partials_.end()) erase_partial(p);
        if (auto r = replies_.find(key); r != replies_.end()) erase_reply(r);
        answering_.erase(key);  // its answer is dropped when it comes
        if (on_abort) on_abort(from, h.cid);
        return;
    }
    // Any other datagram about a reply that has gone out shows that its
    // client receives what is sent to it.
    const auto cached = replies_.find(key);
    if (cached != replies_.end()) heard_from(cached->second, now_ms);
    if (h.seq == 0) {  // a status packet: re-send what the client lacks
        if (cached != replies_.end() && cached->second.sent) reported(cached->second, h.received_through, now_ms);
        return;
    }
    const uint16_t total = h.total == 0 ? 1 : h.total;
    std::string piece(reinterpret_cast<const char*>(data) + h.length, static_cast<size_t>(length - h.length));
    if (cached != replies_.end()) {
        CachedReply& r = cached->second;
        const bool same = total == r.request_total &&
                          (r.request.empty() || (h.seq <= r.request.size() && r.request[h.seq - 1] == piece));
        if (same) {  // a retransmitted request
            if (h.seq == 1 && r.sent) reported(r, h.received_through, now_ms);
            return;
        }
        erase_reply(cached);  // a new request under the same id
    }
    if (answering_.count(key) != 0) return;  // its answer is on the way
    if (total > SERVER_MAX_REQUEST_PACKETS) {
        log(who(from, h.cid) + " refused a request of " + std::to_string(total) + " packets");
        file_reply(key, ServedRequest{from, h.cid, {}, to, static_cast<size_t>(length)}, total, {},
                   "ERROR request too large: " + std::to_string(total) + " packets, this server accepts at most " +
                       std::to_string(SERVER_MAX_REQUEST_PACKETS) + " packets (" +
                       std::to_string(SERVER_MAX_REQUEST_PACKETS * SERVER_PACKET_TEXT) + " octets of request text)\n",
                   now_ms, false);
        return;
    }
    if (h.seq > total) return;
    auto p = partials_.find(key);
    if (p != partials_.end() && (p->second.total != total || p->second.have[h.seq - 1])) return;
    const size_t cost = piece_cost(piece.size()) + (p == partials_.end() ? kEntryCost + total * sizeof(std::string) : 0);
    // Room for it: the oldest partial requests go first.
    while (partial_octets_ + cost > limits_.partial_octets && !partial_age_.empty() &&
           partial_age_.begin()->second != key)
        if (auto oldest = partials_.find(partial_age_.begin()->second); oldest != partials_.end()) erase_partial(oldest);
        else partial_age_.erase(partial_age_.begin());
    if (partial_octets_ + cost > limits_.partial_octets) return;
    if (p == partials_.end()) {
        Partial fresh;
        fresh.total = total;
        fresh.pieces.resize(total);
        fresh.have.resize(total, false);
        fresh.started = now_ms;
        fresh.order = next_order_++;
        p = partials_.emplace(key, std::move(fresh)).first;
        try {
            partial_age_.emplace(p->second.order, key);
        } catch (const std::bad_alloc&) {
            partials_.erase(p);
            throw;
        }
    }
    Partial& part = p->second;
    part.have[h.seq - 1] = true;
    part.pieces[h.seq - 1] = std::move(piece);
    part.octets += cost;
    part.wire_octets += static_cast<size_t>(length);
    partial_octets_ += cost;
    ++part.count;
    if (part.count < part.total) return;
    std::vector<std::string> pieces = std::move(part.pieces);
    const size_t wire_octets = part.wire_octets;
    erase_partial(p);
    complete(key, ServedRequest{from, h.cid, {}, to, wire_octets}, total, std::move(pieces), now_ms);
}

void ArdpServer::complete(uint64_t key, const ServedRequest& from, uint16_t total, std::vector<std::string> pieces,
                          int64_t now_ms) {
    const sockaddr_in& peer = from.peer;
    int wait = 0;
    if (over_budget(peer, now_ms, &wait)) {  // one short note, not the answer and not silence
        send_header_only(peer, from.local, from.cid, wait, -1, nullptr, 0, now_ms, false);
        return;
    }
    if (faults_.refuse) {
        send_header_only(peer, from.local, from.cid, 0, ARDP_OPT_REFUSED, nullptr, 0, now_ms);
        return;
    }
    if (faults_.redirect) {
        unsigned char args[6];
        std::memcpy(args, &faults_.redirect_to.sin_addr.s_addr, 4);
        std::memcpy(args + 4, &faults_.redirect_to.sin_port, 2);
        send_header_only(peer, from.local, from.cid, 0, ARDP_OPT_REDIRECT, args, 6, now_ms);
        return;
    }
    ServedRequest request = from;
    request.text = joined(pieces);
    if (threaded_) {
        if (answering_.size() >= SERVER_MAX_WAITING) {  // the client asks again later
            log(who(peer, from.cid) + " dropped: " + std::to_string(answering_.size()) + " requests wait for answers");
            return;
        }
        answering_[key] = pieces;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(Job{key, std::move(request), total, std::move(pieces), {}, false});
        }
        work_ready_.notify_one();
        return;
    }
    Job job{key, std::move(request), total, std::move(pieces), {}, false};
    answer(job);
    file_answer(job, now_ms);
}

// Making the answer may fail: the request then gets an error, and the
// server goes on.
void ArdpServer::answer(Job& job) {
    try {
        job.reply = answer_(job.request);
        return;
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
        try {
            job.reply = std::string("ERROR the server could not answer this request: ") + e.what() + "\n";
            for (size_t i = 0; i + 1 < job.reply.size(); ++i)
                if (job.reply[i] == '\n' || job.reply[i] == '\r') job.reply[i] = ' ';
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    job.reply.clear();
    job.reply.shrink_to_fit();
    job.failed = true;
}

// Files what answer made of a job: its reply, or the error of one that failed.
void ArdpServer::file_answer(Job& job, int64_t now_ms) {
    if (job.failed) {
        log(who(job.request.peer, job.request.cid) + " answer failed: out of memory");
        job.reply = kOutOfMemory;
    }
    file_reply(job.key, job.request, job.request_total, std::move(job.pieces), std::move(job.reply), now_ms, true);
}

void ArdpServer::worker() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        answer(job);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(std::move(job));
        }
        const uint64_t one = 1;
        if (write(wake_fd_, &one, sizeof one) < 0) {
            // The counter is already non-zero; the owner wakes anyway.
        }
    }
}

void ArdpServer::collect(int64_t now_ms) {
    if (!threaded_) return;
    uint64_t count = 0;
    if (read(wake_fd_, &count, sizeof count) < 0) {
        // Nothing was signalled; look anyway.
    }
    std::deque<Job> ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready.swap(done_);
    }
    for (Job& job : ready) {
        auto it = answering_.find(job.key);
        if (it == answering_.end() || it->second != job.pieces) continue;  // aborted, or another request now
        answering_.erase(it);
        try {
            file_answer(job, now_ms);
        } catch (const std::bad_alloc&) {
            try {
                log(who(job.request.peer, job.request.cid) + " reply dropped: out of memory");
            } catch (const std::bad_alloc&) {
            }
        }
    }
}

void ArdpServer::file_reply(uint64_t key, const ServedRequest& from, uint16_t request_total,
                            std::vector<std::string> pieces, std::string text, int64_t now_ms, bool notes) {
    const sockaddr_in& peer = from.peer;
    const uint16_t cid = from.cid;
    if (text.size() > limits_.max_reply_octets) {
        log(who(peer, cid) + " reply of " + std::to_string(text.size()) + " octets is too large");
        text = "ERROR reply too large: " + std::to_string(text.size()) + " octets, this server sends at most " +
               std::to_string(limits_.max_reply_octets) + "; narrow the request\n";
    }
    text.shrink_to_fit();
    CachedReply r;
    r.peer = peer;
    r.cid = cid;
    r.request_total = request_total;
    r.request = std::move(pieces);
    r.packets = static_cast<uint16_t>(text.empty() ? 1 : (text.size() + SERVER_PACKET_TEXT - 1) / SERVER_PACKET_TEXT);
    r.text = std::move(text);
    r.local = from.local;
    r.limit = r.packets;
    r.burst = limits_.pace_burst;
    if (!trusted(peer.sin_addr) && !has_answered(peer.sin_addr, now_ms)) {
        // Before the address has answered: one packet, or as many as fit in
        // the request's octets times the factor.
        const size_t window = from.wire_octets * static_cast<size_t>(limits_.first_window_factor);
        size_t octets = 0;
        uint16_t fit = 0;
        while (fit < r.packets) {
            const size_t at = static_cast<size_t>(fit) * SERVER_PACKET_TEXT;
            octets += 12 + std::min<size_t>(SERVER_PACKET_TEXT, r.text.size() - std::min(at, r.text.size()));
            if (octets > window) break;
            ++fit;
        }
        r.limit = std::max<uint16_t>(1, fit);
    }
    r.sent_at.assign(r.packets, -1);
    r.resent_at.assign(r.packets, -1);
    // Kept for its time from when it goes out, however late that is.
    const int64_t due = now_ms + (notes ? std::max(0, faults_.delay_ms) : 0);
    r.ready = due;
    r.order = next_order_++;
    r.octets = kEntryCost + r.text.capacity() + 2 * r.sent_at.capacity() * sizeof(int64_t);
    for (const auto& piece : r.request) r.octets += piece_cost(piece.size());
    // Room for it: the oldest replies go first.
    while (cache_octets_ + r.octets > limits_.cache_octets && !reply_age_.empty())
        if (auto oldest = replies_.find(reply_age_.begin()->second); oldest != replies_.end()) erase_reply(oldest);
        else reply_age_.erase(reply_age_.begin());
    if (auto old = replies_.find(key); old != replies_.end()) erase_reply(old);
    const uint64_t order = r.order;
    const size_t octets = r.octets;
    const auto filed = replies_.emplace(key, std::move(r)).first;
    try {
        reply_age_.emplace(order, key);
    } catch (const std::bad_alloc&) {
        replies_.erase(filed);
        throw;
    }
    cache_octets_ += octets;
    CachedReply& stored = filed->second;
    if (notes && faults_.wait_seconds >= 0) send_header_only(peer, from.local, cid, faults_.wait_seconds, -1, nullptr, 0, now_ms);
    if (notes && faults_.queue_position >= 0) {
        unsigned char args[7];
        args[0] = 3;
        ardp_put16(args + 1, static_cast<uint16_t>(faults_.queue_position));
        const auto secs = static_cast<uint32_t>(faults_.queue_seconds);
        args[3] = static_cast<unsigned char>(secs >> 24);
        args[4] = static_cast<unsigned char>(secs >> 16);
        args[5] = static_cast<unsigned char>(secs >> 8);
        args[6] = static_cast<unsigned char>(secs);
        send_header_only(peer, from.local, cid, 0, ARDP_OPT_QUEUE, args, 7, now_ms);
    }
    start_pass(stored, 0, due, false);
}

int64_t ArdpServer::run_due(int64_t now_ms) {
    while (!due_.empty() && due_.begin()->first <= now_ms) {
        const int64_t at = due_.begin()->first;
        const uint64_t key = due_.begin()->second;
        due_.erase(due_.begin());
        auto it = replies_.find(key);
        if (it == replies_.end() || it->second.due_at != at) continue;
        try {
            send_some(key, it->second, now_ms);
        } catch (const std::bad_alloc&) {
            it->second.due_at = -1;  // the pass stops here; the client asks again
        }
    }
    return due_.empty() ? -1 : due_.begin()->first;
}

void ArdpServer::expire(int64_t now_ms) {
    size_t partials = 0, replies = 0;
    for (auto it = partials_.begin(); it != partials_.end();) {
        auto next = std::next(it);
        if (now_ms - it->second.started > limits_.keep_ms) {
            erase_partial(it);
            ++partials;
        }
        it = next;
    }
    // A reply is kept for its time from when it was ready, and never while a
    // pass is still sending it.
    for (auto it = replies_.begin(); it != replies_.end();) {
        auto next = std::next(it);
        if (now_ms - it->second.ready > limits_.keep_ms && it->second.due_at < 0) {
            erase_reply(it);
            ++replies;
        }
        it = next;
    }
    const double burst = static_cast<double>(limits_.peer_octets_burst);
    const double rate = static_cast<double>(limits_.peer_octets_per_second);
    for (auto b = buckets_.begin(); b != buckets_.end();)
        b = b->second.tokens + static_cast<double>(now_ms - b->second.at) * rate / 1000.0 >= burst ? buckets_.erase(b)
                                                                                                : std::next(b);
    // Addresses are remembered in the order they last answered.
    while (!answered_age_.empty()) {
        const auto it = answered_.find(answered_age_.begin()->second);
        if (it != answered_.end() && now_ms - it->second.at < limits_.answered_ms) break;
        if (it != answered_.end()) answered_.erase(it);
        answered_age_.erase(answered_age_.begin());
    }
    if (partials + replies == 0) return;
    malloc_trim(0);  // what expired goes back to the system
    log("expired " + std::to_string(partials) + " partial requests and " + std::to_string(replies) +
        " replies; holding " + std::to_string(partial_octets_ + cache_octets_) + " octets");
}
