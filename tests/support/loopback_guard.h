// Linked into the fuzz targets: whatever address or host name an input makes
// the code under test pick, datagrams go only to the loopback network
// (127.0.0.0/8) and names resolve only when they are "localhost" or a dotted
// loopback address. Anything else fails as an unreachable network or an
// unknown name would.
#pragma once

#include <sys/socket.h>

// True when a datagram to this address stays on this machine.
bool loopback_destination(const sockaddr* to, socklen_t length);
// True when resolving this name cannot ask anyone outside this machine.
bool loopback_name(const char* name);
