// Arbitrary reply texts, cut into packets, through the directory query's
// reply reader. The first input octet picks the packet size; the rest is the
// reply. Every request the query sends stays on the loopback network: the
// first server is pinned through the resolved host, and a FORWARDED line or
// union link naming another address only ever reaches a send that drops
// anything outside 127/8 (a name is handed back for resolution, never
// looked up).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "prospero/getdir.h"
#include "prospero/status.h"
#include "tests/support/udp_peer.h"
#include "transport/net.h"

namespace {

int loopback_only(int fd, const void* data, int length, const sockaddr_in& to, int* error) {
    if ((ntohl(to.sin_addr.s_addr) >> 24) != 127) return length;  // as if sent
    return ardp_sendto_default(fd, data, length, to, error);
}

struct Harness {
    UdpPeer server;
    HOST_ENTRY loopback;
    std::string host;
    Harness() {
        loopback.addr_type = AF_INET;
        loopback.addr_length = 4;
        loopback.addr_count = 1;
        loopback.addresses[0].s_addr = htonl(INADDR_LOOPBACK);
        resolved_host = &loopback;
        ardp_sendto = loopback_only;
        ardp_port_range = 0;
        host = server.host_spec();
    }
};

void release(VDIR& dir) {
    p_get_dir_release(&dir);
    vl_free_list(dir.links);
    vl_free_list(dir.ulinks);
    at_free_list(dir.attributes);
    dir = VDIR{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness h;
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 200;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

    VLINK* dlink = vl_alloc();
    dlink->host = stcopy(h.host.c_str());
    dlink->hsoname = stcopy("ARCHIE/MATCH(20,20,20,0,S)/x");
    VDIR dir;
    const uint32_t flags = LIST_ATTRIBUTES | LIST_NOSORT | LIST_ASYNC | (data[0] & 0x80 ? 7 : 0);
    int16_t r = p_get_dir(dlink, data[0] & 0x40 ? "*x*" : nullptr, &dir, flags, nullptr);
    Datagram request;
    if (r == GETDIR_PENDING && h.server.receive(&request, 1000)) {
        std::vector<std::string> pieces;
        for (size_t at = 0; at < reply.size(); at += piece) pieces.push_back(reply.substr(at, piece));
        if (pieces.empty()) pieces.emplace_back();
        for (size_t i = 0; i < pieces.size() && i < 400; ++i) {
            ReplyHeader hdr;
            hdr.cid_net = request.cid_net();
            hdr.seq = static_cast<uint16_t>(i + 1);
            hdr.total = static_cast<uint16_t>(pieces.size() < 400 ? pieces.size() : 400);
            h.server.send(reply_packet(hdr, pieces[i]), request.from);
        }
        r = p_get_dir(dlink, data[0] & 0x40 ? "*x*" : nullptr, &dir, flags, nullptr);
    }
    h.server.drain();  // forwarded or union requests are not answered
    release(dir);
    vl_free(dlink);
    st_release(p_motd);
    p_motd = nullptr;
    return 0;
}
