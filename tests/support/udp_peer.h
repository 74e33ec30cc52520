// A scripted ARDP peer on 127.0.0.1 for tests: it receives the client's
// datagrams and answers with packets built octet by octet.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Binds fd to an unused port of 127.0.0.1 (or of another loopback address
// given as dotted text, such as 127.0.0.2) and fills address; false on failure.
bool bind_loopback(int fd, sockaddr_in* address, const char* loopback = "127.0.0.1");
// A new UDP socket bound that way, or -1.
int loopback_socket(sockaddr_in* address, const char* loopback = "127.0.0.1");

struct Datagram {
    Bytes bytes;
    sockaddr_in from{};
    int header_length() const { return bytes.empty() ? -1 : bytes[0]; }
    uint16_t cid_net() const;  // octets 1-2 as they stand (network order)
    uint16_t field(int offset) const;  // 16-bit field at offset, host order
    std::string text() const;  // after the header
};

class UdpPeer {
public:
    // On 127.0.0.1, or on another address of the loopback network (127.x.y.z).
    explicit UdpPeer(const char* loopback = "127.0.0.1");
    ~UdpPeer();
    uint16_t port() const { return port_; }
    sockaddr_in address() const;
    std::string host_spec() const;  // "127.0.0.1(port)", with the peer's address

    // Waits up to timeout_ms for one datagram; false when none came.
    bool receive(Datagram* out, int timeout_ms = 1000);
    // Everything that is waiting now, without waiting.
    std::vector<Datagram> drain();
    void send(const Bytes& bytes, const sockaddr_in& to);

    // Answers every datagram from a thread of its own until stopped.
    void respond_in_background(std::function<void(UdpPeer&, const Datagram&)> answer);
    void stop_background();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    in_addr address_{};
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// Fields of a reply header the tests build; the length is chosen by the
// fields present (9, 11, 12, 13 or more octets).
struct ReplyHeader {
    uint16_t cid_net = 0;
    uint16_t seq = 1;
    uint16_t total = 1;
    uint16_t received_through = 0;
    int wait = -1;    // -1: no wait field
    int flags = -1;   // -1: no flags octet
    int option = -1;  // -1: no option octet
    Bytes option_args;
};

Bytes reply_packet(const ReplyHeader& h, const std::string& text);
