// The server side of ARDP: requests reassembled by peer and connection id,
// replies cut into packets and paced out (faster while the client has all
// it was sent, slower when it reports gaps), re-sent from the client's
// received-through mark on its status packet or a retransmitted request,
// dropped on an abort, and the fault options that tests use to make the
// network misbehave. State held for strangers is bounded in octets. Since a
// request's source address can be forged, an address that has not answered
// lately gets only a first window of a reply, and the octets that go to one
// network are bounded by a token bucket; trusted networks are spared both.
#pragma once

#include <netinet/in.h>
#include <sys/uio.h>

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
constexpr size_t SERVER_FULL_REPLY_PACKET = SERVER_PACKET_TEXT + 12;  // a full reply packet, header with flags
constexpr size_t SERVER_PARTIAL_OCTETS = 4u << 20;  // requests being reassembled, all together
constexpr size_t SERVER_CACHE_OCTETS = 48u << 20;   // replies kept for re-sending, all together
constexpr size_t SERVER_MAX_REPLY_OCTETS = 32u << 20;  // a longer reply becomes an error
constexpr int64_t SERVER_KEEP_MS = 120000;          // how long either is kept
constexpr int SERVER_PACE_BURST = 32;               // reply packets sent back to back at first...
constexpr int SERVER_PACE_GAP_MS = 2;               // ...then a pause this long
constexpr int SERVER_PACE_MAX_BURST = 256;          // the burst doubles up to this while nothing is lost,
constexpr int SERVER_PACE_MIN_BURST = 8;            // and halves down to this when the client reports a loss
constexpr int64_t SERVER_PROBE_ANSWER_MS = 100;     // a report this soon after a burst's probe answers it;
                                                    // unanswered this long, the probe counts as lost
constexpr size_t SERVER_PEER_OCTETS_PER_SECOND = 1u << 20;  // to one network, in the long run
constexpr size_t SERVER_PEER_OCTETS_BURST = 4u << 20;       // to one network, before that rate applies
constexpr size_t SERVER_MIN_PEER_BURST = SERVER_FULL_REPLY_PACKET;  // a smaller burst could send nothing
constexpr int SERVER_PEER_PREFIX = 24;              // a network is the addresses alike in this many bits
constexpr size_t SERVER_MAX_PEERS = 65536;          // networks whose budget is tracked
constexpr int64_t SERVER_OVER_BUDGET_LOG_MS = 60000;  // a network over its budget is logged this often
constexpr int SERVER_FIRST_WINDOW_FACTOR = 20;      // reply octets per request octet before an address answers
constexpr int64_t SERVER_ANSWERED_MS = 600000;      // how long an address that answered counts as answering
constexpr size_t SERVER_MAX_ANSWERED = 65536;       // addresses remembered so, the oldest forgotten first
constexpr int64_t SERVER_MIN_ROUND_TRIP_MS = 1;     // a packet is sent again at most once per round trip,
constexpr int64_t SERVER_MAX_ROUND_TRIP_MS = 1000;  // measured per reply and held between these bounds
constexpr size_t SERVER_MAX_WAITING = 64;           // requests waiting for their answer

// A network whose clients are trusted: no first window, no budget.
struct TrustedNet {
    uint32_t network = 0;  // host order, masked
    uint32_t mask = 0;     // host order
};
// Loopback, trusted unless the operator says otherwise.
constexpr TrustedNet SERVER_TRUSTED_LOOPBACK{0x7F000000u, 0xFF000000u};
// Reads "A.B.C.D/N" (or a bare address, /32); false when it is neither.
bool parse_trusted_net(const std::string& text, TrustedNet* out);

// The bounds above, as one record so that tests can narrow them.
struct ServerLimits {
    size_t partial_octets = SERVER_PARTIAL_OCTETS;
    size_t cache_octets = SERVER_CACHE_OCTETS;
    size_t max_reply_octets = SERVER_MAX_REPLY_OCTETS;
    int64_t keep_ms = SERVER_KEEP_MS;
    int pace_burst = SERVER_PACE_BURST;
    int pace_gap_ms = SERVER_PACE_GAP_MS;
    int pace_max_burst = SERVER_PACE_MAX_BURST;
    int pace_min_burst = SERVER_PACE_MIN_BURST;
    size_t peer_octets_per_second = SERVER_PEER_OCTETS_PER_SECOND;
    size_t peer_octets_burst = SERVER_PEER_OCTETS_BURST;
    int64_t over_budget_log_ms = SERVER_OVER_BUDGET_LOG_MS;
    int first_window_factor = SERVER_FIRST_WINDOW_FACTOR;
    int64_t answered_ms = SERVER_ANSWERED_MS;
    size_t max_answered = SERVER_MAX_ANSWERED;
    std::vector<TrustedNet> trusted{SERVER_TRUSTED_LOOPBACK};
};

