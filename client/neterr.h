// Texts of the network-stack error numbers shown to the user.
#pragma once

#include <string>

// The text for code, or "Unknown WINSOCK error %u" with the number.
std::string network_error_text(int code);
