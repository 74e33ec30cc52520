// Texts of the network-stack error numbers shown to the user.
#pragma once

#include <string>

// The text for code, or "Unknown WINSOCK error %u" with the number.
std::string network_error_text(int code);

// The same error in plain words for a message: "the connection was
// refused", "the host cannot be reached" ..., or "network error " and the
// table's text without its prefix.
std::string plain_network_text(int code);

// Whether code is one of the name service's (no such host, try again ...).
bool is_resolver_error(int code);

// "no such host: NAME", with a hint to try again when the name service gave
// no answer (code NET_TRY_AGAIN).
std::string no_such_host_text(const std::string& host, int code);