struct ServedRequest {
    sockaddr_in peer;
    uint16_t cid;  // network order
    std::string text;
    in_addr local{};        // the address it came to
    size_t wire_octets = 0;  // its datagrams' octets, headers included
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

    // A datagram from `from`, sent to the local address `to` (0: the socket's
    // own); replies about it go out from that address.
    void on_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms,
                     in_addr to = in_addr{});
    // Reads one waiting datagram from the socket, with the address it was
    // sent to, and takes it; false when none was waiting.
    bool receive(int64_t now_ms);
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
    size_t answered() const { return answered_.size(); }
    uint64_t pace_backoffs() const { return pace_backoffs_; }  // bursts halved, all replies together

private:
    struct Partial {
        uint16_t total = 0;
        std::vector<std::string> pieces;
        std::vector<bool> have;
        int count = 0;
        int64_t started = 0;
        size_t octets = 0;
        size_t wire_octets = 0;
        uint64_t order = 0;
    };
    struct CachedReply {
        sockaddr_in peer{};
        in_addr local{};  // the address the request came to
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
        int64_t due_at = -1;     // when the pass goes on; -1 = idle
        // Packets that may go before the client has answered: all of them,
        // or the first window, whose last packet asks for acknowledgement.
        uint16_t limit = 0;
        int64_t last_sent = -1;        // when a packet last went out
        int64_t round_trip = SERVER_MIN_ROUND_TRIP_MS;
        bool heard = false;            // the client has sent something since
        std::vector<int64_t> sent_at;    // per packet: when it first went out, -1 = never
        std::vector<int64_t> resent_at;  // per packet: when it last went out again, -1 = never
        // The pace of this reply: packets per burst, doubled when the client
        // answers a probe with all that went before it, halved (at most once
        // per round trip) when a report shows a packet lost. The last packet
        // of a burst with more to follow asks the client to say what it has:
        // that is the probe.
        int burst = SERVER_PACE_BURST;
        int64_t backed_off = -1;  // when the burst was last halved
        uint16_t probe = 0;       // the probe awaiting its answer; 0 = none
        int64_t probe_at = -1;    // when it went out
        uint16_t probe_high = 0;  // the highest packet sent by then
        uint16_t sent_high = 0;   // the highest packet sent so far
        bool tail_probe = false;  // the pass is the last packet alone, asking for the mark
    };
    struct Bucket {
        double tokens = 0;
        int64_t at = 0;
        int64_t logged = -1;  // when the network was last logged as over its budget
    };
    struct Answered {
        int64_t at = 0;
        uint64_t order = 0;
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
    void take_datagram(const unsigned char* data, int length, const sockaddr_in& from, int64_t now_ms, in_addr to);
    std::string who(const sockaddr_in& peer, uint16_t cid) const;
    void complete(uint64_t key, const ServedRequest& from, uint16_t total, std::vector<std::string> pieces,
                  int64_t now_ms);
    void file_reply(uint64_t key, const ServedRequest& from, uint16_t request_total, std::vector<std::string> pieces,
                    std::string text, int64_t now_ms, bool notes);
    void erase_reply(std::map<uint64_t, CachedReply>::iterator it);
    void erase_partial(std::map<uint64_t, Partial>::iterator it);
    void start_pass(CachedReply& r, uint16_t received_through, int64_t now_ms, bool resend);
    void send_some(uint64_t key, CachedReply& r, int64_t now_ms);
    bool send_reply_packet(const CachedReply& r, uint16_t seq, int64_t now_ms, int64_t* retry_at, bool probe);
    bool pass_brings(const CachedReply& r, uint16_t seq) const;
    void reported(CachedReply& r, uint16_t received_through, int64_t now_ms);
    void back_off(CachedReply& r, uint16_t received_through, int64_t now_ms);
    void send_header_only(const sockaddr_in& to, in_addr local, uint16_t cid, int wait, int option,
                          const unsigned char* args, int args_length, int64_t now_ms, bool budgeted = true);
    bool send_datagram(const sockaddr_in& to, in_addr local, iovec* parts, size_t count);
    bool trusted(in_addr address) const;
    bool has_answered(in_addr address, int64_t now_ms) const;
    void note_answer(in_addr address, int64_t now_ms);
    void heard_from(CachedReply& r, int64_t now_ms);
    Bucket& bucket_of(in_addr address, int64_t now_ms);
    void log_over_budget(in_addr address, Bucket& b, int64_t now_ms);
    bool over_budget(const sockaddr_in& to, int64_t now_ms, int* wait_seconds);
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
    std::unordered_map<uint32_t, Bucket> buckets_;  // by network, host order
    std::unordered_map<uint32_t, Answered> answered_;  // by address, network order
    std::map<uint64_t, uint32_t> answered_age_;        // order -> address, oldest first
    uint64_t octets_sent_ = 0;
    uint64_t pace_backoffs_ = 0;
    std::vector<unsigned char> inbox_;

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
