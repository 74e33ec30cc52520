// Sending requests, the receive engine, time-outs, server notes and abort.
#include <arpa/inet.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "text/diag.h"
#include "text/list.h"
#include "text/perr.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"
#include "transport/net.h"

const HOST_ENTRY* resolved_host = nullptr;
ArdpClock ardp_clock = ardp_clock_default;
ArdpWait ardp_wait = ardp_wait_default;
ArdpProgress ardp_progress = nullptr;
ArdpSendTo ardp_sendto = ardp_sendto_default;

#define ARDP_DEBUG(level, ...)                                   \
    do {                                                         \
        if (debug_level >= (level)) debug_message(__VA_ARGS__); \
    } while (0)

namespace {

constexpr int32_t kLongestTimeout = 1 << 20;  // doubling stops here

int16_t set_code(int16_t code) {
    p_error_code = code;
    return code;
}

void clear_error() {
    p_error_code = 0;
    p_error_text[0] = '\0';
}

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

int count_active() {
    int n = 0;
    for (RREQ* r = active_queue; r != nullptr && n < 2; r = r->next) ++n;
    return n;
}

bool in_list(const RREQ* list, const RREQ* r) {
    for (const RREQ* x = list; x != nullptr; x = x->next)
        if (x == r) return true;
    return false;
}

void finish(RREQ* r, int16_t status) {
    r->status = status;
    list_remove(active_queue, r);
    list_append(complete_queue, r);
}

// A reply is taken from the request's server: its current address or any
// other address its name resolved to or a redirect named, from any port.
bool accepts(const RREQ* r, in_addr from) {
    if (r->peer.sin_addr.s_addr == from.s_addr) return true;
    for (int i = 0; i < r->accept_count; ++i)
        if (r->accept[i].s_addr == from.s_addr) return true;
    return false;
}

void accept_add(RREQ* r, in_addr a) {
    for (int i = 0; i < r->accept_count; ++i)
        if (r->accept[i].s_addr == a.s_addr) return;
    if (r->accept_count < ARDP_ACCEPT_MAX) r->accept[r->accept_count++] = a;
    else r->accept[ARDP_ACCEPT_MAX - 1] = a;  // full: the newest replaces the last
}

void accept_host(RREQ* r, const HOST_ENTRY* host) {
    r->accept_count = 0;
    for (int i = 0; i < host->addr_count && i < HOST_MAX_ADDRESSES; ++i) accept_add(r, host->addresses[i]);
}

bool from_a_peer(const sockaddr_in& from) {
    for (const RREQ* r = active_queue; r != nullptr; r = r->next)
        if (accepts(r, from.sin_addr)) return true;
    return false;
}

// Still waiting for its reply (and so still in the active queue).
bool waiting(const RREQ* r) {
    return r->status == RQ_ACTIVE || r->status == RQ_GAPS || r->status == RQ_ACK_PENDING;
}

// Sends one datagram to the request's peer; on failure last_net_error is set.
bool send_datagram(const RREQ* r, const char* data, int length) {
    int error = 0;
    const int sent = ardp_sendto(ardp_socket, data, length, r->peer, &error);
    if (sent >= length) return true;
    ARDP_DEBUG(1, "sent only %d/%d: ", sent, length);
    last_net_error = error;
    return false;
}

struct KnownHost {
    char name[ARDP_HOSTNAME_SIZE] = {};
    HOST_ENTRY entry;
    int error = 0;
};
std::vector<KnownHost> known_hosts;

KnownHost* known(const char* hostname) {
    char name[ARDP_HOSTNAME_SIZE];
    ardp_host_name(hostname, name, sizeof name);
    for (KnownHost& k : known_hosts)
        if (strcasecmp(k.name, name) == 0) return &k;
    return nullptr;
}

KnownHost& known_slot(const char* hostname) {
    if (KnownHost* k = known(hostname)) return *k;
    if (known_hosts.size() >= static_cast<size_t>(ARDP_HOSTS_MAX)) known_hosts.erase(known_hosts.begin());
    known_hosts.emplace_back();
    ardp_host_name(hostname, known_hosts.back().name, ARDP_HOSTNAME_SIZE);
    return known_hosts.back();
}

// The port of a "name(port)" text in network order, 0 when none is given.
uint16_t port_of(const char* hostname) {
    const char* paren = std::strchr(hostname, '(');
    if (paren == nullptr) return 0;
    long port = 0;
    for (const char* digit = paren + 1; *digit >= '0' && *digit <= '9' && port <= 65535; ++digit)
        port = port * 10 + (*digit - '0');
    return port > 0 && port <= 65535 ? htons(static_cast<uint16_t>(port)) : 0;
}

// The error text of a request the transport ended with code 11.
void refusal_text(const RREQ* r) {
    if (r->refusal == RREQ::Refusal::ReplyTooLarge)
        std::snprintf(p_error_text, P_ERROR_TEXT_SIZE, "A reply of %d packets is more than the %d this client accepts",
                      static_cast<int>(r->reply_total), static_cast<int>(ardp_max_reply_packets));
    else if (r->refusal == RREQ::Refusal::TooManyRedirects)
        std::snprintf(p_error_text, P_ERROR_TEXT_SIZE, "The server redirected the request more than %d times",
                      ARDP_MAX_REDIRECTS);
}

// Ends a request with code 11 for the given reason.
void refuse(RREQ* r, RREQ::Refusal why) {
    r->refusal = why;
    refusal_text(r);
    finish(r, ARDP_FAILURE);
}

void describe_peer(const char* what, const RREQ* r, int level) {
    if (debug_level < level) return;
    if (r->peer.sin_family == AF_INET)
        debug_message("%s (cid=%d) to %s(%d)...", what, ntohs(r->cid), net_ntoa(r->peer.sin_addr),
                      ntohs(r->peer.sin_port));
    else
        debug_message("%s...", what);
}

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

// The time-out runs from now: the request times out after cur_timeout
// seconds with no news.
void time_from(RREQ* r, int32_t now) { r->deadline.sec = now + r->cur_timeout.sec; }

// Sends the abort packet for target and takes it out of the active queue.
int16_t abort_request(RREQ* target) {
    PACKET* p = packet_alloc();
    if (p == nullptr) return ARDP_FAILURE;
    const int len = ardp_write_abort_header(reinterpret_cast<unsigned char*>(p->start), target->cid);
    describe_peer("Sending abort message", target, 6);
    const bool sent = send_datagram(target, p->start, len);
    packet_free(p);
    if (!sent) return ARDP_NOT_SENT;
    ARDP_DEBUG(6, "Sent.");
    target->status = RQ_ABORTED;
    list_remove(active_queue, target);
    return ARDP_SUCCESS;
}

// The transport gives up on a request by itself: a send for it was
// cancelled. Its owner must learn of it, so it ends with code 4 in the
// complete queue instead of vanishing from both queues. Every caller of
// ardp_transmit checks afterwards whether the request is still waiting.
void abort_by_transport(RREQ* target) {
    if (!waiting(target) || !in_list(active_queue, target)) return;
    if (abort_request(target) == ARDP_SUCCESS) {
        target->status = ARDP_NOT_SENT;
        list_append(complete_queue, target);
    }
}

// What the time-out sends, sent now: the request packets the server lacks, or
// the status packet with received_through; the back-off moves on as after a
// time-out.
void retransmit(RREQ* r, int32_t now) {
    --r->retries_left;
    if (r->cur_timeout.sec < kLongestTimeout) r->cur_timeout.sec *= 2;
    time_from(r, now);
    ardp_transmit(r, ARDP_WINDOW);
}

void timeout_scan() {
    const int32_t now = ardp_clock();
    for (RREQ* r = active_queue; r != nullptr;) {
        RREQ* next = r->next;
        if (r->deadline.sec != 0 && r->deadline.sec <= now) {
            if (r->retries_left != 0) {
                ARDP_DEBUG(8, "Connection %d timed out - Setting timeout to %d seconds.", ntohs(r->cid),
                           r->cur_timeout.sec < kLongestTimeout ? r->cur_timeout.sec * 2 : r->cur_timeout.sec);
                retransmit(r, now);
            } else {
                r->retries_left = -1;
                ARDP_DEBUG(8, "Connection %d timed out - Retry count exceeded.", ntohs(r->cid));
                finish(r, ARDP_TIMEOUT);
            }
        }
        r = next;
    }
}

enum class Notes { Go, Ended };

// Header octets 9 on: the wait, the flags and the option with its arguments,
// each only when the header holds it.
Notes server_notes(RREQ* r, PACKET* p, int h) {
    const auto* d = reinterpret_cast<const unsigned char*>(p->data);
    if (h >= 11) {
        const uint16_t w = ardp_get16(d + 9);
        if (w != 0 || r->server_wait != 0) {
            r->server_wait = static_cast<int16_t>(w);
            ARDP_DEBUG(8, "Service asked us to wait %d seconds", r->server_wait);
            r->cur_timeout.sec = larger(r->server_wait, r->timeout);
            time_from(r, ardp_clock());
            r->retries_left = r->retries;
        }
    }
    if (h >= 12) {
        if (d[11] & ARDP_FLAG_ACK_REQUESTED) {
            ARDP_DEBUG(8, "Ack requested");
            r->status = RQ_ACK_PENDING;
        }
        if (d[11] & ARDP_FLAG_SEQUENCED_CONTROL) {
            ARDP_DEBUG(8, "Sequenced control packet");
            p->length = -1;
        }
    }
    if (h < 13) return Notes::Go;
    switch (d[12]) {
        case ARDP_OPT_RESET:
            r->peer_received_through = ardp_get16(d + 7);
            break;
        case ARDP_OPT_REFUSED:
            ARDP_DEBUG(8, "***ARDP connection refused by server***");
            finish(r, ARDP_REFUSED);
            return Notes::Ended;
        case ARDP_OPT_REDIRECT:
            if (h >= 19) {
                if (r->redirects >= ARDP_MAX_REDIRECTS) {
                    ARDP_DEBUG(1, "ardp: more than %d redirects - giving up", ARDP_MAX_REDIRECTS);
                    refuse(r, RREQ::Refusal::TooManyRedirects);
                    return Notes::Ended;
                }
                ++r->redirects;
                accept_add(r, r->peer.sin_addr);  // the old address may still answer
                std::memcpy(&r->peer.sin_addr.s_addr, d + 13, 4);
                std::memcpy(&r->peer.sin_port, d + 17, 2);
                accept_add(r, r->peer.sin_addr);
                ARDP_DEBUG(8, "***ARDP redirect to %s(%d)***", net_ntoa(r->peer.sin_addr), ntohs(r->peer.sin_port));
                ardp_transmit(r, ARDP_WINDOW);
                if (!waiting(r)) return Notes::Ended;  // the send was cancelled: the request is aborted
            }
            break;
        case ARDP_OPT_QUEUE: {
            if (h < 14) break;
            const unsigned bits = d[13];
            int at = 14;
            if ((bits & 1) && at + 2 <= h) {
                r->queue_pos = static_cast<int16_t>(ardp_get16(d + at));
                ARDP_DEBUG(8, "Current queue position on server is %d", r->queue_pos);
                at += 2;
            }
            if ((bits & 2) && at + 4 <= h) {
                r->expected_time = static_cast<int32_t>(ardp_get32(d + at));
                ARDP_DEBUG(8, "Expected system time is %d seconds", r->expected_time);
            }
            break;
        }
        default:
            break;
    }
    return Notes::Go;
}

// received_through moves on to following, the packet after received_last.
void step_to(RREQ* r, PACKET* following) {
    ARDP_DEBUG(8, "Packets now received through %d", following->seq);
    if (r->received_last != nullptr && r->received_last->length == -1) {
        PACKET* control = r->received_last;
        list_remove(r->received, control);
        packet_free(control);
        --r->held;
    }
    r->received_last = following;
    r->received_through = following->seq;
    r->advanced = true;
}

void advance(RREQ* r) {
    while (PACKET* following = r->out_of_order.find(r->received_through + 1)) {
        r->out_of_order.erase(following->seq);
        step_to(r, following);
    }
    if (!r->advanced) return;
    r->advanced = false;
    ardp_set_headers(r);  // retransmitted request packets carry the new mark
    r->cur_timeout.sec = larger(r->server_wait, r->timeout);
    r->retries_left = r->retries;
}

// Files p into the request's received list; false when it was a duplicate
// (and has been released). The chain holds packets 1..received_through and
// then the early ones, each of which out_of_order indexes by number, so the
// place of a new packet is found without walking the chain.
bool file_packet(RREQ* r, PACKET* p) {
    const int32_t s = p->seq;
    if (s <= r->received_through) {
        packet_free(p);
        return false;
    }
    if (s == r->received_through + 1) {  // the next one in sequence: no search, no index
        PACKET* first_early = r->out_of_order.first_above(s);
        list_insert_before(r->received, first_early, p);
        ++r->held;
        step_to(r, p);
        return true;
    }
    if (r->out_of_order.find(s) != nullptr) {
        packet_free(p);
        return false;
    }
    list_insert_before(r->received, r->out_of_order.first_above(s), p);
    r->out_of_order.insert(s, p);
    ++r->held;
    return true;
}

void unfile(RREQ* r, PACKET* p) {
    r->out_of_order.erase(p->seq);
    list_remove(r->received, p);
    packet_free(p);
    --r->held;
}

// The reply's total is now known: packets numbered above it are no part of
// the reply and go.
void drop_above(RREQ* r, int32_t total) {
    while (r->received != nullptr && r->received->prev->seq > total) unfile(r, r->received->prev);
    if (r->received_through > total) {
        r->received_through = total;
        r->received_last = r->received != nullptr ? r->received->prev : nullptr;
        if (r->received_last == nullptr) r->received_through = 0;
    }
}


// The server asked whether we have what it sent so far: the status packet a
// time-out would send goes now, and the back-off is left as it is. The
// request then waits as before.
void acknowledge_now(RREQ* r) {
    ARDP_DEBUG(7, "Acknowledging at once (cid=%d), received through %d", ntohs(r->cid), r->received_through);
    ardp_transmit(r, ARDP_WINDOW);
    if (r->status != RQ_ACK_PENDING) return;  // the send was cancelled and the request aborted
    r->status = r->received_last != nullptr && r->out_of_order.empty() ? RQ_ACTIVE : RQ_GAPS;
}

void complete(RREQ* r) {
    ARDP_DEBUG(7, "The complete response has been received.");
    if (r->status == RQ_ACK_PENDING) {
        if (r->peer.sin_family == AF_INET)
            ARDP_DEBUG(7, "Acknowledging final packet to %s(%d)", net_ntoa(r->peer.sin_addr), ntohs(r->peer.sin_port));
        else
            ARDP_DEBUG(7, "Acknowledging final packet");
        ardp_transmit(r, ARDP_WINDOW);
        if (!waiting(r)) return;  // the acknowledgement was cancelled and the request aborted
    }
    r->reply = r->received;
    finish(r, RQ_COMPLETE);
}

// Run when no datagram is waiting: a request whose last packet arrived while
// earlier ones are still missing asks for them now, with the status packet the
// time-out would send, instead of at the time-out. Waiting until nothing more
// is queued keeps a reply that merely arrives out of order (last packet
// first) from being asked for again.
void ask_for_missing() {
    for (RREQ* r = active_queue; r != nullptr;) {
        RREQ* next = r->next;  // r may leave the queue if its send is cancelled
        if (r->last_arrived) {
            r->last_arrived = false;
            if (r->received_through < r->reply_total && r->retries_left > 0) {
                ARDP_DEBUG(8, "Connection %d: last packet received through %d of %d - asking for the rest",
                           ntohs(r->cid), r->received_through, r->reply_total);
                retransmit(r, ardp_clock());
            }
        }
        r = next;
    }
}

void debug_packets(const PACKET* chain) {
    for (const PACKET* p = chain; p != nullptr; p = p->next) {
        const int text_len = p->length < 0 ? 0 : p->length - static_cast<int>(p->text - p->start);
        debug_message("Packet %d:%.*s", p->seq, text_len > 0 ? text_len : 0, p->text);
    }
}

// Steps of sending shared by both ways of naming the server: the checks, the
// numbering of the packets and the connection id.
int16_t prepare_send(RREQ* r, const char* hostname) {
    clear_error();
    if (ardp_socket < 0) {
        const int16_t rc = ardp_open_port();
        if (rc != ARDP_SUCCESS) return rc;
    }
    if (r->status == RQ_FREE) {
        internal_error("ardp_send", __LINE__, "Attempt to send free RREQ");
        return set_code(ARDP_BAD_REQ);
    }
    if (r->status != RQ_NOT_SENT) return set_code(ARDP_BAD_REQ);  // already on its way

    // A request longer than any server takes is refused here rather than
    // left to time out.
    long packets = r->sent_total;
    for (const PACKET* p = r->to_send; p != nullptr && packets <= ARDP_MAX_REQUEST_PACKETS; p = p->next) ++packets;
    if (packets > ARDP_MAX_REQUEST_PACKETS) {
        set_code(ARDP_BAD_REQ);
        std::snprintf(p_error_text, P_ERROR_TEXT_SIZE,
                      "The request is too long to send: more than %d packets of %d octets", ARDP_MAX_REQUEST_PACKETS,
                      PACKET_MAX_TEXT);
        ARDP_DEBUG(1, "ardp_send: %s", p_error_text);
        return ARDP_BAD_REQ;
    }
    while (r->to_send != nullptr) {
        PACKET* p = r->to_send;
        list_remove(r->to_send, p);
        p->seq = ++r->sent_total;
        list_append(r->sent, p);
    }
    if (debug_level >= 9) {
        debug_message("In ardp_send - sending to %s", hostname != nullptr ? hostname : "");
        debug_packets(r->sent);
    }
    r->cid = ardp_next_cid();
    return ARDP_SUCCESS;
}

int16_t launch(RREQ* r, int wait) {
    if (r->peer.sin_port == 0) r->peer.sin_port = ardp_server_port;
    const int16_t rc = ardp_set_headers(r);
    if (rc != ARDP_SUCCESS) return set_code(rc);
    r->status = RQ_ACTIVE;
    list_append(active_queue, r);
    time_from(r, ardp_clock());
    ardp_transmit(r, ARDP_WINDOW);
    return ardp_retrieve(r, wait);
}

// What became of a datagram: Drop, the packet may be read into again; Taken,
// it was filed (or released as a duplicate). The Stop forms end the reading.
enum class Outcome { Drop, Taken, DropStop, TakenStop };

// Takes one received datagram (in p, n octets, from from).
Outcome take_datagram(PACKET* p, int n, const sockaddr_in& from, uint16_t* current_id) {
    p->data[n] = '\0';
    p->length = static_cast<int16_t>(n);
    p->start = p->data;
    ARDP_DEBUG(6, "Received packet from %s", net_ntoa(from.sin_addr));

    // Only the servers of active requests are listened to.
    if (!from_a_peer(from)) return Outcome::Drop;
    const auto* d = reinterpret_cast<const unsigned char*>(p->data);
    const int h = n > 0 ? d[0] : 0;
    if (h > ARDP_HDR_MAX) {
        if (count_active() >= 2) return Outcome::Drop;
        ardp_fail_all(ARDP_BAD_VERSION);
        return Outcome::DropStop;
    }
    if (h > n) return Outcome::Drop;  // a header longer than the datagram: nothing in it can be trusted
    if (h >= 3 && (d[1] != 0 || d[2] != 0)) std::memcpy(current_id, d + 1, 2);

    RREQ* r = active_queue;
    while (r != nullptr && !(r->cid == *current_id && accepts(r, from.sin_addr))) r = r->next;
    if (r == nullptr) {
        ARDP_DEBUG(6, "Packet received for inactive request (cid %d)", ntohs(*current_id));
        if (*current_id != 0 || count_active() >= 2) return Outcome::Drop;
        ardp_fail_all(ARDP_BAD_VERSION);
        return Outcome::DropStop;
    }

    int32_t stated = 0;
    if (h < 5) {
        p->seq = 1;
        stated = 1;
    } else {
        p->seq = ardp_get16(d + 3);
        if (h >= 7) stated = ardp_get16(d + 5);
    }
    if (stated > 0 && r->reply_total == 0) {
        r->reply_total = stated;
        if (stated > ardp_max_reply_packets) {
            ARDP_DEBUG(1, "ardp: reply of %d packets refused (at most %d)", stated, ardp_max_reply_packets);
            refuse(r, RREQ::Refusal::ReplyTooLarge);
            return Outcome::Drop;
        }
        drop_above(r, stated);
    }
    // A total once stated stays: a later header stating another is not believed.
    if (h >= 7) reply_total_shown = r->reply_total;
    if (h >= 9) {
        const uint16_t through = ardp_get16(d + 7);
        if (through > r->peer_received_through) r->peer_received_through = through;
    }
    if (server_notes(r, p, h) == Notes::Ended) return Outcome::Drop;
    const bool ack_asked = h >= 12 && (d[11] & ARDP_FLAG_ACK_REQUESTED) != 0;
    // Control information only, a number above the reply's total, or one
    // packet too many while the total is unknown: nothing to keep.
    if (p->seq == 0 || (r->reply_total > 0 && p->seq > r->reply_total) ||
        (r->reply_total == 0 && r->held >= ARDP_MAX_PACKETS_UNSTATED)) {
        p->seq = 0;
        if (ack_asked) acknowledge_now(r);
        return Outcome::Drop;
    }
    if (p->length != -1) p->length = static_cast<int16_t>(p->length - h);
    p->start += h;
    p->text = p->cursor = p->start;
    if (p->length == -1) p->text[0] = '\0';  // a control packet carries no text

    ARDP_DEBUG(8, "Packet %d of %d (cid=%d)\n", p->seq, r->reply_total, ntohs(r->cid));
    if (ardp_progress != nullptr) ardp_progress(p->seq);

    const int32_t seq = p->seq;
    const bool fresh = file_packet(r, p);  // p is the request's now, or released as a duplicate
    advance(r);
    // The time-out counts silence: a packet the reply did not have yet shows
    // the server is still sending, however long the whole reply takes.
    if (fresh) time_from(r, ardp_clock());
    const bool no_gap = r->received_last != nullptr && r->out_of_order.empty();
    if (no_gap && r->status == RQ_GAPS) r->status = RQ_ACTIVE;
    else if (!no_gap && r->status == RQ_ACTIVE) r->status = RQ_GAPS;
    if (r->received_last != nullptr && r->received_through == r->reply_total) {
        complete(r);
        return Outcome::TakenStop;
    }
    if (ack_asked) acknowledge_now(r);
    // The last packet is here and some before it are not: once nothing more
    // is waiting, the missing ones are asked for (ask_for_missing).
    if (seq == r->reply_total) r->last_arrived = true;
    return Outcome::Taken;
}

}  // namespace

