// The server side of ARDP: requests reassembled by peer and connection id,
// replies cut into packets, re-sent on the client's status packet or a
// retransmitted request, dropped on an abort, and the fault options that
// tests use to make the network misbehave.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

struct FaultOptions {
    int drop_percent = 0;
    int duplicate_percent = 0;
    bool reorder = false;
    int wait_seconds = -1;    // announce a wait before answering
    int queue_position = -1;  // queue note before the reply
    int queue_seconds = 0;
    bool ack = false;         // ask for acknowledgement of the final packet
    bool refuse = false;
    bool redirect = false;
    sockaddr_in redirect_to{};
    int delay_ms = 0;
    uint32_t seed = 1;
};

constexpr int SERVER_MAX_REQUEST_PACKETS = 64;
constexpr size_t SERVER_MAX_PARTIAL = 4096;       // requests being reassembled
constexpr size_t SERVER_MAX_CACHED = 1024;        // replies kept for re-sending
constexpr int64_t SERVER_KEEP_MS = 120000;        // how long either is kept

struct ServedRequest {
    sockaddr_in peer;
    uint16_t cid;  // network order
    std::string text;
};

class ArdpServer {
public:
    // answer(request) gives the reply text.
    ArdpServer(int fd, std::function<std::string(const ServedRequest&)> answer,
               FaultOptions faults);

    void on_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms);
    // Sends what is due; returns the time of the next due action, or -1.
    int64_t run_due(int64_t now_ms);
    void expire(int64_t now_ms);

    // Told of every abort packet that ends a request.
    std::function<void(const sockaddr_in& peer, uint16_t cid)> on_abort;

    size_t cached() const { return replies_.size(); }
    size_t partial() const { return partials_.size(); }

private:
    struct Partial {
        uint16_t total = 0;
        std::vector<std::string> pieces;
        std::vector<bool> have;
        int count = 0;
        int64_t started = 0;
    };
    struct CachedReply {
        std::vector<std::vector<unsigned char>> packets;
        bool sent = false;
        int64_t created = 0;
    };

    static uint64_t key_of(const sockaddr_in& peer, uint16_t cid);
    void complete(uint64_t key, const sockaddr_in& peer, uint16_t cid, uint16_t total, const std::string& text,
                  int64_t now_ms);
    void send_packets(uint64_t key, const sockaddr_in& to, uint16_t above);
    void send_header_only(const sockaddr_in& to, uint16_t cid, int wait, int option, const unsigned char* args,
                          int args_length);
    void send_raw(const std::vector<unsigned char>& bytes, const sockaddr_in& to);
    bool chance(int percent);

    int fd_;
    std::function<std::string(const ServedRequest&)> answer_;
    FaultOptions faults_;
    std::mt19937 rng_;
    std::map<uint64_t, Partial> partials_;
    std::map<uint64_t, CachedReply> replies_;
    std::map<uint64_t, sockaddr_in> peers_;
    std::multimap<int64_t, uint64_t> due_;
};
