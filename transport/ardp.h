// ARDP packets and request records, the request states and the process-wide
// transport state.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "text/packet.h"

struct ArdpTime {
    int32_t sec = 0;
    int32_t usec = 0;  // always 0
};

// Request states; a positive status is an error code.
constexpr int16_t RQ_NOT_SENT = 0;
constexpr int16_t RQ_COMPLETE = -1;
constexpr int16_t RQ_ACTIVE = -2;
constexpr int16_t RQ_ACK_PENDING = -3;
constexpr int16_t RQ_GAPS = -4;
constexpr int16_t RQ_ABORTED = -5;
constexpr int16_t RQ_FREE = -6;

// Transport result codes.
constexpr int16_t ARDP_PENDING = -1;
constexpr int16_t ARDP_SUCCESS = 0;
constexpr int16_t ARDP_PORT_UNKN = 1;
constexpr int16_t ARDP_UDP_CANT = 2;
constexpr int16_t ARDP_BAD_HOSTNAME = 3;
constexpr int16_t ARDP_NOT_SENT = 4;
constexpr int16_t ARDP_SELECT_FAILED = 5;
constexpr int16_t ARDP_BAD_RECV = 6;
constexpr int16_t ARDP_BAD_VERSION = 7;
constexpr int16_t ARDP_BAD_REQ = 8;
constexpr int16_t ARDP_TIMEOUT = 9;
constexpr int16_t ARDP_REFUSED = 10;
constexpr int16_t ARDP_FAILURE = 11;
// The server's host said that no program takes datagrams at its port.
constexpr int16_t ARDP_PORT_UNREACHABLE = 12;

// Most reply packets a header can number; every count of reply packets fits.
constexpr int32_t ARDP_MAX_REPLY_PACKETS = 65535;
// Packets one request holds while no header has stated the reply's total yet.
constexpr int32_t ARDP_MAX_PACKETS_UNSTATED = 1024;
// Request packets one request may have: more than a server takes in one
// request (64 packets of 1250 octets of text) is refused before sending.
constexpr int16_t ARDP_MAX_REQUEST_PACKETS = 64;
// Addresses a request accepts replies from, beyond its current peer.
constexpr int ARDP_ACCEPT_MAX = 16;
// Redirects one request follows; the next ends it with code 11, so that
// servers sending it round in a circle cannot keep it going for ever.
constexpr int ARDP_MAX_REDIRECTS = 8;
// Receive queue asked for on the socket (the kernel may grant less).
constexpr int ARDP_RECEIVE_BUFFER = 4 * 1024 * 1024;
// Freed packets kept for the receive engine to read the next datagrams into.
constexpr int ARDP_PACKET_CACHE_MAX = 1024;

// The packets of a reply that arrived before the ones in front of them, by
// sequence number (1..65535): finding one, and the first one above a given
// number, take a fixed number of steps whatever the reply's size.
class SeqIndex {
public:
    bool empty() const { return count_ == 0; }
    PACKET* find(int32_t seq) const;
    PACKET* first_above(int32_t seq) const;  // the packet with the next larger number, or nothing
    void insert(int32_t seq, PACKET* p);     // seq not yet present
    void erase(int32_t seq);                 // no effect when absent
    void clear();

private:
    static constexpr int32_t kNumbers = 65536;
    static constexpr int kWords = kNumbers / 64;
    static constexpr int kSummaryWords = kWords / 64;
    std::vector<PACKET*> at_;      // grown up to the largest number held
    std::vector<uint64_t> bits_;   // one bit per number, kWords once used
    uint64_t summary_[kSummaryWords] = {};  // one bit per nonzero word of bits_
    int32_t count_ = 0;
};

struct RREQ {
    int16_t status = RQ_NOT_SENT;
    uint16_t cid = 0;  // network byte order
    int16_t priority = 0;
    PACKET* reply = nullptr;  // same chain as received, once complete
    int32_t reply_total = 0;  // 0..65535
    PACKET* received = nullptr;
    int32_t received_through = 0;
    PACKET* received_last = nullptr;
    PACKET* to_send = nullptr;
    int16_t sent_total = 0;
    PACKET* sent = nullptr;
    uint16_t peer_received_through = 0;
    sockaddr_in peer = {};
    int32_t timeout = 4;
    ArdpTime cur_timeout = {4, 0};
    ArdpTime deadline = {};
    int16_t retries = 3;
    int16_t retries_left = 3;
    int16_t server_wait = 0;
    int16_t queue_pos = 0;
    int32_t expected_time = 0;
    RREQ* prev = nullptr;
    RREQ* next = nullptr;
    // Addresses of the server besides peer (all its name resolved to, and
    // redirects); a reply may come from any of them, from any port.
    in_addr accept[ARDP_ACCEPT_MAX] = {};
    int16_t accept_count = 0;
    int16_t redirects = 0;         // redirects followed
    int32_t held = 0;              // packets in received
    // Why the request ended with code 11, when the transport itself ended it.
    enum class Refusal : uint8_t { None, ReplyTooLarge, TooManyRedirects } refusal = Refusal::None;
    bool advanced = false;         // received_through moved since the last advance
    bool last_arrived = false;     // the reply's last packet came since the socket was last drained
    // The packets of received above received_through, so that a packet
    // arriving out of order is filed without walking the chain.
    SeqIndex out_of_order;
};

