// A scripted Prospero server for tests: answers every request with a reply
// text of the test's choosing, cut into ARDP packets, and answers a status
// packet by sending again the packets above the mark it carries.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/udp_peer.h"

class CannedServer {
public:
    // reply(request text, request number from 0) gives the reply text.
    explicit CannedServer(std::function<std::string(const std::string&, int)> reply, size_t packet_text = 1250,
                          const char* loopback = "127.0.0.1");
    ~CannedServer();
    std::string host_spec() const { return peer_.host_spec(); }
    uint16_t port() const { return peer_.port(); }
    std::vector<std::string> requests();
    int status_packets();  // status packets received so far

private:
    UdpPeer peer_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::map<uint16_t, std::pair<Datagram, std::string>> replies_;  // by connection id
    int status_packets_ = 0;
};

// Sends a reply text to the client in packets of at most packet_text octets,
// from packet number first on.
void send_reply(UdpPeer& peer, const Datagram& request, const std::string& text, size_t packet_text = 1250,
                size_t first = 1);