int32_t ardp_clock_default() { return static_cast<int32_t>(std::time(nullptr)); }

int ardp_wait_default(int fd, int32_t seconds) {
    const int32_t capped = seconds < 0 ? 0 : (seconds > 86400 ? 86400 : seconds);
    return net_wait_readable(fd, capped * 1000);
}

int ardp_sendto_default(int fd, const void* data, int length, const sockaddr_in& to, int* error) {
    const int sent = net_sendto(fd, data, length, to);
    if (sent < length) *error = net_last_error();
    return sent;
}

void ardp_host_name(const char* hostname, char* out, int size) {
    if (size < 1) return;
    std::snprintf(out, static_cast<size_t>(size), "%s", hostname != nullptr ? hostname : "");
    if (char* paren = std::strchr(out, '(')) *paren = '\0';
}

bool ardp_host_is_address(const char* hostname) {
    char name[ARDP_HOSTNAME_SIZE];
    ardp_host_name(hostname, name, sizeof name);
    in_addr a{};
    return net_parse_address(name, &a);
}

void ardp_host_add(const char* name, const HOST_ENTRY* entry) {
    KnownHost& k = known_slot(name);
    k.entry = *entry;
    k.error = entry->addr_count > 0 ? 0 : NET_NO_DATA;
}

void ardp_host_failed(const char* name, int error) {
    KnownHost& k = known_slot(name);
    k.entry = HOST_ENTRY{};
    k.error = error != 0 ? error : NET_HOST_NOT_FOUND;
}

