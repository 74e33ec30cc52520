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

static void put_cid(unsigned char* out, uint16_t cid_net) { std::memcpy(out + 1, &cid_net, 2); }

int ardp_write_request_header(unsigned char* out, uint16_t cid, int16_t seq, int16_t total,
                              int16_t received_through, int16_t priority) {
    const int len = priority == 0 ? ARDP_HDR_SHORT : ARDP_HDR_PRIORITY;
    std::memset(out, 0, static_cast<size_t>(len));
    out[0] = static_cast<unsigned char>(len);
    put_cid(out, cid);
    ardp_put16(out + 3, static_cast<uint16_t>(seq));
    ardp_put16(out + 5, static_cast<uint16_t>(total));
    ardp_put16(out + 7, static_cast<uint16_t>(received_through));
    if (len == ARDP_HDR_PRIORITY) {
        out[11] = ARDP_FLAG_CLIENT;
        ardp_put16(out + 13, static_cast<uint16_t>(priority));
    }
    return len;
}

int ardp_write_status_header(unsigned char* out, uint16_t cid, int16_t received_through) {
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
