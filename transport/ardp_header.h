// The ARDP header layout on the wire: the shapes the client writes and the
// fields it reads from a received datagram.
#pragma once

#include <cstdint>

constexpr int ARDP_HDR_SHORT = 9;      // request without priority, status packet
constexpr int ARDP_HDR_ABORT = 13;     // abort packet
constexpr int ARDP_HDR_PRIORITY = 15;  // request with priority
constexpr int ARDP_HDR_MAX = 31;       // 32 or more is another protocol version

constexpr uint8_t ARDP_FLAG_CLIENT = 0x02;
constexpr uint8_t ARDP_FLAG_ACK_REQUESTED = 0x80;
constexpr uint8_t ARDP_FLAG_SEQUENCED_CONTROL = 0x40;

constexpr uint8_t ARDP_OPT_REFUSED = 1;
constexpr uint8_t ARDP_OPT_RESET = 2;
constexpr uint8_t ARDP_OPT_REDIRECT = 4;
constexpr uint8_t ARDP_OPT_QUEUE = 254;
constexpr uint8_t ARDP_OPT_ABORT = 1;  // option octet of the client's abort packet

void ardp_put16(unsigned char* at, uint16_t host_value);
uint16_t ardp_get16(const unsigned char* at);
uint32_t ardp_get32(const unsigned char* at);

// Each writes a header at out and returns its length. cid is in network order.
// Sequence numbers, totals and marks run from 0 to 65535 on the wire.
int ardp_write_request_header(unsigned char* out, uint16_t cid, int32_t seq, int32_t total,
                              int32_t received_through, int16_t priority);
int ardp_write_status_header(unsigned char* out, uint16_t cid, int32_t received_through);
int ardp_write_abort_header(unsigned char* out, uint16_t cid);

// A header as a server writes it: the shortest shape that holds every field
// given (9 octets; 11 with a wait; 12 with flags; 13 and more with an option
// and its arguments).
struct ArdpServerHeader {
    uint16_t cid = 0;  // network order
    uint16_t seq = 0;
    uint16_t total = 0;
    uint16_t received_through = 0;
    int wait = -1;     // -1: no wait field
    int flags = -1;    // -1: no flags octet
    int option = -1;   // -1: no option octet
    const unsigned char* option_args = nullptr;
    int option_args_length = 0;
};

// Writes the header into out (room for ARDP_HDR_MAX octets); returns its length.
int ardp_write_server_header(unsigned char* out, const ArdpServerHeader& h);

// The fields of a received header that a datagram of n octets holds; false
// when the octets are no header of this protocol.
struct ArdpReceivedHeader {
    int length = 0;
    uint16_t cid = 0;  // network order, 0 when absent
    uint16_t seq = 1;
    uint16_t total = 1;
    uint16_t received_through = 0;
    int option = 0;
};
bool ardp_read_header(const unsigned char* d, int n, ArdpReceivedHeader* out);