int ardp_host_find(const char* name, const HOST_ENTRY** entry, int* error) {
    const KnownHost* k = known(name);
    if (k == nullptr) return 0;
    if (k->error != 0) {
        if (error != nullptr) *error = k->error;
        return -1;
    }
    if (entry != nullptr) *entry = &k->entry;
    return 1;
}

void ardp_hosts_clear() { known_hosts.clear(); }

int16_t ardp_open_port() {
    uint16_t port = net_service_port("dirsrv", "udp");
    if (port == 0) {
        ARDP_DEBUG(10, "ardp: udp/%s unknown service - using %d", "dirsrv", NET_DEFAULT_DIRSRV_PORT);
        port = htons(NET_DEFAULT_DIRSRV_PORT);
    }
    ARDP_DEBUG(10, "default udp port is %d", ntohs(port));
    ardp_server_port = port;

    const int fd = net_udp_socket();
    if (fd < 0) {
        ARDP_DEBUG(1, "ardp: Can't open socket");
        last_net_error = net_last_error();
        return set_code(ARDP_UDP_CANT);
    }
    ardp_socket = fd;
    // A server's host that has nothing at the port says so at once; without
    // this only the time-outs would tell.
    if (!net_report_errors(fd)) ARDP_DEBUG(6, "ardp: no error reports on this socket");
    // A long reply arrives in one burst; a small queue would lose its tail.
    const int queue = net_set_receive_buffer(fd, ARDP_RECEIVE_BUFFER);
    ARDP_DEBUG(6, "ardp: receive queue of %d octets (asked for %d)", queue, ARDP_RECEIVE_BUFFER);
    const auto end = static_cast<int16_t>(ardp_local_port + ardp_port_range);
    if (end <= ardp_local_port) return ARDP_SUCCESS;
    const auto local = static_cast<uint16_t>(ardp_local_port);
    if (net_bind_any(fd, htons(local))) return ARDP_SUCCESS;
    const int error = net_last_error();
    if (error == NET_EADDRINUSE) {
        // Another program (often another search) holds the port: one the
        // system chooses serves as well.
        if (net_bind_any(fd, 0)) {
            ARDP_DEBUG(6, "ardp: local port %d is in use - using port %d chosen by the system", local,
                       net_local_port(fd));
            return ARDP_SUCCESS;
        }
        last_net_error = NET_EINTR;
        return set_code(ARDP_UDP_CANT);
    }
    last_net_error = error;
    return ARDP_SUCCESS;
}

