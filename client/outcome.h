// What the user is told when a request ends: a plain sentence before the
// protocol's own error text, and the count of hits with a notice when the
// hit limit was reached.
#pragma once

#include <cstdint>
#include <string>

struct HOST_ENTRY;

// A sentence saying in plain words why a request to server ended with the
// error code (a transport or protocol code); detail is the server's own text
// of the error, which the sentence quotes for refusals. Empty for a code
// without one of its own.
std::string plain_error_sentence(int code, int search_type, const std::string& server, const std::string& detail);

// The one message of a request that ended because the server's host said
// nothing listens at the port. server is the entry as searched ("host" or
// "host(port)"), address what its name resolved to (may be null). On this
// machine the message says how to start vestigor-server there.
std::string port_unreachable_message(const std::string& server, const HOST_ENTRY* address);

// Whether the address is this machine's: loopback, or one of its interfaces.
bool address_is_this_machine(uint32_t address_network_order);

// "12 hits." or, when the limit was reached, "20 hits: Max Hits (Advanced)
// reached; there may be more." (short enough for the status bar of a small
// window). A limit of 0 or less never counts as reached.
std::string hits_text(long hits, int max_hits);
