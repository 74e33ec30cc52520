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

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    size_t n = 0;
    for (const auto& p : pieces) n += p.size();
    text.reserve(n);
    for (const auto& p : pieces) text += p;
    return text;
}

}  // namespace

ArdpServer::ArdpServer(int fd, Answer answer, FaultOptions faults, ServerLimits limits, bool threaded)
    : fd_(fd), answer_(std::move(answer)), faults_(faults), limits_(limits), rng_(faults.seed), threaded_(threaded) {
    if (limits_.pace_burst < 1) limits_.pace_burst = 1;
    if (limits_.peer_octets_per_second < 1) limits_.peer_octets_per_second = 1;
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

// The token bucket of one address: full at first, refilled at the rate,
// never above the burst. False (with the time it will allow it) when the
// octets must wait.
bool ArdpServer::allow(const sockaddr_in& to, size_t octets, int64_t now_ms, int64_t* retry_at) {
    const double burst = static_cast<double>(limits_.peer_octets_burst);
    const double rate = static_cast<double>(limits_.peer_octets_per_second);
    auto it = buckets_.find(to.sin_addr.s_addr);
    if (it == buckets_.end()) {
        if (buckets_.size() >= SERVER_MAX_PEERS) {
            for (auto b = buckets_.begin(); b != buckets_.end();)  // a refilled bucket is as good as none
                b = b->second.tokens + static_cast<double>(now_ms - b->second.at) * rate / 1000.0 >= burst
                        ? buckets_.erase(b)
                        : std::next(b);
            if (buckets_.size() >= SERVER_MAX_PEERS) buckets_.erase(buckets_.begin());
        }
        it = buckets_.emplace(to.sin_addr.s_addr, Bucket{burst, now_ms, false}).first;
    }
    Bucket& b = it->second;
    if (now_ms > b.at) {
        b.tokens = std::min(burst, b.tokens + static_cast<double>(now_ms - b.at) * rate / 1000.0);
        b.at = now_ms;
    }
    if (b.tokens >= burst) b.throttled = false;
    const auto need = static_cast<double>(octets);
    if (b.tokens >= need) {
        b.tokens -= need;
        return true;
    }
    if (!b.throttled) {
        b.throttled = true;
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &to.sin_addr, text, sizeof text);
        log(std::string("throttled ") + text + ": more than " + std::to_string(limits_.peer_octets_burst) +
            " octets at once or " + std::to_string(limits_.peer_octets_per_second) + " per second");
    }
    *retry_at = now_ms + std::max<int64_t>(1, static_cast<int64_t>(std::ceil((need - b.tokens) * 1000.0 / rate)));
    return false;
}

