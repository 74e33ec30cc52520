// A scripted Prospero server for tests: answers every request with a reply
// text of the test's choosing, cut into ARDP packets.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/udp_peer.h"

class CannedServer {
public:
    // reply(request text, request number from 0) gives the reply text.
    explicit CannedServer(std::function<std::string(const std::string&, int)> reply, size_t packet_text = 1250);
    ~CannedServer();
    std::string host_spec() const { return peer_.host_spec(); }
    std::vector<std::string> requests();

private:
    UdpPeer peer_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Sends a whole reply text to the client in packets of at most packet_text octets.
void send_reply(UdpPeer& peer, const Datagram& request, const std::string& text, size_t packet_text = 1250);
