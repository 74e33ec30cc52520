#include "tests/support/canned_server.h"

void send_reply(UdpPeer& peer, const Datagram& request, const std::string& text, size_t packet_text) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += packet_text) pieces.push_back(text.substr(at, packet_text));
    if (pieces.empty()) pieces.emplace_back();
    const auto total = static_cast<uint16_t>(pieces.size());
    for (uint16_t i = 0; i < total; ++i) {
        ReplyHeader h;
        h.cid_net = request.cid_net();
        h.seq = static_cast<uint16_t>(i + 1);
        h.total = total;
        h.received_through = 1;
        peer.send(reply_packet(h, pieces[i]), request.from);
    }
}

CannedServer::CannedServer(std::function<std::string(const std::string&, int)> reply, size_t packet_text) {
    peer_.respond_in_background([this, reply, packet_text](UdpPeer& self, const Datagram& d) {
        if (d.field(3) == 0) return;  // a status packet or an abort: nothing to answer
        int number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            number = static_cast<int>(requests_.size());
            requests_.push_back(d.text());
        }
        send_reply(self, d, reply(d.text(), number), packet_text);
    });
}

CannedServer::~CannedServer() { peer_.stop_background(); }

std::vector<std::string> CannedServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}
