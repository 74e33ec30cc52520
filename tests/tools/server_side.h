// The server's ARDP layer on a loopback socket, driven by hand with the
// clock the test gives it, and the packets its tests send.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/udp_peer.h"
#include "tools/server/ardp_server.h"

// Test harness that owns a loopback UDP socket and the ArdpServer reading it. Its handler records
// each request text in seen and answers with reply_size 'x' octets. The test supplies every clock
// value through pump, run_due and expire.
struct ServerSide {
    int fd;
    sockaddr_in addr{};
    std::vector<std::string> seen;
    ArdpServer* server = nullptr;
    // The handler reads this field on every request, so a test may change it after construction.
    // In these tests reply packets carry 1250 octets of text, so 3000 splits as 1250, 1250 and
    // 500.
    size_t reply_size = 3000;  // three packets
    std::vector<std::string> logged;
    // Both lambdas capture this, which is why copying is deleted below: a copy would leave the
    // server calling back into the original object.
    explicit ServerSide(FaultOptions faults = {}, ServerLimits limits = {}) {
        fd = loopback_socket(&addr);
        server = new ArdpServer(fd, [this](const ServedRequest& r) {
            seen.push_back(r.text);
            return std::string(reply_size, 'x');
        }, faults, limits);
        server->on_log = [this](const std::string& line) { logged.push_back(line); };
    }
    ServerSide(const ServerSide&) = delete;
    ServerSide& operator=(const ServerSide&) = delete;
    // Each logged line counts at most once, however often the fragment occurs in it.
    size_t logged_count(const std::string& fragment) const {
        size_t n = 0;
        for (const auto& l : logged) n += l.find(fragment) != std::string::npos;
        return n;
    }
    bool logged_with(const std::string& fragment) const { return logged_count(fragment) > 0; }
    // The server is deleted before the descriptor it was given is closed.
    ~ServerSide() {
        delete server;
        close(fd);
    }
    // Hands every waiting datagram to the server at time now, then sends
    // what is due.
    void pump(int64_t now = 0) {
        // receive returns true while it took a datagram, so the loop drains the socket first.
        // Everything the client sent before pump is handled at the same now before anything due is
        // sent.
        while (server->receive(now)) {
        }
        server->run_due(now);
    }
};

// A request packet uses the reply header layout. Only the connection id goes through htons here;
// seq, total and received are passed to reply_packet as given.
inline Bytes request_packet(uint16_t cid, uint16_t seq, uint16_t total, const std::string& text,
                            uint16_t received = 0) {
    ReplyHeader h{htons(cid), seq, total, received};
    return reply_packet(h, text);
}

// A nine-octet, header-only packet whose first octet is 9. The connection id sits in octets 1-2
// and the received-through mark in octets 7-8, high octet first. For example, cid 300 becomes
// 0x01, 0x2C.
inline Bytes status_packet(uint16_t cid, uint16_t received_through) {
    return Bytes{9, static_cast<unsigned char>(cid >> 8), static_cast<unsigned char>(cid), 0, 0, 0, 0,
                 static_cast<unsigned char>(received_through >> 8), static_cast<unsigned char>(received_through)};
}

// Field 3 is read as the packet number throughout these tests. Order and repeats are kept so that
// reordering and duplicates show.
inline std::vector<int> seqs(const std::vector<Datagram>& ds) {
    std::vector<int> out;
    for (const auto& d : ds) out.push_back(d.field(3));
    return out;
}

// Both ends are inclusive; from greater than to gives an empty vector.
inline std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
}
