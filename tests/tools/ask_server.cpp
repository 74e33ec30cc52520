/*
 * Sends one request to a loopback port in a single packet with a fresh connection id, gathers
 * reply packets by sequence number until the announced total arrives or a receive times out, and
 * joins them in sequence order.
 */
#include "tests/tools/ask_server.h"

#include <arpa/inet.h>

#include <map>

#include "tests/support/udp_peer.h"

std::string ask_server(int port, const std::string& request, int timeout_ms) {
    // Incremented before use, so the first call sends id 101.
    static uint16_t cid = 100;
    ++cid;
    UdpPeer client;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ReplyHeader header;
    header.cid_net = htons(cid);
    client.send(reply_packet(header, request), to);
    std::map<int, std::string> pieces;
    int total = 0;
    Datagram d;
    // Loops until the count of distinct sequence numbers reaches the last announced total; with a
    // total of 3 and only pieces 1 and 3 stored, it keeps waiting.
    while ((total == 0 || static_cast<int>(pieces.size()) < total) && client.receive(&d, timeout_ms)) {
        if (d.header_length() < 7 || d.field(3) == 0) continue;  // a wait notice, no reply text
        // A repeated sequence number overwrites its earlier piece, and the map's ordering puts
        // pieces back in sequence order.
        pieces[d.field(3)] = d.text();
        total = d.field(5);
    }
    std::string reply;
    for (const auto& [seq, piece] : pieces) reply += piece;
    return reply;
}
