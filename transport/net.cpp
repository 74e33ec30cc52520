/*
 * Wraps POSIX IPv4 UDP calls and the resolver for the transport, turning each failure into one of
 * the program's error numbers. Every failing call stores that number in last_error through
 * fail_errno or directly, and net_last_error reads it back, so it must be read before the next
 * failing call replaces it. Receiving never blocks: single reads, batch reads with recvmmsg and
 * reads of the kernel error queue all return at once, and net_wait_readable is the one call that
 * waits. Ports pass in network order, except that net_local_port returns host order.
 */
#include "transport/net.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int last_error = 0;

// Always returns -1, so a wrapper can fail and record the error in one return.
int fail_errno() {
    last_error = net_error_from_errno(errno);
    return -1;
}

struct ErrnoRow {
    int err;
    int number;
};

constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, 10004},          {EBADF, 10009},           {EACCES, 10013},        {EFAULT, 10014},
    {EINVAL, 10022},         {EMFILE, 10024},          {EWOULDBLOCK, 10035},   {EINPROGRESS, 10036},
    {EALREADY, 10037},       {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},     {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},     {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},  {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},  {ENETDOWN, 10050},        {ENETUNREACH, 10051},   {ENETRESET, 10052},
    {ECONNABORTED, 10053},   {ECONNRESET, 10054},      {ENOBUFS, 10055},       {ENOMEM, 10055},
    {EISCONN, 10056},        {ENOTCONN, 10057},        {ESHUTDOWN, 10058},     {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},      {ECONNREFUSED, 10061},    {ELOOP, 10062},         {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},      {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},     {EUSERS, 10068},
    {EDQUOT, 10069},         {ESTALE, 10070},          {EREMOTE, 10071},
};

}  // namespace

int net_error_from_errno(int err) {
    // Linear search, first match wins; ENOBUFS and ENOMEM share one number, and an errno absent
    // from the table gives 10000.
    for (const auto& row : kErrnoTable)
        if (row.err == err) return row.number;
    return 10000;  // no closer number: the generic one
}

// Only maps the code; callers store it in last_error themselves. A system failure is mapped from
// errno instead.
int net_error_from_resolver(int gai_result) {
    switch (gai_result) {
        case 0: return 0;
        case EAI_NONAME: return NET_HOST_NOT_FOUND;
        case EAI_AGAIN: return NET_TRY_AGAIN;
        case EAI_NODATA: return NET_NO_DATA;
        case EAI_ADDRFAMILY: return NET_NO_DATA;
        case EAI_MEMORY: return NET_ENOBUFS;
        case EAI_SYSTEM: return net_error_from_errno(errno);
        default: return NET_NO_RECOVERY;
    }
}

int net_last_error() { return last_error; }

uint16_t net_service_port(const char* service, const char* protocol) {
    const servent* s = getservbyname(service, protocol);
    // s_port is already in network order and is returned as is.
    return s != nullptr ? static_cast<uint16_t>(s->s_port) : 0;
}

int net_udp_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : fail_errno();
}

bool net_bind_any(int fd, uint16_t port_net) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = port_net;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
    fail_errno();
    return false;
}

uint16_t net_local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

int net_sendto(int fd, const void* data, int length, const sockaddr_in& to) {
    // MSG_NOSIGNAL makes a send failure come back as an error instead of a signal.
    const ssize_t n = sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n >= 0 ? static_cast<int>(n) : fail_errno();
}

int net_recvfrom(int fd, void* buffer, int capacity, sockaddr_in* from) {
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    // MSG_DONTWAIT makes an empty queue a failure whose error is NET_EWOULDBLOCK; from is written
    // only on success.
    const ssize_t n = recvfrom(fd, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&sender), &len);
    if (n < 0) return fail_errno();
    if (from != nullptr) *from = sender;
    return static_cast<int>(n);
}

