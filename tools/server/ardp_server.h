// The server side of ARDP: requests reassembled by peer and connection id,
// replies cut into packets and paced out, re-sent from the client's
// received-through mark on its status packet or a retransmitted request,
// dropped on an abort, and the fault options that tests use to make the
// network misbehave. State held for strangers is bounded in octets, and the
// octets that go to one address are bounded by a token bucket.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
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

constexpr int SERVER_MAX_REQUEST_PACKETS = 64;      // a longer request is refused with an error
constexpr int SERVER_MAX_DATAGRAM = 1533;           // larger datagrams are no request packets
constexpr int SERVER_PACKET_TEXT = 1250;            // reply text per packet
constexpr size_t SERVER_PARTIAL_OCTETS = 4u << 20;  // requests being reassembled, all together
constexpr size_t SERVER_CACHE_OCTETS = 48u << 20;   // replies kept for re-sending, all together
constexpr size_t SERVER_MAX_REPLY_OCTETS = 32u << 20;  // a longer reply becomes an error
constexpr int64_t SERVER_KEEP_MS = 120000;          // how long either is kept
constexpr int SERVER_PACE_BURST = 32;               // reply packets sent back to back...
constexpr int SERVER_PACE_GAP_MS = 2;               // ...then a pause this long
constexpr size_t SERVER_PEER_OCTETS_PER_SECOND = 16u << 20;  // to one address, in the long run
constexpr size_t SERVER_PEER_OCTETS_BURST = 64u << 20;       // to one address, before that rate applies
constexpr size_t SERVER_MAX_PEERS = 65536;          // addresses whose budget is tracked
constexpr int SERVER_STALL_COPIES = 3;              // extra copies of a packet the client keeps missing
constexpr size_t SERVER_MAX_WAITING = 64;           // requests waiting for their answer

// The bounds above, as one record so that tests can narrow them.
struct ServerLimits {
    size_t partial_octets = SERVER_PARTIAL_OCTETS;
    size_t cache_octets = SERVER_CACHE_OCTETS;
    size_t max_reply_octets = SERVER_MAX_REPLY_OCTETS;
    int64_t keep_ms = SERVER_KEEP_MS;
    int pace_burst = SERVER_PACE_BURST;
    int pace_gap_ms = SERVER_PACE_GAP_MS;
    size_t peer_octets_per_second = SERVER_PEER_OCTETS_PER_SECOND;
    size_t peer_octets_burst = SERVER_PEER_OCTETS_BURST;
};

struct ServedRequest {
    sockaddr_in peer;
    uint16_t cid;  // network order
    std::string text;
};

class ArdpServer {
public:
    using Answer = std::function<std::string(const ServedRequest&)>;
    // answer(request) gives the reply text. With threaded, answers are made
    // on a worker thread of their own, so that a slow one does not stop the
    // sending of other replies; the owner then polls wake_fd() and calls
    // collect() when it is readable.
    ArdpServer(int fd, Answer answer, FaultOptions faults, ServerLimits limits = {}, bool threaded = false);
    ~ArdpServer();
    ArdpServer(const ArdpServer&) = delete;
    ArdpServer& operator=(const ArdpServer&) = delete;

    void on_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms);
    // Sends what is due; returns the time of the next due action, or -1.
    int64_t run_due(int64_t now_ms);
    // Forgets partial requests and replies older than the keeping time.
    void expire(int64_t now_ms);
    // Threaded mode: readable when answers are ready; collect() files them.
    int wake_fd() const { return wake_fd_; }
    void collect(int64_t now_ms);

    // Told of every abort packet that ends a request.
    std::function<void(const sockaddr_in& peer, uint16_t cid)> on_abort;
    // Told of resends, throttling, refusals and expiry, one line each.
    std::function<void(const std::string& line)> on_log;

    size_t cached() const { return replies_.size(); }
    size_t partial() const { return partials_.size(); }
    size_t partial_octets() const { return partial_octets_; }
    size_t cache_octets() const { return cache_octets_; }
    uint64_t octets_sent() const { return octets_sent_; }

private:
    struct Partial {
        uint16_t total = 0;
        std::vector<std::string> pieces;
        std::vector<bool> have;
        int count = 0;
        int64_t started = 0;
        size_t octets = 0;
        uint64_t order = 0;
    };
    struct CachedReply {
        sockaddr_in peer{};
        uint16_t cid = 0;
        uint16_t request_total = 0;
        std::vector<std::string> request;  // the request's packets; empty for a refusal of its size
        std::string text;
        uint16_t packets = 0;
        int64_t ready = 0;       // when it is due to go out; kept from then on
        uint64_t order = 0;
        size_t octets = 0;
        bool sent = false;       // the first pass has begun
        // The pass in progress: packets first..last, `done` of them sent.
        uint16_t first = 0, last = 0;
        uint32_t done = 0;
        int copies_of_first = 1;
        int64_t due_at = -1;     // when the pass goes on; -1 = idle
        int last_mark = -1;      // received-through of the last status
    };
    struct Bucket {
        double tokens = 0;
        int64_t at = 0;
        bool throttled = false;
    };
    struct Job {
        uint64_t key;
        ServedRequest request;
        uint16_t request_total;
        std::vector<std::string> pieces;
        std::string reply;
        bool failed = false;
    };

    static uint64_t key_of(const sockaddr_in& peer, uint16_t cid);
    static size_t piece_cost(size_t text) { return text + 64; }
    void log(const std::string& line);
    void take_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms);
    std::string who(const sockaddr_in& peer, uint16_t cid) const;
    void complete(uint64_t key, const sockaddr_in& peer, uint16_t cid, uint16_t total,
                  std::vector<std::string> pieces, int64_t now_ms);
    void file_reply(uint64_t key, const sockaddr_in& peer, uint16_t cid, uint16_t request_total,
                    std::vector<std::string> pieces, std::string text, int64_t now_ms, bool notes);
    void erase_reply(std::map<uint64_t, CachedReply>::iterator it);
    void erase_partial(std::map<uint64_t, Partial>::iterator it);
    void start_pass(CachedReply& r, uint16_t received_through, int64_t now_ms, bool resend);
    void send_some(uint64_t key, CachedReply& r, int64_t now_ms);
    bool send_reply_packet(const CachedReply& r, uint16_t seq, int64_t now_ms, int64_t* retry_at);
    void send_header_only(const sockaddr_in& to, uint16_t cid, int wait, int option, const unsigned char* args,
                          int args_length, int64_t now_ms);
    bool allow(const sockaddr_in& to, size_t octets, int64_t now_ms, int64_t* retry_at);
    bool chance(int percent);
    void answer(Job& job);
    void file_answer(Job& job, int64_t now_ms);
    void worker();

    int fd_;
    Answer answer_;
    FaultOptions faults_;
    ServerLimits limits_;
    std::mt19937 rng_;
    uint64_t next_order_ = 0;
    std::map<uint64_t, Partial> partials_;
    std::map<uint64_t, uint64_t> partial_age_;  // order -> key, oldest first
    size_t partial_octets_ = 0;
    std::map<uint64_t, CachedReply> replies_;
    std::map<uint64_t, uint64_t> reply_age_;    // order -> key, oldest first
    size_t cache_octets_ = 0;
    std::multimap<int64_t, uint64_t> due_;
    std::unordered_map<uint32_t, Bucket> buckets_;
    uint64_t octets_sent_ = 0;

    // Requests being answered (key -> the request's packets).
    std::map<uint64_t, std::vector<std::string>> answering_;
    bool threaded_ = false;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<Job> jobs_, done_;
    bool stopping_ = false;
    std::thread thread_;
};
