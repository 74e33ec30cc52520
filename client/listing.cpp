/*
 * Turns result links into the listing text. listing_fields gathers one link's host, directory,
 * kind, modes, size, date and name. ResultListing appends these as detail lines under "Host" and
 * "Location" headers, which it writes only when the host or directory differs from the previous
 * link's. The last host and location persist between calls, so links must come grouped for each
 * header to appear once; start resets them so that the next link writes both headers.
 */
#include "client/listing.h"

#include <cstring>
#include <utility>

#include "client/links.h"
#include "text/qformat.h"
#include "text/terminal.h"

namespace {

const std::string kSentinel(1, '\x01');  // equals no host and no location

const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Skips blanks, takes an optional sign and the digits after it, and stops at the first other
// character: "1024 bytes" gives 1024, "-7" gives -7, and text without digits gives 0.
int32_t leading_number(const char* text) {
    if (text == nullptr) return 0;
    int64_t v = 0;
    bool negative = false;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + (*text - '0');
        if (v > INT32_MAX) return 0;  // not a number this listing can show
    }
    return static_cast<int32_t>(negative ? -v : v);
}

std::string format(const char* fmt, const char* a) {
    char small[256];
    const int32_t need = qformat(small, sizeof small, fmt, a);
    // The result is cut to need - 1 octets below, so need is taken to count a terminator; when
    // that fits the 256-octet buffer, the text is already complete there.
    if (need <= static_cast<int32_t>(sizeof small)) return small;
    std::string big(static_cast<size_t>(need), '\0');
    qformat(big.data(), need, fmt, a);
    big.resize(static_cast<size_t>(need - 1));
    return big;
}

}  // namespace

std::string FormatDate(const char* value) {
    char v[15];
    const size_t n = value != nullptr ? std::strlen(value) : 0;
    // At most 14 characters are copied and the rest are padded with '?', so every index below
    // stays in range whatever the length of value.
    for (size_t i = 0; i < 14; ++i) v[i] = i < n ? value[i] : '?';
    v[14] = '\0';
    int month = 0;
    if (v[4] >= '0' && v[4] <= '9' && v[5] >= '0' && v[5] <= '9') month = (v[4] - '0') * 10 + (v[5] - '0');
    const char* mon = month >= 1 && month <= 12 ? kMonthNames[month - 1] : "XXX";
    std::string out;
    out.append(v + 6, 2).append("-").append(mon).append("-").append(v, 4).append(" ");
    out.append(v + 8, 2).append(":").append(v + 10, 2).append(":").append(v + 12, 2);
    return out;
}

void ResultListing::start() {
    // Because the sentinel matches no escaped host or location, the first link appended after
    // start writes both headers.
    last_host_ = kSentinel;
    last_location_ = kSentinel;
}

ListingFields listing_fields(const VLINK* link) {
    ListingFields f;
    LinkParts parts = listing_link_parts(link);
    f.host = std::move(parts.host);
    f.location = std::move(parts.directory);
    f.name = std::move(parts.name);
    f.kind = parts.kind;
    const char* modes = link_attribute(link, "UNIX-MODES");
    f.modes = modes != nullptr ? modes : "";
    f.size = static_cast<long>(leading_number(link_attribute(link, "SIZE")));
    const char* date = link_attribute(link, "LAST-MODIFIED");
    f.date = date != nullptr ? FormatDate(date) : "";
    return f;
}

void ResultListing::AppendListing(const VLINK* link) {
    const char* eol = clipboard_ ? "\r\n" : "\n";
    ListingFields f = listing_fields(link);
    // The listing is read on terminals (vestigor-search prints it; a saved
    // or copied one is shown with cat or pasted): a server's control
    // characters are shown, never obeyed, and cannot break a line.
    for (std::string* text : {&f.host, &f.location, &f.modes, &f.date, &f.name}) *text = terminal_escape(*text);
    if (f.host != last_host_) {
        text_ += std::string(eol) + format("Host %s", f.host.c_str()) + eol + eol;
        last_host_ = f.host;
        // A new host resets the location, so its first directory gets a header even when that
        // directory has the same text as the previous host's last one.
        last_location_ = kSentinel;
    }
    if (f.location != last_location_) {
        text_ += format("    Location: %s", f.location.empty() ? "/" : f.location.c_str()) + eol;
        last_location_ = f.location;
    }
    char line[64];
    // The kind is right-aligned in nine columns, the width of "DIRECTORY", and the size below is
    // right-aligned in ten.
    std::snprintf(line, sizeof line, "      %9s ", f.kind);
    text_ += line;
    text_ += f.modes;
    std::snprintf(line, sizeof line, " %10ld  ", f.size);
    text_ += line;
    text_ += f.date;
    text_ += "  ";
    text_ += f.name;
    text_ += eol;
}

std::string listing_of(const VLINK* results, bool clipboard) {
    ResultListing listing(clipboard);
    for (const VLINK* vl = results; vl != nullptr; vl = vl->next) listing.AppendListing(vl);
    return listing.text();
}
