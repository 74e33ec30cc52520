/*
 * Turns network-stack error numbers into texts for the user. A full table gives each code's text,
 * and a shorter table gives plain words for some codes. plain_network_text falls back on the full
 * text without its prefix. Resolver codes are told apart by range, and no_such_host_text words a
 * failed lookup.
 */
#include "client/neterr.h"

#include "transport/net.h"

namespace {

// One code and its text. Both tables are searched linearly, and the first matching row wins.
struct Row {
    int code;
    const char* text;
};

constexpr Row kTexts[] = {
    {10000, "WINSOCK ERROR: Base Error"},
    {10004, "WINSOCK ERROR: Blocking call was cancelled via WSACancelBlockingCall()"},
    {10009, "WINSOCK ERROR: EBADF."},
    {10013, "WINSOCK ERROR: EACCES"},
    {10014, "WINSOCK ERROR: EFAULT"},
    {10022, "WINSOCK ERROR: Buffer too small."},
    {10024, "WINSOCK ERROR: EMFILE"},
    {10035, "WINSOCK ERROR: Call would block socket that is marked as non-blocking"},
    {10036, "WINSOCK ERROR: A blocking socket call is in progress"},
    {10037, "WINSOCK ERROR: EALREADY"},
    {10038, "WINSOCK ERROR: ENOTSOCK"},
    {10039, "WINSOCK ERROR: EDESTADDRREQ"},
    {10040, "WINSOCK ERROR: EMSGSIZE"},
    {10041, "WINSOCK ERROR: EPROTOTYPE"},
    {10042, "WINSOCK ERROR: ENOPROTOOPT"},
    {10043, "WINSOCK ERROR: EPROTONOSUPPORT"},
    {10044, "WINSOCK ERROR: ESOCKTNOSUPPORT"},
    {10045, "WINSOCK ERROR: EOPNOTSUPP"},
    {10046, "WINSOCK ERROR: EPFNOSUPPORT"},
    {10047, "WINSOCK ERROR: EAFNOSUPPORT"},
    {10048, "WINSOCK ERROR: EADDRINUSE"},
    {10049, "WINSOCK ERROR: EADDRNOTAVAIL"},
    {10050, "WINSOCK ERROR: ENETDOWN"},
    {10051, "WINSOCK ERROR: ENETUNREACH"},
    {10052, "WINSOCK ERROR: ENETRESET"},
    {10053, "WINSOCK ERROR: ECONNABORTED"},
    {10054, "WINSOCK ERROR: ECONNRESET"},
    {10055, "WINSOCK ERROR: ENOBUFS: No or insufficient buffer space is available"},
    {10056, "WINSOCK ERROR: EISCONN"},
    {10057, "WINSOCK ERROR: ENOTCONN"},
    {10058, "WINSOCK ERROR: ESHUTDOWN"},
    {10059, "WINSOCK ERROR: ETOOMANYREFS"},
    {10060, "WINSOCK ERROR: ETIMEDOUT"},
    {10061, "WINSOCK ERROR: ECONNREFUSED"},
    {10062, "WINSOCK ERROR: ELOOP"},
    {10063, "WINSOCK ERROR: ENAMETOOLONG"},
    {10064, "WINSOCK ERROR: EHOSTDOWN"},
    {10065, "WINSOCK ERROR: EHOSTUNREACH"},
    {10066, "WINSOCK ERROR: ENOTEMPTY"},
    {10067, "WINSOCK ERROR: EPROCLIM"},
    {10068, "WINSOCK ERROR: EUSERS"},
    {10069, "WINSOCK ERROR: EDQUOT"},
    {10070, "WINSOCK ERROR: ESTALE"},
    {10071, "WINSOCK ERROR: EREMOTE"},
    {10091, "WINSOCK ERROR: SYSNOTREADY"},
    {10092, "WINSOCK ERROR: VERNOTSUPPORTED"},
    {10093, "WINSOCK ERROR: NOTINITIALISED"},
    {11001, "WINSOCK ERROR: HOST_NOT_FOUND"},
    {11002, "WINSOCK ERROR: TRY_AGAIN"},
    {11003, "WINSOCK ERROR: NO_RECOVERY"},
    {11004, "WINSOCK ERROR: NO_DATA: Failed to translate Hostname."},
};

}  // namespace

std::string network_error_text(int code) {
    for (const auto& row : kTexts)
        if (row.code == code) return row.text;
    // A code missing from the table gets a text without the "WINSOCK ERROR: " prefix, so
    // plain_network_text keeps that text whole.
    return "Unknown WINSOCK error " + std::to_string(static_cast<unsigned>(code));
}

std::string plain_network_text(int code) {
    // Plain words for a few codes. Any code not listed here goes through kTexts below.
    static const struct {
        int code;
        const char* text;
    } kPlain[] = {{10013, "permission denied"},        {NET_EADDRINUSE, "the local port is in use"},
                  {10049, "the address is not available on this machine"},
                  {10050, "the network is down"},      {10051, "the network cannot be reached"},
                  {10054, "the connection was reset"}, {NET_ENOBUFS, "the system has no buffer space left"},
                  {10060, "the connection timed out"}, {NET_ECONNREFUSED, "the connection was refused"},
                  {10064, "the host is down"},         {10065, "the host cannot be reached"}};
    for (const auto& row : kPlain)
        if (row.code == code) return row.text;
    std::string text = network_error_text(code);
    const std::string prefix = "WINSOCK ERROR: ";
    // The prefix is stripped only when the text starts with it (rfind at position 0). A code whose
    // kTexts row reads "WINSOCK ERROR: EMFILE" yields "network error EMFILE". An unknown code N
    // yields "network error Unknown WINSOCK error N".
    if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
    return "network error " + text;
}

// Both bounds are inclusive, so every code from NET_HOST_NOT_FOUND through NET_NO_DATA counts as
// the name service's.
bool is_resolver_error(int code) { return code >= NET_HOST_NOT_FOUND && code <= NET_NO_DATA; }

std::string no_such_host_text(const std::string& host, int code) {
    // Any other code, from the resolver or not, gives the bare "no such host: NAME" sentence.
    return "no such host: " + host + (code == NET_TRY_AGAIN ? " (the name service gave no answer; try again later)" : "");
}