// Process-wide transport state.
extern RREQ* active_queue;
extern RREQ* complete_queue;
extern int ardp_socket;              // -1 = none
extern uint16_t ardp_server_port;    // network order, 0 = none
extern int16_t ardp_local_port;
extern int16_t ardp_port_range;
extern int16_t ardp_priority;
extern PACKET* ack_packet;
extern int last_net_error;
extern int32_t reply_total_shown;
// Largest reply total a request accepts (at most ARDP_MAX_REPLY_PACKETS); a
// reply stating more ends its request with code 11 and says why.
extern int32_t ardp_max_reply_packets;
extern long packets_allocated, packets_allocated_total;
extern long rreqs_allocated, rreqs_allocated_total;

constexpr int16_t ARDP_DEFAULT_LOCAL_PORT = 2050;
constexpr int16_t ARDP_DEFAULT_PORT_RANGE = 20;

PACKET* packet_alloc();
// A packet for reading a datagram into: initialised like packet_alloc's except
// that its data octets are left as they are (the datagram overwrites them).
PACKET* packet_alloc_for_receive();
void packet_free(PACKET* p);
void packet_list_free(PACKET* chain);

RREQ* rreq_alloc();
void rreq_free(RREQ* r);
void rreq_list_free(RREQ* list);

uint16_t ardp_next_cid();
int16_t ardp_set_headers(RREQ* r);

// Test support: forget the connection-id counter so that the next call seeds
// it again, or set it to a given value.
void ardp_cid_counter_set(uint16_t value);

struct INPUT;
// Sets up in as a character source over the request's received reply.
void rreq_to_input(RREQ* r, INPUT* in);

// --- Sending and receiving --------------------------------------------------

struct HOST_ENTRY;

constexpr int ARDP_WINDOW = 75;
constexpr int ARDP_WAIT_BLOCK = -1;    // wait mode: until complete or failed
constexpr int ARDP_WAIT_NONE = 0;      // wait mode: return ARDP_PENDING at once
constexpr int ARDP_ERROR_REPORTS_PER_CALL = 64;  // error reports read by one call
constexpr int ARDP_READS_PER_CALL = 256;  // datagrams read by one ardp_process_active
constexpr int ARDP_RECEIVE_BATCH = 32;    // datagrams read by one call of the stack
constexpr int ARDP_HOSTNAME_SIZE = 400;

// The server's address from the search's own name resolution; when set,
// ardp_send takes the address from it instead of the host name.
extern const HOST_ENTRY* resolved_host;

// Calendar time in seconds, replaceable so that time-outs can be tested.
using ArdpClock = int32_t (*)();
extern ArdpClock ardp_clock;
int32_t ardp_clock_default();

// Waits until fd is readable or seconds have passed; 1 readable, 0 not, -1
// failure. Replaceable for tests of blocking mode.
using ArdpWait = int (*)(int fd, int32_t seconds);
extern ArdpWait ardp_wait;
int ardp_wait_default(int fd, int32_t seconds);

// Called with the sequence number of each accepted reply packet.
using ArdpProgress = void (*)(int32_t seq);
extern ArdpProgress ardp_progress;

// Sends one datagram: the octets sent, or -1 with the network error number in
// *error. Replaceable, so that failing sends can be tested and so that a
// fuzzer's addresses stay on this machine.
using ArdpSendTo = int (*)(int fd, const void* data, int length, const sockaddr_in& to, int* error);
extern ArdpSendTo ardp_sendto;
int ardp_sendto_default(int fd, const void* data, int length, const sockaddr_in& to, int* error);

// Names resolved for the transport, besides resolved_host: hosts a query was
// sent on to (a FORWARDED line or a union link naming another host). The
// owner resolves such a name (asynchronously if it must not block) and hands
// the result in; a failed resolution is recorded with its error number.
// Names are compared without case and without a "(port)" suffix. The
// directory query empties the table when a new query starts.
constexpr int ARDP_HOSTS_MAX = 32;  // the oldest entry makes room
void ardp_host_add(const char* name, const HOST_ENTRY* entry);
void ardp_host_failed(const char* name, int error);
// The recorded resolution of name: 1 found (*entry set), 0 unknown, -1 failed
// (*error set).
int ardp_host_find(const char* name, const HOST_ENTRY** entry, int* error);
void ardp_hosts_clear();
// Copies the name part of a "name(port)" host text into out (size octets).
void ardp_host_name(const char* hostname, char* out, int size);
// True when the name part of hostname is a dotted IPv4 address.
bool ardp_host_is_address(const char* hostname);

int16_t ardp_open_port();
int16_t ardp_send(RREQ* r, const char* hostname, sockaddr_in* address, int wait);
// Like ardp_send to the first address of host (a name resolved by the owner);
// the port comes from hostname's "(port)" or the default server port, and a
// reply is accepted from any of host's addresses.
int16_t ardp_send_to_host(RREQ* r, const char* hostname, const HOST_ENTRY* host, int wait);
int16_t ardp_retrieve(RREQ* r, int wait);
int16_t ardp_process_active();
int16_t ardp_transmit(RREQ* r, int window);
int16_t ardp_fail_all(int16_t code);
int16_t ardp_abort(RREQ* r);

// Takes r out of whichever transport queue holds it, so that its owner can
// release it.
void ardp_forget(RREQ* r);

// Puts the transport's process state back as a fresh process has it: every
// request still on a queue is freed, the socket is closed, the resolved
// address, the table of known hosts, the progress hook and the packet count
// shown are forgotten, and the local port, port range and priority are the
// defaults again. For tests, between cases; an owner of a queued request
// must have released it first.
void ardp_reset_state();
