/*
 * Runs the scripted loopback UDP peer used by the tests. A socket is created and bound to a
 * loopback address with a port the kernel picks, and the bound address is read back and stored.
 * Tests then wait for datagrams with a timeout, drain whatever is queued, or send bytes to the
 * client. respond_in_background polls on a thread of its own and calls the given answer for each
 * datagram until stop_background clears the shared flag. The destructor stops that thread before
 * closing the socket. reply_packet builds reply headers octet by octet, puts the header length in
 * octet 0, and appends the text after it.
 */
#include "tests/support/udp_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

// Copies octets 1 and 2 without swapping, so the value keeps network order; a datagram shorter
// than 3 octets gives 0.
uint16_t Datagram::cid_net() const {
    uint16_t v = 0;
    if (bytes.size() >= 3) std::memcpy(&v, bytes.data() + 1, 2);
    return v;
}

// Reads two octets as a big-endian number: 0x01 then 0x02 give 258. It gives 0 when the datagram
// ends before offset + 2.
uint16_t Datagram::field(int offset) const {
    if (bytes.size() < static_cast<size_t>(offset + 2)) return 0;
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::string Datagram::text() const {
    const int h = header_length();
    // An empty datagram has length -1, and a length octet past the end means no text; both give an
    // empty string. A length of 9 in a 14-octet datagram leaves 5 octets of text.
    if (h < 0 || static_cast<size_t>(h) > bytes.size()) return {};
    return std::string(bytes.begin() + h, bytes.end());
}

bool bind_loopback(int fd, sockaddr_in* address, const char* loopback) {
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    // Only the loopback network: nothing a test does may leave this machine.
    if (inet_pton(AF_INET, loopback, &address->sin_addr) != 1 || (ntohl(address->sin_addr.s_addr) >> 24) != 127)
        return false;
    // sin_port is still zero from the reset above, so bind picks an unused port, and getsockname
    // writes that port back into address.
    if (bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0) return false;
    socklen_t len = sizeof *address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(address), &len) == 0;
}

int loopback_socket(sockaddr_in* address, const char* loopback) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A failed socket call returns its negative value directly; a socket that fails to bind is
    // closed so no descriptor is left open.
    if (fd >= 0 && !bind_loopback(fd, address, loopback)) {
        close(fd);
        return -1;
    }
    return fd;
}

UdpPeer::UdpPeer(const char* loopback) {
    sockaddr_in a{};
    fd_ = loopback_socket(&a, loopback);
    if (fd_ < 0) throw std::runtime_error("loopback socket");
    port_ = ntohs(a.sin_port);
    address_ = a.sin_addr;
}

// The background thread polls fd_, so it must be joined before the descriptor is closed.
UdpPeer::~UdpPeer() {
    stop_background();
    close(fd_);
}

sockaddr_in UdpPeer::address() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address_;
    a.sin_port = htons(port_);
    return a;
}

std::string UdpPeer::host_spec() const {
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address_, dotted, sizeof dotted);
    return std::string(dotted) + "(" + std::to_string(port_) + ")";
}

bool UdpPeer::receive(Datagram* out, int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 0 on a timeout and a negative value on error, and both count as no datagram.
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    // 65536 octets is more than any IPv4 UDP payload, so a datagram is never cut short here.
    unsigned char buf[65536];
    socklen_t len = sizeof out->from;
    const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&out->from), &len);
    if (n < 0) return false;
    out->bytes.assign(buf, buf + n);
    return true;
}

std::vector<Datagram> UdpPeer::drain() {
    std::vector<Datagram> all;
    Datagram d;
    while (receive(&d, 0)) all.push_back(d);
    return all;
}

void UdpPeer::send(const Bytes& bytes, const sockaddr_in& to) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void UdpPeer::respond_in_background(std::function<void(UdpPeer&, const Datagram&)> answer) {
    // The flag is set before the thread starts, so the loop does not see false and exit at once.
    // The 20 ms poll bounds how long stop_background waits for the loop to notice the flag.
    running_ = true;
    thread_ = std::thread([this, answer] {
        while (running_) {
            Datagram d;
            if (receive(&d, 20)) answer(*this, d);
        }
    });
}

void UdpPeer::stop_background() {
    running_ = false;
    // join is reached only when a thread was started, so this also runs when no thread ever was.
    if (thread_.joinable()) thread_.join();
}

Bytes reply_packet(const ReplyHeader& h, const std::string& text) {
    // The fixed part (9 octets) and the wait field that optional fields need
    // are laid out in place, then copied into the packet at their length.
    unsigned char head[11] = {};
    auto put16 = [&head](size_t at, uint16_t v) {
        head[at] = static_cast<unsigned char>(v >> 8);
        head[at + 1] = static_cast<unsigned char>(v);
    };
    // cid_net is already in network order and is copied as it stands; the other fields are written
    // high octet first.
    std::memcpy(head + 1, &h.cid_net, 2);
    put16(3, h.seq);
    put16(5, h.total);
    put16(7, h.received_through);
    size_t head_length = 9;
    // The wait field is written whenever flags or an option follow, because those come after it; a
    // wait of -1 is then sent as 0. All fields at -1 give 9 octets, flags of 1 alone give 12, and
    // an option with two arguments gives 15.
    if (h.wait >= 0 || h.flags >= 0 || h.option >= 0) {
        put16(9, static_cast<uint16_t>(h.wait < 0 ? 0 : h.wait));
        head_length = 11;
    }
    Bytes b(head, head + head_length);
    if (h.flags >= 0 || h.option >= 0) b.push_back(static_cast<unsigned char>(h.flags < 0 ? 0 : h.flags));
    if (h.option >= 0) {
        b.push_back(static_cast<unsigned char>(h.option));
        b.insert(b.end(), h.option_args.begin(), h.option_args.end());
    }
    // The length is set after the option arguments and before the text, so it covers the whole
    // header and none of the text.
    b[0] = static_cast<unsigned char>(b.size());
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
