/*
 * Reads and writes the "HOST" or "HOST(PORT)" notation: parse_host_port does the splitting and
 * checking, the port and text helpers build on it, and host_name_ok checks a bare name on its own.
 */
#include "client/host_port.h"

bool parse_host_port(const std::string& text, HostPort* out) {
    const size_t open = text.find('(');
    if (open == std::string::npos) {
        *out = HostPort{text, HOST_PORT_NONE};
        return true;
    }
    if (text.back() != ')') return false;
    // This counts the characters between the '(' and the final ')'. For "ftp.x(21)", open is 5 and
    // the size is 9, which gives 2 digits.
    const size_t digits = text.size() - open - 2;
    // At most five digits keep port below 100000, so the sum below cannot overflow before the
    // range test.
    if (digits < 1 || digits > HOST_PORT_DIGITS_MAX) return false;
    int port = 0;
    for (size_t i = open + 1; i < text.size() - 1; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        port = port * 10 + (text[i] - '0');
    }
    // Port 0 is refused as well, as it would read as HOST_PORT_NONE.
    if (port < 1 || port > HOST_PORT_MAX) return false;
    *out = HostPort{text.substr(0, open), port};
    return true;
}

std::string host_port_text(const HostPort& hp) {
    return hp.port == HOST_PORT_NONE ? hp.host : hp.host + "(" + std::to_string(hp.port) + ")";
}

std::string host_port_host(const std::string& text) { return text.substr(0, text.find('(')); }

int host_port_port(const std::string& text, int fallback) {
    HostPort hp;
    return parse_host_port(text, &hp) && hp.port != HOST_PORT_NONE ? hp.port : fallback;
}

bool host_name_ok(const std::string& name) {
    if (name.empty() || name.size() > HOST_NAME_MAX_CHARS || name[0] == '-') return false;
    for (const unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}