int net_recv_batch(int fd, NetDatagram* datagrams, int count) {
    constexpr int kMost = 64;
    // At most 64 datagrams per call, so a caller with more buffers must call again.
    if (count > kMost) count = kMost;
    if (count <= 0) return 0;
    mmsghdr messages[kMost] = {};
    iovec parts[kMost] = {};
    for (int i = 0; i < count; ++i) {
        parts[i].iov_base = datagrams[i].buffer;
        parts[i].iov_len = static_cast<size_t>(datagrams[i].capacity);
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        // The kernel writes each sender straight into its NetDatagram, and entries past the
        // returned count keep their old values.
        messages[i].msg_hdr.msg_name = &datagrams[i].from;
        messages[i].msg_hdr.msg_namelen = sizeof datagrams[i].from;
    }
    const int n = recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (n < 0) {
        // An empty queue gives 0 and leaves last_error untouched, unlike net_recvfrom.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return fail_errno();
    }
    for (int i = 0; i < n; ++i) datagrams[i].length = static_cast<int>(messages[i].msg_len);
    return n;
}

bool net_report_errors(int fd) {
    const int on = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0) return true;
    fail_errno();
    return false;
}

int net_take_error_report(int fd, sockaddr_in* destination, bool* port_unreachable) {
    // The report's own text is the head of the datagram that failed; it is
    // not needed, only the destination and the kind of failure.
    char head[64];
    iovec part{head, sizeof head};
    // Room for one extended error and the offending address, with slack for other control
    // messages.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in)) + 64];
    sockaddr_in to{};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return fail_errno();
    }
    bool unreachable = false;
    // If several error messages arrive, the last IP_RECVERR one decides; only an ICMP error whose
    // errno is ECONNREFUSED counts as port unreachable.
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
        sock_extended_err e{};
        std::memcpy(&e, CMSG_DATA(c), sizeof e);
        unreachable = e.ee_origin == SO_EE_ORIGIN_ICMP && e.ee_errno == ECONNREFUSED;
    }
    if (destination != nullptr) *destination = to;
    if (port_unreachable != nullptr) *port_unreachable = unreachable;
    // A report with no usable control message still returns 1, with port_unreachable false.
    return 1;
}

int net_set_receive_buffer(int fd, int bytes) {
    // The result is ignored because the size read back below is what counts.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);  // best effort
    int got = 0;
    socklen_t len = sizeof got;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) != 0) return fail_errno();
    return got;
}

int net_wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, timeout_ms);
    if (n < 0) return fail_errno();
    // A closed or invalid descriptor is reported as the EBADF number; error and hangup events
    // still count as readable.
    if (n > 0 && (p.revents & (POLLNVAL)) != 0) {
        last_error = net_error_from_errno(EBADF);
        return -1;
    }
    return n > 0 ? 1 : 0;
}

void net_close(int fd) {
    if (fd >= 0) close(fd);
}

bool net_parse_address(const char* text, in_addr* out) {
    return text != nullptr && inet_pton(AF_INET, text, out) == 1;
}

const char* net_ntoa(in_addr address) {
    // One static buffer serves every call and holds an empty string when conversion fails.
    static char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) text[0] = '\0';
    return text;
}

int net_resolve(const char* name, HOST_ENTRY* out) {
    *out = HOST_ENTRY{};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &found);
    // On a resolver failure out stays zeroed and the error is both stored and returned.
    if (rc != 0) return last_error = net_error_from_resolver(rc);
    out->addr_type = AF_INET;
    out->addr_length = sizeof(in_addr);
    // Non-IPv4 entries are skipped, and only the first HOST_MAX_ADDRESSES are kept.
    for (const addrinfo* a = found; a != nullptr && out->addr_count < HOST_MAX_ADDRESSES; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        out->addresses[out->addr_count++] = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    }
    freeaddrinfo(found);
    // A name that resolves to no usable IPv4 address counts as NET_NO_DATA.
    if (out->addr_count == 0) return last_error = NET_NO_DATA;
    return 0;
}
