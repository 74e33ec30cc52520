#include "tools/server/ardp_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "transport/ardp.h"
#include "transport/ardp_header.h"

ArdpServer::ArdpServer(int fd, std::function<std::string(const ServedRequest&)> answer,
                       FaultOptions faults)
    : fd_(fd), answer_(std::move(answer)), faults_(faults), rng_(faults.seed) {}

uint64_t ArdpServer::key_of(const sockaddr_in& peer, uint16_t cid) {
    return (static_cast<uint64_t>(peer.sin_addr.s_addr) << 32) | (static_cast<uint64_t>(peer.sin_port) << 16) | cid;
}

bool ArdpServer::chance(int percent) {
    if (percent <= 0) return false;
    return static_cast<int>(rng_() % 100) < percent;
}

void ArdpServer::send_raw(const std::vector<unsigned char>& bytes, const sockaddr_in& to) {
    sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void ArdpServer::send_header_only(const sockaddr_in& to, uint16_t cid, int wait, int option, const unsigned char* args,
                                  int args_length) {
    ArdpServerHeader h;
    h.cid = cid;
    h.seq = 0;
    h.total = 0;
    h.received_through = 0;
    h.wait = wait;
    h.option = option;
    h.option_args = args;
    h.option_args_length = args_length;
    std::vector<unsigned char> bytes(ARDP_HDR_MAX);
    bytes.resize(static_cast<size_t>(ardp_write_server_header(bytes.data(), h)));
    send_raw(bytes, to);
}

void ArdpServer::send_packets(uint64_t key, const sockaddr_in& to, uint16_t above) {
    auto it = replies_.find(key);
    if (it == replies_.end()) return;
    const auto& packets = it->second.packets;
    std::vector<size_t> order;
    for (size_t i = above; i < packets.size(); ++i) order.push_back(i);
    if (faults_.reorder) std::reverse(order.begin(), order.end());
    for (size_t i : order) {
        if (chance(faults_.drop_percent)) continue;
        send_raw(packets[i], to);
        if (chance(faults_.duplicate_percent)) send_raw(packets[i], to);
    }
    it->second.sent = true;
}

void ArdpServer::on_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms) {
    ArdpReceivedHeader h;
    if (!ardp_read_header(data, length, &h) || h.cid == 0) return;
    const uint64_t key = key_of(from, h.cid);
    if (h.option == ARDP_OPT_ABORT && h.length >= 13) {
        partials_.erase(key);
        replies_.erase(key);
        if (on_abort) on_abort(from, h.cid);
        return;
    }
    if (h.seq == 0) {  // a status packet: re-send what the client lacks
        auto it = replies_.find(key);
        if (it != replies_.end() && it->second.sent) send_packets(key, from, h.received_through);
        return;
    }
    auto cached = replies_.find(key);
    if (cached != replies_.end()) {  // a retransmitted request
        if (cached->second.sent) send_packets(key, from, h.received_through);
        return;
    }
    const uint16_t total = h.total == 0 ? 1 : h.total;
    if (total > SERVER_MAX_REQUEST_PACKETS || h.seq > total) return;
    auto p = partials_.find(key);
    if (p == partials_.end()) {
        if (partials_.size() >= SERVER_MAX_PARTIAL) {  // make room: the oldest goes
            auto oldest = std::min_element(partials_.begin(), partials_.end(), [](const auto& a, const auto& b) {
                return a.second.started < b.second.started;
            });
            partials_.erase(oldest);
        }
        Partial fresh;
        fresh.total = total;
        fresh.pieces.resize(total);
        fresh.have.resize(total, false);
        fresh.started = now_ms;
        p = partials_.emplace(key, std::move(fresh)).first;
    }
    Partial& part = p->second;
    if (part.total != total) return;
    const size_t index = static_cast<size_t>(h.seq - 1);
    if (!part.have[index]) {
        part.have[index] = true;
        part.pieces[index].assign(reinterpret_cast<const char*>(data) + h.length,
                                  static_cast<size_t>(length - h.length));
        ++part.count;
    }
    if (part.count < part.total) return;
    std::string text;
    for (const auto& piece : part.pieces) text += piece;
    partials_.erase(p);
    complete(key, from, h.cid, total, text, now_ms);
}

