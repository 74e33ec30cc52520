/*
 * Builds and parses ARDP datagram headers octet by octet, storing 16-bit fields high octet first
 * while copying the connection id through unchanged, since callers hold it in network order.
 * Writers zero the whole header first, so unset fields go out as 0, put the header length in octet
 * 0 and return it; the reader trusts octet 0 for how many fields follow.
 */
#include "transport/ardp_header.h"

#include <cstring>

void ardp_put16(unsigned char* at, uint16_t v) {
    at[0] = static_cast<unsigned char>(v >> 8);
    at[1] = static_cast<unsigned char>(v & 0xFF);
}

uint16_t ardp_get16(const unsigned char* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

uint32_t ardp_get32(const unsigned char* at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

// Copies without swapping, so a cid already in network order lands in wire order at octets 1 and
// 2.
static void put_cid(unsigned char* out, uint16_t cid_net) { std::memcpy(out + 1, &cid_net, 2); }

int ardp_write_request_header(unsigned char* out, uint16_t cid, int32_t seq, int32_t total,
                              int32_t received_through, int16_t priority) {
    // Only a nonzero priority needs the 15-octet shape; octets 9, 10 and 12 then stay zero from
    // the memset.
    const int len = priority == 0 ? ARDP_HDR_SHORT : ARDP_HDR_PRIORITY;
    std::memset(out, 0, static_cast<size_t>(len));
    out[0] = static_cast<unsigned char>(len);
    put_cid(out, cid);
    // The casts keep the low 16 bits, so a seq of 65536 goes out as 0.
    ardp_put16(out + 3, static_cast<uint16_t>(seq));
    ardp_put16(out + 5, static_cast<uint16_t>(total));
    ardp_put16(out + 7, static_cast<uint16_t>(received_through));
    if (len == ARDP_HDR_PRIORITY) {
        out[11] = ARDP_FLAG_CLIENT;
        ardp_put16(out + 13, static_cast<uint16_t>(priority));
    }
    return len;
}

int ardp_write_status_header(unsigned char* out, uint16_t cid, int32_t received_through) {
    std::memset(out, 0, ARDP_HDR_SHORT);
    out[0] = ARDP_HDR_SHORT;
    put_cid(out, cid);
    ardp_put16(out + 7, static_cast<uint16_t>(received_through));
    return ARDP_HDR_SHORT;
}

int ardp_write_abort_header(unsigned char* out, uint16_t cid) {
    std::memset(out, 0, ARDP_HDR_ABORT);
    out[0] = ARDP_HDR_ABORT;
    put_cid(out, cid);
    out[12] = ARDP_OPT_ABORT;
    return ARDP_HDR_ABORT;
}

int ardp_write_server_header(unsigned char* out, const ArdpServerHeader& h) {
    int len = ARDP_HDR_SHORT;
    // Later fields force the earlier ones in, so an option with no wait or flags still gives 13
    // octets, with wait and flags written as 0.
    if (h.wait >= 0) len = 11;
    if (h.flags >= 0) len = 12;
    if (h.option >= 0) len = 13 + h.option_args_length;
    // With ARDP_HDR_MAX at 31, at most 18 option argument octets fit; longer arguments are cut.
    if (len > ARDP_HDR_MAX) len = ARDP_HDR_MAX;
    std::memset(out, 0, static_cast<size_t>(len));
    out[0] = static_cast<unsigned char>(len);
    put_cid(out, h.cid);
    ardp_put16(out + 3, h.seq);
    ardp_put16(out + 5, h.total);
    ardp_put16(out + 7, h.received_through);
    if (len >= 11) ardp_put16(out + 9, static_cast<uint16_t>(h.wait < 0 ? 0 : h.wait));
    if (len >= 12) out[11] = static_cast<unsigned char>(h.flags < 0 ? 0 : h.flags);
    if (len >= 13) {
        out[12] = static_cast<unsigned char>(h.option);
        const int room = len - 13;
        if (h.option_args != nullptr && room > 0) std::memcpy(out + 13, h.option_args, static_cast<size_t>(room));
    }
    return len;
}

bool ardp_read_header(const unsigned char* d, int n, ArdpReceivedHeader* out) {
    *out = ArdpReceivedHeader{};
    if (n < 1) return false;
    const int h = d[0];
    // A length octet larger than the datagram or than ARDP_HDR_MAX rejects it; fields past the
    // stated length keep the defaults, such as seq and total 1.
    if (h > ARDP_HDR_MAX || h > n) return false;
    out->length = h;
    if (h >= 3) std::memcpy(&out->cid, d + 1, 2);
    if (h >= 5) out->seq = ardp_get16(d + 3);
    if (h >= 7) out->total = ardp_get16(d + 5);
    if (h >= 9) out->received_through = ardp_get16(d + 7);
    if (h >= 13) out->option = d[12];
    return true;
}
