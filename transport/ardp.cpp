// Sending requests, the receive engine, time-outs, server notes and abort.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <ctime>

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

bool same_sender(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool from_a_peer(const sockaddr_in& from) {
    for (const RREQ* r = active_queue; r != nullptr; r = r->next)
        if (same_sender(r->peer, from)) return true;
    return false;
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

// Sends the abort packet for target and takes it out of the active queue.
int16_t abort_request(RREQ* target) {
    PACKET* p = packet_alloc();
    if (p == nullptr) return ARDP_FAILURE;
    const int len = ardp_write_abort_header(reinterpret_cast<unsigned char*>(p->start), target->cid);
    describe_peer("Sending abort message", target, 6);
    const int sent = net_sendto(ardp_socket, p->start, len, target->peer);
    packet_free(p);
    if (sent < len) {
        last_net_error = net_last_error();
        ARDP_DEBUG(1, "sent only %d/%d: ", sent, len);
        return ARDP_NOT_SENT;
    }
    ARDP_DEBUG(6, "Sent.");
    target->status = RQ_ABORTED;
    list_remove(active_queue, target);
    return ARDP_SUCCESS;
}

// The transport gives up on the first active request by itself (a send was
// cancelled). Its owner must learn of it, so it ends with code 4 instead of
// vanishing from both queues.
void abort_by_transport() {
    RREQ* target = active_queue;
    if (target == nullptr) return;
    if (abort_request(target) == ARDP_SUCCESS) {
        target->status = ARDP_NOT_SENT;
        list_append(complete_queue, target);
    }
}

void timeout_scan() {
    const int32_t now = ardp_clock();
    for (RREQ* r = active_queue; r != nullptr;) {
        RREQ* next = r->next;
        if (r->deadline.sec != 0 && r->deadline.sec <= now) {
            if (r->retries_left != 0) {
                --r->retries_left;
                if (r->cur_timeout.sec < kLongestTimeout) r->cur_timeout.sec *= 2;
                ARDP_DEBUG(8, "Connection %d timed out - Setting timeout to %d seconds.", ntohs(r->cid),
                           r->cur_timeout.sec);
                r->deadline.sec = now + r->cur_timeout.sec;
                ardp_transmit(r, ARDP_WINDOW);
            } else {
                r->retries_left = -1;
                ARDP_DEBUG(8, "Connection %d timed out - Retry count exceeded.", ntohs(r->cid));
                finish(r, ARDP_TIMEOUT);
            }
        }
        r = next;
    }
}

enum class Notes { Go, Refused };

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
            r->deadline.sec = ardp_clock() + r->cur_timeout.sec;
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
            return Notes::Refused;
        case ARDP_OPT_REDIRECT:
            if (h >= 19) {
                std::memcpy(&r->peer.sin_addr.s_addr, d + 13, 4);
                std::memcpy(&r->peer.sin_port, d + 17, 2);
                ARDP_DEBUG(8, "***ARDP redirect to %s(%d)***", net_ntoa(r->peer.sin_addr), ntohs(r->peer.sin_port));
                ardp_transmit(r, ARDP_WINDOW);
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

// Files p into the request's received list; false when it was a duplicate
// (and has been released).
bool file_packet(RREQ* r, PACKET* p) {
    const int16_t s = p->seq;
    if (r->received == nullptr) {
        list_append(r->received, p);
        if (s == 1) {
            r->received_last = p;
            r->received_through = 1;
        }
        return true;
    }
    if (r->received_last != nullptr && s <= r->received_through) {
        packet_free(p);
        return false;
    }
    if (r->received->seq > s) {
        list_insert_before(r->received, r->received, p);
        if (s == 1) {
            r->received_last = p;
            r->received_through = 1;
        }
        return true;
    }
    PACKET* q = r->received_last != nullptr ? r->received_last : r->received;
    while (q != nullptr && q->seq < s) q = q->next;
    if (q != nullptr && q->seq == s) {
        packet_free(p);
        return false;
    }
    list_insert_before(r->received, q, p);
    return true;
}

void advance(RREQ* r) {
    while (r->received_last != nullptr && r->received_last->next != nullptr &&
           r->received_last->next->seq == r->received_last->seq + 1) {
        PACKET* following = r->received_last->next;
        ARDP_DEBUG(8, "Packets now received through %d", following->seq);
        if (r->received_last->length == -1) {
            PACKET* control = r->received_last;
            list_remove(r->received, control);
            packet_free(control);
        }
        r->received_last = following;
        r->received_through = following->seq;
        ardp_set_headers(r);
        r->cur_timeout.sec = larger(r->server_wait, r->timeout);
        r->retries_left = r->retries;
    }
}

void complete(RREQ* r) {
    ARDP_DEBUG(7, "The complete response has been received.");
    if (r->status == RQ_ACK_PENDING) {
        if (r->peer.sin_family == AF_INET)
            ARDP_DEBUG(7, "Acknowledging final packet to %s(%d)", net_ntoa(r->peer.sin_addr), ntohs(r->peer.sin_port));
        else
            ARDP_DEBUG(7, "Acknowledging final packet");
        ardp_transmit(r, ARDP_WINDOW);
    }
    r->reply = r->received;
    finish(r, RQ_COMPLETE);
}

void debug_packets(const PACKET* chain) {
    for (const PACKET* p = chain; p != nullptr; p = p->next) {
        const int text_len = p->length < 0 ? 0 : p->length - static_cast<int>(p->text - p->start);
        debug_message("Packet %d:%.*s", p->seq, text_len > 0 ? text_len : 0, p->text);
    }
}

}  // namespace

int32_t ardp_clock_default() { return static_cast<int32_t>(std::time(nullptr)); }

int ardp_wait_default(int fd, int32_t seconds) {
    const int32_t capped = seconds < 0 ? 0 : (seconds > 86400 ? 86400 : seconds);
    return net_wait_readable(fd, capped * 1000);
}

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
    const auto end = static_cast<int16_t>(ardp_local_port + ardp_port_range);
    if (end <= ardp_local_port) return ARDP_SUCCESS;
    if (net_bind_any(fd, htons(static_cast<uint16_t>(ardp_local_port)))) return ARDP_SUCCESS;
    last_net_error = net_last_error();
    if (last_net_error == NET_EADDRINUSE) {
        last_net_error = NET_EINTR;
        return set_code(ARDP_UDP_CANT);
    }
    return ARDP_SUCCESS;
}

int16_t ardp_send(RREQ* r, const char* hostname, sockaddr_in* address, int wait) {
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

    while (r->to_send != nullptr) {
        if (r->sent_total == INT16_MAX) return set_code(ARDP_BAD_REQ);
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

    if (address != nullptr && address->sin_addr.s_addr != 0) {
        r->peer = *address;
    } else {
        if (hostname == nullptr || hostname[0] == '\0') {
            ARDP_DEBUG(1, "ardp_send: Null hostname specified");
            return set_code(ARDP_BAD_HOSTNAME);
        }
        char name[ARDP_HOSTNAME_SIZE];
        std::snprintf(name, sizeof name, "%s", hostname);
        r->peer = sockaddr_in{};
        r->peer.sin_family = AF_INET;
        if (char* paren = std::strchr(name, '(')) {
            long port = 0;
            const char* digit = paren + 1;
            for (; *digit >= '0' && *digit <= '9' && port <= 65535; ++digit) port = port * 10 + (*digit - '0');
            if (port > 0 && port <= 65535) r->peer.sin_port = htons(static_cast<uint16_t>(port));
            *paren = '\0';
        }
        if (resolved_host != nullptr && resolved_host->addr_count > 0) {
            r->peer.sin_family = static_cast<sa_family_t>(resolved_host->addr_type);
            r->peer.sin_addr = resolved_host->addresses[0];
        } else if (!net_parse_address(name, &r->peer.sin_addr)) {
            last_net_error = NET_HOST_NOT_FOUND;
            ARDP_DEBUG(1, "ardp: Can't resolve host %s", name);
            ARDP_DEBUG(1, "ardp: Winsock error is %d", last_net_error);
            return set_code(ARDP_BAD_HOSTNAME);
        }
    }
    if (r->peer.sin_port == 0) r->peer.sin_port = ardp_server_port;
    if (address != nullptr && address->sin_addr.s_addr == 0) *address = r->peer;

    const int16_t rc = ardp_set_headers(r);
    if (rc != ARDP_SUCCESS) return set_code(rc);
    r->status = RQ_ACTIVE;
    list_append(active_queue, r);
    r->deadline.sec = ardp_clock() + r->cur_timeout.sec;
    ardp_transmit(r, ARDP_WINDOW);
    return ardp_retrieve(r, wait);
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
        const int sent = net_sendto(ardp_socket, p->start, p->length, r->peer);
        if (sent < p->length) {
            ARDP_DEBUG(1, "sent only %d/%d: ", sent, p->length);
            last_net_error = net_last_error();
            if (last_net_error == NET_EINTR) abort_by_transport();
            return ARDP_NOT_SENT;
        }
        ARDP_DEBUG(6, "Sent.");
    }
    return ARDP_SUCCESS;
}

int16_t ardp_fail_all(int16_t code) {
    while (active_queue != nullptr) finish(active_queue, code);
    return set_code(code);
}

int16_t ardp_process_active() {
    const auto began = std::chrono::steady_clock::now();
    uint16_t current_id = 0;
    for (int tries = 1;; ++tries) {
        if (tries > ARDP_READS_PER_CALL) {  // a flood must not keep time-outs from firing
            timeout_scan();
            return ARDP_SUCCESS;
        }
        const int ready = net_wait_readable(ardp_socket, 0);
        if (ready == 0) {
            timeout_scan();
            ARDP_DEBUG(1, "%d tries in ardp_process_active: %ld ms", tries, elapsed_ms(began));
            return ARDP_SUCCESS;
        }
        if (ready < 0) {
            ARDP_DEBUG(1, "select failed: returned %d", ready);
            return ardp_fail_all(ARDP_SELECT_FAILED);
        }
        PACKET* p = packet_alloc();
        if (p == nullptr) return ardp_fail_all(ARDP_FAILURE);
        sockaddr_in from{};
        const int n = net_recvfrom(ardp_socket, p->data, PACKET_MAX_DATAGRAM, &from);
        if (n < 0) {
            last_net_error = net_last_error();
            packet_free(p);
            return ardp_fail_all(ARDP_BAD_RECV);
        }
        p->data[n] = '\0';
        p->length = static_cast<int16_t>(n);
        p->start = p->data;
        ARDP_DEBUG(6, "Received packet from %s", net_ntoa(from.sin_addr));

        // Only the servers of active requests are listened to.
        if (!from_a_peer(from)) {
            packet_free(p);
            continue;
        }
        const auto* d = reinterpret_cast<const unsigned char*>(p->data);
        const int h = d[0];
        if (h > ARDP_HDR_MAX) {
            packet_free(p);
            if (count_active() >= 2) continue;
            return ardp_fail_all(ARDP_BAD_VERSION);
        }
        if (h > n) {  // a header longer than the datagram: nothing in it can be trusted
            packet_free(p);
            continue;
        }
        if (h >= 3 && (d[1] != 0 || d[2] != 0)) std::memcpy(&current_id, d + 1, 2);

        RREQ* r = active_queue;
        while (r != nullptr && !(r->cid == current_id && same_sender(r->peer, from))) r = r->next;
        if (r == nullptr) {
            ARDP_DEBUG(6, "Packet received for inactive request (cid %d)", ntohs(current_id));
            packet_free(p);
            if (current_id != 0 || count_active() >= 2) continue;
            return ardp_fail_all(ARDP_BAD_VERSION);
        }

        if (h < 5) {
            p->seq = 1;
            r->reply_total = 1;
        } else {
            p->seq = static_cast<int16_t>(ardp_get16(d + 3));
        }
        if (h >= 7) {
            const auto total = static_cast<int16_t>(ardp_get16(d + 5));
            if (total > 0) r->reply_total = total;  // a "total" above 32767 is not one
            reply_total_shown = r->reply_total;
        }
        if (h >= 9) {
            const uint16_t through = ardp_get16(d + 7);
            if (through > r->peer_received_through) r->peer_received_through = through;
        }
        if (server_notes(r, p, h) == Notes::Refused) {
            packet_free(p);
            continue;
        }
        if (p->seq <= 0) {  // control information only, or a number no reply can have
            packet_free(p);
            continue;
        }
        if (p->length != -1) p->length = static_cast<int16_t>(p->length - h);
        p->start += h;
        p->text = p->cursor = p->start;
        if (p->length == -1) p->text[0] = '\0';  // a control packet carries no text

        ARDP_DEBUG(8, "Packet %d of %d (cid=%d)\n", p->seq, r->reply_total, ntohs(r->cid));
        if (ardp_progress != nullptr) ardp_progress(p->seq);

        file_packet(r, p);
        advance(r);
        const bool no_gap = r->received_last != nullptr && r->received_last->next == nullptr;
        if (no_gap && r->status == RQ_GAPS) r->status = RQ_ACTIVE;
        else if (!no_gap && r->status == RQ_ACTIVE) r->status = RQ_GAPS;
        if (r->received_last != nullptr && r->received_last->seq == r->reply_total) {
            complete(r);
            return ARDP_SUCCESS;
        }
    }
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
        const bool waiting = r->status == RQ_ACTIVE || r->status == RQ_GAPS || r->status == RQ_ACK_PENDING;
        if (!waiting && !in_list(complete_queue, r)) return set_code(ARDP_BAD_REQ);  // aborted: nothing to wait for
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