void ArdpServer::complete(uint64_t key, const sockaddr_in& peer, uint16_t cid, uint16_t total,
                          const std::string& text, int64_t now_ms) {
    if (faults_.refuse) {
        send_header_only(peer, cid, 0, ARDP_OPT_REFUSED, nullptr, 0);
        return;
    }
    if (faults_.redirect) {
        unsigned char args[6];
        std::memcpy(args, &faults_.redirect_to.sin_addr.s_addr, 4);
        std::memcpy(args + 4, &faults_.redirect_to.sin_port, 2);
        send_header_only(peer, cid, 0, ARDP_OPT_REDIRECT, args, 6);
        return;
    }
    const std::string reply = answer_(ServedRequest{peer, cid, text});
    if (replies_.size() >= SERVER_MAX_CACHED) {
        auto oldest = std::min_element(replies_.begin(), replies_.end(), [](const auto& a, const auto& b) {
            return a.second.created < b.second.created;
        });
        replies_.erase(oldest);
    }
    CachedReply c;
    c.created = now_ms;
    const size_t count = reply.empty() ? 1 : (reply.size() + PACKET_MAX_TEXT - 1) / PACKET_MAX_TEXT;
    const size_t packets = std::min<size_t>(count, 65535);
    for (size_t i = 0; i < packets; ++i) {
        ArdpServerHeader hdr;
        hdr.cid = cid;
        hdr.seq = static_cast<uint16_t>(i + 1);
        hdr.total = static_cast<uint16_t>(packets);
        hdr.received_through = total;
        if (faults_.ack && i + 1 == packets) hdr.flags = ARDP_FLAG_ACK_REQUESTED;
        std::vector<unsigned char> bytes(ARDP_HDR_MAX);
        bytes.resize(static_cast<size_t>(ardp_write_server_header(bytes.data(), hdr)));
        const size_t from = i * PACKET_MAX_TEXT;
        if (from < reply.size()) {
            const size_t n = std::min<size_t>(PACKET_MAX_TEXT, reply.size() - from);
            bytes.insert(bytes.end(), reply.begin() + static_cast<long>(from), reply.begin() + static_cast<long>(from + n));
        }
        c.packets.push_back(std::move(bytes));
    }
    replies_[key] = std::move(c);
    peers_[key] = peer;
    if (faults_.wait_seconds >= 0) send_header_only(peer, cid, faults_.wait_seconds, -1, nullptr, 0);
    if (faults_.queue_position >= 0) {
        unsigned char args[7];
        args[0] = 3;
        ardp_put16(args + 1, static_cast<uint16_t>(faults_.queue_position));
        const auto secs = static_cast<uint32_t>(faults_.queue_seconds);
        args[3] = static_cast<unsigned char>(secs >> 24);
        args[4] = static_cast<unsigned char>(secs >> 16);
        args[5] = static_cast<unsigned char>(secs >> 8);
        args[6] = static_cast<unsigned char>(secs);
        send_header_only(peer, cid, 0, ARDP_OPT_QUEUE, args, 7);
    }
    due_.emplace(now_ms + std::max(0, faults_.delay_ms), key);
}

int64_t ArdpServer::run_due(int64_t now_ms) {
    while (!due_.empty() && due_.begin()->first <= now_ms) {
        const uint64_t key = due_.begin()->second;
        due_.erase(due_.begin());
        auto peer = peers_.find(key);
        if (peer != peers_.end() && replies_.count(key) != 0) send_packets(key, peer->second, 0);
    }
    return due_.empty() ? -1 : due_.begin()->first;
}

void ArdpServer::expire(int64_t now_ms) {
    for (auto it = partials_.begin(); it != partials_.end();)
        it = now_ms - it->second.started > SERVER_KEEP_MS ? partials_.erase(it) : std::next(it);
    for (auto it = replies_.begin(); it != replies_.end();) {
        if (now_ms - it->second.created > SERVER_KEEP_MS) {
            peers_.erase(it->first);
            it = replies_.erase(it);
        } else {
            ++it;
        }
    }
}
