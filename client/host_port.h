// A host named with its port the way server lists and results write it:
// "HOST" or "HOST(PORT)". Every part of the client above the transport
// reads that notation here.
#pragma once

#include <string>

constexpr int HOST_PORT_NONE = 0;  // no "(PORT)" given
constexpr int HOST_PORT_MAX = 65535;
constexpr size_t HOST_PORT_DIGITS_MAX = 5;
constexpr size_t HOST_NAME_MAX_CHARS = 253;  // the longest host name taken

struct HostPort {
    std::string host;
    int port = HOST_PORT_NONE;
};

// Splits text at its first '(': the host before it and the port in the
// parentheses that end the text, a decimal number of 1 to 5 digits from 1
// to 65535. A text without '(' is all host (the host is not checked). False
// for any other "(PORT)"; *out is then left alone.
bool parse_host_port(const std::string& text, HostPort* out);

// "HOST" or "HOST(PORT)" again.
std::string host_port_text(const HostPort& hp);

// The host of text: the part before its first '(' (the whole text without one).
std::string host_port_host(const std::string& text);

// The port of text, or fallback when it names none or a bad one.
int host_port_port(const std::string& text, int fallback);

// Whether name can be a host name or a dotted address: 1 to
// HOST_NAME_MAX_CHARS letters, digits, '-', '.' and '_', not starting with
// '-' (it would read as an option).
bool host_name_ok(const std::string& name);
