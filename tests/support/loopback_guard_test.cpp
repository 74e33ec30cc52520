#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/loopback_guard.h"
#include "tests/support/udp_peer.h"

namespace {

sockaddr_in address(const char* dotted, uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is stored as given, so callers pass one already in network order, such as
    // bound.sin_port.
    a.sin_port = port;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

bool allowed(const char* dotted) {
    const sockaddr_in a = address(dotted);
    return loopback_destination(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

}  // namespace

TEST(LoopbackGuard, OnlyLoopbackDestinationsAndNames) {
    EXPECT_TRUE(allowed("127.0.0.1"));
    EXPECT_TRUE(allowed("127.255.0.9"));
    for (const char* outside : {"10.0.0.1", "192.168.1.1", "8.8.8.8", "0.0.0.0", "255.255.255.255", "128.0.0.1"})
        EXPECT_FALSE(allowed(outside)) << outside;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    EXPECT_FALSE(loopback_destination(reinterpret_cast<const sockaddr*>(&v6), sizeof v6));
    const sockaddr_in a = address("127.0.0.1");
    // A length of 4 is shorter than sockaddr_in, so even a loopback address is refused.
    EXPECT_FALSE(loopback_destination(reinterpret_cast<const sockaddr*>(&a), 4));  // cut short

    EXPECT_TRUE(loopback_name("localhost"));
    EXPECT_TRUE(loopback_name("127.0.0.2"));
    // Each of these fails one rule: a name outside loopback, a non-loopback dotted address, a name
    // not exactly localhost, an empty string, and trailing text that inet_pton rejects.
    for (const char* outside : {"ftp.example.org", "10.1.2.3", "localhost.example", "", "127.0.0.1 x"})
        EXPECT_FALSE(loopback_name(outside)) << outside;
}

TEST(LoopbackGuard, TakesThePlaceOfTheLibrarySend) {
    // 0.0.0.0 would reach this machine's own socket through the kernel; the
    // guard refuses it like any address outside 127.0.0.0/8.
    sockaddr_in bound{};
    const int receiver = loopback_socket(&bound);
    ASSERT_GE(receiver, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    const sockaddr_in any = address("0.0.0.0", bound.sin_port);
    errno = 0;
    EXPECT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&any), sizeof any), -1);
    EXPECT_EQ(errno, ENETUNREACH);
    char got[4];
    // MSG_DONTWAIT makes recv return -1 at once on an empty queue instead of blocking the test.
    EXPECT_EQ(recv(receiver, got, sizeof got, MSG_DONTWAIT), -1);  // nothing arrived

    EXPECT_EQ(sendto(sender, "y", 1, 0, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 1);
    pollfd wait{receiver, POLLIN, 0};
    // poll waits up to two seconds for the allowed datagram before the test fails.
    ASSERT_EQ(poll(&wait, 1, 2000), 1);
    EXPECT_EQ(recv(receiver, got, sizeof got, 0), 1);
    EXPECT_EQ(got[0], 'y');
    close(sender);
    close(receiver);
}