int16_t ardp_send(RREQ* r, const char* hostname, sockaddr_in* address, int wait) {
    const int16_t prepared = prepare_send(r, hostname);
    if (prepared != ARDP_SUCCESS) return prepared;

    r->accept_count = 0;
    if (address != nullptr && address->sin_addr.s_addr != 0) {
        r->peer = *address;
    } else {
        if (hostname == nullptr || hostname[0] == '\0') {
            ARDP_DEBUG(1, "ardp_send: Null hostname specified");
            return set_code(ARDP_BAD_HOSTNAME);
        }
        char name[ARDP_HOSTNAME_SIZE];
        ardp_host_name(hostname, name, sizeof name);
        r->peer = sockaddr_in{};
        r->peer.sin_family = AF_INET;
        r->peer.sin_port = port_of(hostname);
        if (resolved_host != nullptr && resolved_host->addr_count > 0) {
            r->peer.sin_family = static_cast<sa_family_t>(resolved_host->addr_type);
            r->peer.sin_addr = resolved_host->addresses[0];
            accept_host(r, resolved_host);
        } else if (!net_parse_address(name, &r->peer.sin_addr)) {
            last_net_error = NET_HOST_NOT_FOUND;
            ARDP_DEBUG(1, "ardp: Can't resolve host %s", name);
            ARDP_DEBUG(1, "ardp: Winsock error is %d", last_net_error);
            return set_code(ARDP_BAD_HOSTNAME);
        }
    }
    if (r->peer.sin_port == 0) r->peer.sin_port = ardp_server_port;
    if (address != nullptr && address->sin_addr.s_addr == 0) *address = r->peer;
    return launch(r, wait);
}

