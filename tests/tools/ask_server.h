// One request to a server on a loopback port, sent in one ARDP packet, and
// its reply put together from the packets that come back.
#pragma once

#include <string>

// The reply text; empty when nothing came within timeout_ms of silence.
std::string ask_server(int port, const std::string& request, int timeout_ms = 10000);
