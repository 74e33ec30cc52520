// Arbitrary datagrams from the server of an active request into the receive
// engine. Input: a sequence of (length octet, that many octets) datagrams.
// Every address the engine may send to stays on the loopback interface.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/support/udp_peer.h"
#include "text/list.h"
#include "transport/ardp.h"
#include "transport/net.h"

namespace {

int32_t now = 1000;
int32_t clock_now() { return now; }

// Every datagram the engine sends goes through here: one for an address
// outside the loopback network is not sent at all, whatever a redirect said.
int loopback_only(int fd, const void* data, int length, const sockaddr_in& to, int* error) {
    if ((ntohl(to.sin_addr.s_addr) >> 24) != 127) return length;  // as if sent
    return ardp_sendto_default(fd, data, length, to, error);
}

struct Sockets {
    int server = -1;
    sockaddr_in server_addr{};
    sockaddr_in client_addr{};
    Sockets() {
        ardp_clock = clock_now;
        ardp_sendto = loopback_only;
        server = loopback_socket(&server_addr);
        ardp_socket = net_udp_socket();
        bind_loopback(ardp_socket, &client_addr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sockets s;
    RREQ* r = rreq_alloc();
    r->cid = htons(0x0102);
    r->peer = s.server_addr;
    r->status = RQ_ACTIVE;
    r->deadline.sec = now + 4;
    PACKET* p = packet_alloc();
    p->seq = 1;
    p->length = 1;
    list_append(r->sent, p);
    r->sent_total = 1;
    list_append(active_queue, r);

    size_t at = 0;
    for (int datagrams = 0; at < size && datagrams < 64; ++datagrams) {
        const size_t len = data[at++];
        const size_t take = len < size - at ? len : size - at;
        uint8_t datagram[256];
        std::memcpy(datagram, data + at, take);
        // A redirect may only ever point at this machine: the engine sends to
        // the new address at once.
        if (take >= 17 && datagram[0] >= 17 && datagram[12] == 4) {
            const in_addr_t loopback = htonl(INADDR_LOOPBACK);
            std::memcpy(datagram + 13, &loopback, 4);
        }
        sendto(s.server, datagram, take, 0, reinterpret_cast<sockaddr*>(&s.client_addr), sizeof s.client_addr);
        at += take;
        ardp_process_active();
    }
    now += 5;
    ardp_process_active();  // the time-out path as well

    // Whatever state the request ended in, it is in exactly one place.
    while (active_queue != nullptr) {
        RREQ* x = active_queue;
        list_remove(active_queue, x);
        rreq_free(x);
    }
    while (complete_queue != nullptr) {
        RREQ* x = complete_queue;
        list_remove(complete_queue, x);
        rreq_free(x);
    }
    // Drain what the engine sent back (retransmissions, acknowledgements).
    char sink[2048];
    while (recv(s.server, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    return 0;
}