int16_t ardp_send_to_host(RREQ* r, const char* hostname, const HOST_ENTRY* host, int wait) {
    const int16_t prepared = prepare_send(r, hostname);
    if (prepared != ARDP_SUCCESS) return prepared;
    if (host == nullptr || host->addr_count <= 0) {
        ARDP_DEBUG(1, "ardp_send: no address for %s", hostname != nullptr ? hostname : "");
        last_net_error = NET_NO_DATA;
        return set_code(ARDP_BAD_HOSTNAME);
    }
    r->peer = sockaddr_in{};
    r->peer.sin_family = AF_INET;
    r->peer.sin_addr = host->addresses[0];
    r->peer.sin_port = hostname != nullptr ? port_of(hostname) : 0;
    accept_host(r, host);
    return launch(r, wait);
}

int16_t ardp_transmit(RREQ* r, int window) {
    PACKET* chain = r->sent;
    if (static_cast<uint16_t>(r->sent_total) <= r->peer_received_through) {
        if (ack_packet == nullptr) {
            ack_packet = packet_alloc();
            if (ack_packet == nullptr) return ARDP_FAILURE;
        }
        const int len = ardp_write_status_header(reinterpret_cast<unsigned char*>(ack_packet->start), r->cid,
                                                 r->received_through);
        ack_packet->text = ack_packet->cursor = ack_packet->start + len;
        ack_packet->length = static_cast<int16_t>(len);
        ack_packet->next = nullptr;
        chain = ack_packet;
    }
    for (PACKET* p = chain; p != nullptr; p = p->next) {
        if (window != 0 && static_cast<long>(r->peer_received_through) + window < p->seq) return ARDP_SUCCESS;
        if (p->seq != 0 && p->seq <= static_cast<long>(r->peer_received_through)) continue;
        describe_peer("Sending message", r, 6);
        if (!send_datagram(r, p->start, p->length)) {
            if (last_net_error == NET_EINTR) abort_by_transport(r);
            return ARDP_NOT_SENT;
        }
        ARDP_DEBUG(6, "Sent.");
    }
    return ARDP_SUCCESS;
}

