// The network-stack operations the transport and the search logic use: IPv4
// UDP over POSIX sockets, with the stack's error numbers (10000-11004) kept as
// the program's own.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// Error numbers the program shows texts for.
constexpr int NET_EINTR = 10004;
constexpr int NET_EWOULDBLOCK = 10035;
constexpr int NET_EADDRINUSE = 10048;
constexpr int NET_ENOBUFS = 10055;
constexpr int NET_ECONNREFUSED = 10061;
constexpr int NET_HOST_NOT_FOUND = 11001;
constexpr int NET_TRY_AGAIN = 11002;
constexpr int NET_NO_RECOVERY = 11003;
constexpr int NET_NO_DATA = 11004;

constexpr uint16_t NET_DEFAULT_DIRSRV_PORT = 1525;

int net_error_from_errno(int err);
int net_error_from_resolver(int gai_result);
// The error number of the last failed operation of this module.
int net_last_error();

// The port of a service in network order, or 0 when unknown.
uint16_t net_service_port(const char* service, const char* protocol);

int net_udp_socket();  // -1 on failure
bool net_bind_any(int fd, uint16_t port_net);
// The local port a socket is bound to, in host order; 0 when none.
uint16_t net_local_port(int fd);
// Octets sent, or -1.
int net_sendto(int fd, const void* data, int length, const sockaddr_in& to);
// Datagram length, or -1 (NET_EWOULDBLOCK as the error when none is waiting).
int net_recvfrom(int fd, void* buffer, int capacity, sockaddr_in* from);
// One datagram of a batch read: the caller's buffer and its capacity; the
// length and the sender are filled in.
struct NetDatagram {
    void* buffer = nullptr;
    int capacity = 0;
    int length = 0;
    sockaddr_in from{};
};
// Reads up to count waiting datagrams in one call, without waiting: the
// number read, 0 when none is waiting, -1 on failure.
int net_recv_batch(int fd, NetDatagram* datagrams, int count);

// Asks the kernel to report errors of datagrams sent from this socket (a
// "port unreachable" from the destination, say) through the socket's error
// queue, also while the socket is not connected. False when it cannot.
bool net_report_errors(int fd);
// Takes one report from the error queue without waiting: 1 with the
// destination of the datagram it concerns and whether the destination's port
// was unreachable (no program takes datagrams there); 0 when the queue is
// empty; -1 on failure.
int net_take_error_report(int fd, sockaddr_in* destination, bool* port_unreachable);

// Asks for a receive queue of bytes octets (the kernel may grant less or
// more); the size the socket has afterwards, or -1.
int net_set_receive_buffer(int fd, int bytes);
// 1 when readable within timeout_ms (0 = poll), 0 when not, -1 on failure.
int net_wait_readable(int fd, int timeout_ms);
void net_close(int fd);

// Dotted-decimal text to an address in network order; false when it is not one.
bool net_parse_address(const char* text, in_addr* out);
// Dotted-decimal text of an address, in a buffer valid until the next call.
const char* net_ntoa(in_addr address);

// A resolved host: address type, address length and addresses (network order).
constexpr int HOST_MAX_ADDRESSES = 8;
struct HOST_ENTRY {
    int16_t addr_type = 0;
    int16_t addr_length = 0;
    int16_t addr_count = 0;
    in_addr addresses[HOST_MAX_ADDRESSES] = {};
};

// Resolves name to IPv4 addresses; 0, or the error number.
int net_resolve(const char* name, HOST_ENTRY* out);
