/*
 * Defines the C library's send, connect and name-lookup functions under their own names, so that
 * calls from the whole program reach these first. Each one checks its destination address or host
 * name. A refused call fails the way an unreachable network or unknown name would; an allowed call
 * goes on to the next definition, found once per function by dlsym(RTLD_NEXT) and kept in a
 * static.
 */
#include "tests/support/loopback_guard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

bool loopback_destination(const sockaddr* to, socklen_t length) {
    if (to == nullptr) return true;  // a connected socket: its connect was checked
    if (to->sa_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
    sockaddr_in in{};
    std::memcpy(&in, to, sizeof in);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
}

bool loopback_name(const char* name) {
    if (name == nullptr) return true;  // the local host's own addresses
    if (strcasecmp(name, "localhost") == 0) return true;
    in_addr a{};
    return inet_pton(AF_INET, name, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

namespace {

template <class F>
F next_definition(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// These definitions take the place of the C library's for the whole program;
// allowed calls go on to the C library's own.
extern "C" {

ssize_t sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t to_length) {
    using Fn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    static const Fn real = next_definition<Fn>("sendto");
    // A failed lookup of the library's own definition also refuses the call.
    if (!loopback_destination(to, to_length) || real == nullptr) {
        errno = ENETUNREACH;
        return -1;
    }
    return real(fd, data, length, flags, to, to_length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    using Fn = ssize_t (*)(int, const msghdr*, int);
    static const Fn real = next_definition<Fn>("sendmsg");
    if (!loopback_destination(static_cast<const sockaddr*>(message->msg_name), message->msg_namelen) ||
        real == nullptr) {
        errno = ENETUNREACH;
        return -1;
    }
    return real(fd, message, flags);
}

int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
    using Fn = int (*)(int, mmsghdr*, unsigned int, int);
    static const Fn real = next_definition<Fn>("sendmmsg");
    // A single non-loopback message refuses the whole batch before anything is sent.
    for (unsigned int i = 0; i < count; ++i) {
        const msghdr& m = messages[i].msg_hdr;
        if (!loopback_destination(static_cast<const sockaddr*>(m.msg_name), m.msg_namelen) || real == nullptr) {
            errno = ENETUNREACH;
            return -1;
        }
    }
    return real(fd, messages, count, flags);
}

int connect(int fd, const sockaddr* to, socklen_t length) {
    using Fn = int (*)(int, const sockaddr*, socklen_t);
    static const Fn real = next_definition<Fn>("connect");
    // Unlike sendto, a null address is refused here. Sends on a connected socket are let through
    // on the strength of this check.
    if (to == nullptr || !loopback_destination(to, length) || real == nullptr) {
        errno = ENETUNREACH;
        return -1;
    }
    return real(fd, to, length);
}

int getaddrinfo(const char* name, const char* service, const addrinfo* hints, addrinfo** result) {
    using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Fn real = next_definition<Fn>("getaddrinfo");
    // getaddrinfo reports failure through its return value, so EAI_NONAME is returned directly.
    if (!loopback_name(name) || real == nullptr) return EAI_NONAME;
    return real(name, service, hints, result);
}

hostent* gethostbyname(const char* name) {
    using Fn = hostent* (*)(const char*);
    static const Fn real = next_definition<Fn>("gethostbyname");
    if (!loopback_name(name) || real == nullptr) {
        // h_errno carries the reason, as gethostbyname reports it.
        h_errno = HOST_NOT_FOUND;
        return nullptr;
    }
    return real(name);
}

}  // extern "C"