// Reads the socket's error reports: a request whose server's port is
// unreachable ends at once instead of waiting through its time-outs. Other
// reports (a network unreachable on the way, say) leave the time-outs to
// decide, as a lost datagram would.
void take_error_reports() {
    for (int i = 0; i < ARDP_ERROR_REPORTS_PER_CALL; ++i) {
        sockaddr_in to{};
        bool unreachable = false;
        if (net_take_error_report(ardp_socket, &to, &unreachable) <= 0) return;
        if (!unreachable) continue;
        for (RREQ* r = active_queue; r != nullptr;) {
            RREQ* next = r->next;
            if (r->peer.sin_addr.s_addr == to.sin_addr.s_addr && r->peer.sin_port == to.sin_port) {
                describe_peer("Port unreachable at", r, 6);
                finish(r, ARDP_PORT_UNREACHABLE);
            }
            r = next;
        }
    }
}

int16_t ardp_fail_all(int16_t code) {
    while (active_queue != nullptr) finish(active_queue, code);
    return set_code(code);
}

int16_t ardp_process_active() {
    const auto began = std::chrono::steady_clock::now();
    uint16_t current_id = 0;
    int16_t result = ARDP_SUCCESS;
    // Datagrams are read a batch per call of the stack, each straight into a
    // packet of its own; a packet whose datagram was dropped is read into
    // again. Without waiting: "nothing is waiting" is an answer of its own,
    // so no readiness poll is needed before a read. Every datagram read is
    // handled before this returns, so none waits here unseen by the owner's
    // readiness notification.
    PACKET* slots[ARDP_RECEIVE_BATCH] = {};
    NetDatagram batch[ARDP_RECEIVE_BATCH];
    int reads = 0, calls = 0;
    for (bool more = true; more;) {
        if (reads >= ARDP_READS_PER_CALL) {  // a flood must not keep time-outs from firing
            timeout_scan();
            break;
        }
        const int want = std::min(ARDP_RECEIVE_BATCH, ARDP_READS_PER_CALL - reads);
        bool allocated = true;
        for (int i = 0; i < want && allocated; ++i) {
            if (slots[i] == nullptr) slots[i] = packet_alloc_for_receive();
            allocated = slots[i] != nullptr;
            if (allocated) batch[i] = NetDatagram{slots[i]->data, PACKET_MAX_DATAGRAM, 0, {}};
        }
        if (!allocated) {
            result = ardp_fail_all(ARDP_FAILURE);
            break;
        }
        ++calls;
        const int n = net_recv_batch(ardp_socket, batch, want);
        if (n == 0 || (n < 0 && net_last_error() == NET_EINTR)) {
            ask_for_missing();
            timeout_scan();
            ARDP_DEBUG(1, "%d tries in ardp_process_active: %ld ms", calls, elapsed_ms(began));
            break;
        }
        if (n < 0 && net_last_error() == NET_ECONNREFUSED) {
            take_error_reports();
            ++reads;  // a report counts as a read, so that the loop stays bounded
            continue;
        }
        if (n < 0) {
            last_net_error = net_last_error();
            result = ardp_fail_all(ARDP_BAD_RECV);
            break;
        }
        reads += n;
        for (int i = 0; i < n; ++i) {
            PACKET* p = slots[i];
            const Outcome o = take_datagram(p, batch[i].length, batch[i].from, &current_id);
            if (o == Outcome::Taken || o == Outcome::TakenStop) {
                slots[i] = nullptr;
            } else {
                p->seq = 0;
                p->prev = p->next = nullptr;
                p->start = p->text = p->cursor = p->data + PACKET_TEXT_OFFSET;
            }
            // A request ended: the rest of this batch is still handled (it may
            // belong to other requests), but nothing more is read now.
            if (o == Outcome::DropStop || o == Outcome::TakenStop) more = false;
        }
    }
    for (PACKET* p : slots) packet_free(p);
    return result;
}

