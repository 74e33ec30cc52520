/*
 * Runs a scripted reply loop on a UdpPeer's background responder. Each request datagram is
 * recorded, handed to the test's reply function, remembered under its connection id, and sent back
 * cut into numbered packets. A packet whose field 3 is zero is handled as a status packet: the
 * remembered reply is sent again from just above the packet number in its field 7. The mutex
 * guards the request list, the remembered replies and the status count, which the responder writes
 * and the test thread reads.
 */
#include "tests/support/canned_server.h"

// The text is cut into pieces of packet_text octets; for example, 3000 octets with packet_text
// 1250 gives pieces of 1250, 1250 and 500, so total is 3. An empty text still goes out as one
// empty packet. first counts from 1, so first = 2 sends only packets 2 and 3.
void send_reply(UdpPeer& peer, const Datagram& request, const std::string& text, size_t packet_text, size_t first) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += packet_text) pieces.push_back(text.substr(at, packet_text));
    if (pieces.empty()) pieces.emplace_back();
    const auto total = static_cast<uint16_t>(pieces.size());
    for (size_t i = first - 1; i < total; ++i) {
        ReplyHeader h;
        h.cid_net = request.cid_net();
        h.seq = static_cast<uint16_t>(i + 1);
        h.total = total;
        h.received_through = 1;
        peer.send(reply_packet(h, pieces[i]), request.from);
    }
}

CannedServer::CannedServer(std::function<std::string(const std::string&, int)> reply, size_t packet_text,
                           const char* loopback)
    : peer_(loopback) {
    peer_.respond_in_background([this, reply, packet_text](UdpPeer& self, const Datagram& d) {
        if (d.field(3) == 0) {  // a status packet (or an abort): send again what the client lacks
            if (d.header_length() != 9) return;
            std::pair<Datagram, std::string> sent;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++status_packets_;
                // A status packet for a connection id with no remembered reply is counted but gets
                // no answer.
                const auto found = replies_.find(d.cid_net());
                if (found == replies_.end()) return;
                sent = found->second;
            }
            // Field 7 is the last packet the client holds, so sending starts one above it.
            send_reply(self, sent.first, sent.second, packet_text, size_t{d.field(7)} + 1);
            return;
        }
        // number is the request's position in requests_, counting from 0, taken under the lock.
        // The reply function itself is called with the lock released.
        int number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            number = static_cast<int>(requests_.size());
            requests_.push_back(d.text());
        }
        std::string text = reply(d.text(), number);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            replies_[d.cid_net()] = {d, text};
        }
        send_reply(self, d, text, packet_text);
    });
}

CannedServer::~CannedServer() { peer_.stop_background(); }

int CannedServer::status_packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_packets_;
}

std::vector<std::string> CannedServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}
