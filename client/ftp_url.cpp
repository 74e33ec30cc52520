#include "client/ftp_url.h"

#include "client/host_port.h"

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Each octet outside the set becomes '%' and two upper-case hex digits, high nibble first: a space
// (0x20) gives "%20" and an octet 0xE9 gives "%E9", so multi-byte characters are encoded octet by
// octet.
void append_encoded(std::string& out, const std::string& text, bool keep_slash) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || (keep_slash && c == '/')) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

// "ftp://" host [":" port], the host encoded.
std::string address_start(const std::string& host, int port) {
    std::string url = "ftp://";
    append_encoded(url, host, false);
    if (port != HOST_PORT_NONE) url += ":" + std::to_string(port);
    return url;
}

}  // namespace

std::string url_encoded(const std::string& text, bool keep_slash) {
    std::string out;
    append_encoded(out, text, keep_slash);
    return out;
}

std::string ftp_url(const std::string& host, const std::string& path, bool directory) {
    HostPort hp;
    // An entry whose "(PORT)" does not parse is used whole as the host, with no port.
    if (!parse_host_port(host, &hp)) hp = HostPort{host, HOST_PORT_NONE};
    std::string url = address_start(hp.host, hp.port);
    std::string p = path.empty() || path[0] != '/' ? "/" + path : path;
    if (directory && p.back() != '/') p += '/';
    append_encoded(url, p, true);
    return url;
}

std::string ftp_transfer_url(const std::string& host, int port, const std::string& absolute_path) {
    std::string url = address_start(host, port) + "/%2F";
    append_encoded(url, absolute_path.empty() ? absolute_path : absolute_path.substr(1), true);
    return url;
}