int16_t ardp_retrieve(RREQ* r, int wait) {
    if (wait > 0) return ARDP_FAILURE;
    clear_error();
    if (r->status == RQ_FREE) {
        internal_error("ardp_retrieve", __LINE__, "Attempt to retrieve free RREQ");
        return set_code(ARDP_BAD_REQ);
    }
    if (r->status == RQ_NOT_SENT) return set_code(ARDP_BAD_REQ);
    for (;;) {
        if (!waiting(r) && !in_list(complete_queue, r)) return set_code(ARDP_BAD_REQ);  // aborted: nothing to wait for
        ardp_process_active();
        if (r->status == RQ_COMPLETE || r->status > 0) break;
        if (wait == ARDP_WAIT_NONE) return ARDP_PENDING;
        ARDP_DEBUG(6, "Waiting for reply...");
        const int ready = ardp_wait(ardp_socket, r->cur_timeout.sec);
        if (ready < 0) {
            ARDP_DEBUG(1, "select failed: returned %d", ready);
            return set_code(ARDP_SELECT_FAILED);
        }
    }
    if (in_list(complete_queue, r)) list_remove(complete_queue, r);
    if (debug_level >= 9) {
        if (r->status > 0) {
            debug_message("Request failed (error %d)!", r->status);
        } else {
            debug_message("Packets received...");
            debug_packets(r->received);
        }
    }
    if (r->status == RQ_COMPLETE) return ARDP_SUCCESS;
    refusal_text(r);
    return set_code(r->status);
}

int16_t ardp_abort(RREQ* r) {
    if (r != nullptr && r->status != RQ_ACTIVE) return ARDP_BAD_REQ;
    RREQ* target = r != nullptr ? r : active_queue;
    if (target == nullptr) return ARDP_SUCCESS;
    return abort_request(target);
}

void ardp_forget(RREQ* r) {
    if (in_list(active_queue, r)) list_remove(active_queue, r);
    if (in_list(complete_queue, r)) list_remove(complete_queue, r);
}