void ArdpServer::send_header_only(const sockaddr_in& to, uint16_t cid, int wait, int option, const unsigned char* args,
                                  int args_length, int64_t now_ms) {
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
    if (!allow(to, static_cast<size_t>(n), now_ms, &later)) return;
    sendto(fd_, bytes, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    octets_sent_ += static_cast<uint64_t>(n);
}

bool ArdpServer::send_reply_packet(const CachedReply& r, uint16_t seq, int64_t now_ms, int64_t* retry_at) {
    ArdpServerHeader hdr;
    hdr.cid = r.cid;
    hdr.seq = seq;
    hdr.total = r.packets;
    hdr.received_through = r.request_total;
    if (faults_.ack && seq == r.packets) hdr.flags = ARDP_FLAG_ACK_REQUESTED;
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
    msghdr m{};
    sockaddr_in to = r.peer;
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = parts;
    m.msg_iovlen = 2;
    const int times = chance(faults_.duplicate_percent) ? 2 : 1;
    for (int i = 0; i < times; ++i) {
        sendmsg(fd_, &m, MSG_NOSIGNAL);
        octets_sent_ += static_cast<uint64_t>(head_length) + n;
    }
    return true;
}

void ArdpServer::start_pass(CachedReply& r, uint16_t received_through, int64_t now_ms, bool resend) {
    if (received_through >= r.packets) {  // the client has it all
        r.due_at = -1;
        return;
    }
    const auto first = static_cast<uint16_t>(received_through + 1);
    if (resend && r.due_at >= 0 && r.done <= static_cast<uint32_t>(r.last - r.first)) {
        // A pass is under way: when it has yet to send the packet the client
        // lacks, it answers this report already.
        const bool coming = faults_.reorder ? first >= r.first && first <= r.last - r.done : first >= r.first + r.done;
        if (coming) return;
    }
    if (resend) {
        // A client that reports the same mark again did not get the packet
        // after it: that one goes out in more copies.
        r.copies_of_first = r.last_mark == received_through ? std::min(r.copies_of_first + 1, 1 + SERVER_STALL_COPIES) : 1;
        r.last_mark = received_through;
        log(who(r.peer, r.cid) + " resends packets " + std::to_string(first) + "-" + std::to_string(r.packets) +
            " of " + std::to_string(r.packets));
    }
    r.first = first;
    r.last = r.packets;
    r.done = 0;
    r.due_at = now_ms;
    due_.emplace(now_ms, key_of(r.peer, r.cid));
}

void ArdpServer::send_some(uint64_t key, CachedReply& r, int64_t now_ms) {
    const uint32_t count = static_cast<uint32_t>(r.last - r.first) + 1;
    int budget = limits_.pace_burst;
    r.sent = true;
    while (r.done < count && budget > 0) {
        const auto seq = static_cast<uint16_t>(faults_.reorder ? r.last - r.done : r.first + r.done);
        const int copies = seq == r.first ? r.copies_of_first : 1;
        for (int c = 0; c < copies; ++c, --budget) {
            int64_t retry_at = 0;
            if (!send_reply_packet(r, seq, now_ms, &retry_at)) {
                r.due_at = retry_at;
                due_.emplace(retry_at, key);
                return;
            }
        }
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

void ArdpServer::on_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms) {
    try {
        take_datagram(data, length, from, now_ms);
    } catch (const std::bad_alloc&) {
        log(who(from, 0) + " dropped a datagram: out of memory");  // that request ends, the server goes on
    }
}

void ArdpServer::take_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms) {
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
    if (h.seq == 0) {  // a status packet: re-send what the client lacks
        auto it = replies_.find(key);
        if (it != replies_.end() && it->second.sent) start_pass(it->second, h.received_through, now_ms, true);
        return;
    }
    const uint16_t total = h.total == 0 ? 1 : h.total;
    std::string piece(reinterpret_cast<const char*>(data) + h.length, static_cast<size_t>(length - h.length));
    if (auto cached = replies_.find(key); cached != replies_.end()) {
        CachedReply& r = cached->second;
        const bool same = total == r.request_total &&
                          (r.request.empty() || (h.seq <= r.request.size() && r.request[h.seq - 1] == piece));
        if (same) {  // a retransmitted request
            if (h.seq == 1 && r.sent) start_pass(r, h.received_through, now_ms, true);
            return;
        }
        erase_reply(cached);  // a new request under the same id
    }
    if (answering_.count(key) != 0) return;  // its answer is on the way
    if (total > SERVER_MAX_REQUEST_PACKETS) {
        log(who(from, h.cid) + " refused a request of " + std::to_string(total) + " packets");
        file_reply(key, from, h.cid, total, {},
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
    partial_octets_ += cost;
    ++part.count;
    if (part.count < part.total) return;
    std::vector<std::string> pieces = std::move(part.pieces);
    erase_partial(p);
    complete(key, from, h.cid, total, std::move(pieces), now_ms);
}

void ArdpServer::complete(uint64_t key, const sockaddr_in& peer, uint16_t cid, uint16_t total,
                          std::vector<std::string> pieces, int64_t now_ms) {
    if (faults_.refuse) {
        send_header_only(peer, cid, 0, ARDP_OPT_REFUSED, nullptr, 0, now_ms);
        return;
    }
    if (faults_.redirect) {
        unsigned char args[6];
        std::memcpy(args, &faults_.redirect_to.sin_addr.s_addr, 4);
        std::memcpy(args + 4, &faults_.redirect_to.sin_port, 2);
        send_header_only(peer, cid, 0, ARDP_OPT_REDIRECT, args, 6, now_ms);
        return;
    }
    ServedRequest request{peer, cid, joined(pieces)};
    if (threaded_) {
        if (answering_.size() >= SERVER_MAX_WAITING) {  // the client asks again later
            log(who(peer, cid) + " dropped: " + std::to_string(answering_.size()) + " requests wait for answers");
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
    file_reply(job.key, job.request.peer, job.request.cid, job.request_total, std::move(job.pieces),
               std::move(job.reply), now_ms, true);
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

void ArdpServer::file_reply(uint64_t key, const sockaddr_in& peer, uint16_t cid, uint16_t request_total,
                            std::vector<std::string> pieces, std::string text, int64_t now_ms, bool notes) {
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
    // Kept for its time from when it goes out, however late that is.
    const int64_t due = now_ms + (notes ? std::max(0, faults_.delay_ms) : 0);
    r.ready = due;
    r.order = next_order_++;
    r.octets = kEntryCost + r.text.capacity();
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
    if (notes && faults_.wait_seconds >= 0) send_header_only(peer, cid, faults_.wait_seconds, -1, nullptr, 0, now_ms);
    if (notes && faults_.queue_position >= 0) {
        unsigned char args[7];
        args[0] = 3;
        ardp_put16(args + 1, static_cast<uint16_t>(faults_.queue_position));
        const auto secs = static_cast<uint32_t>(faults_.queue_seconds);
        args[3] = static_cast<unsigned char>(secs >> 24);
        args[4] = static_cast<unsigned char>(secs >> 16);
        args[5] = static_cast<unsigned char>(secs >> 8);
        args[6] = static_cast<unsigned char>(secs);
        send_header_only(peer, cid, 0, ARDP_OPT_QUEUE, args, 7, now_ms);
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
    if (partials + replies == 0) return;
    malloc_trim(0);  // what expired goes back to the system
    log("expired " + std::to_string(partials) + " partial requests and " + std::to_string(replies) +
        " replies; holding " + std::to_string(partial_octets_ + cache_octets_) + " octets");
}
