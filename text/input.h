// Character sources over a string or over the text of a packet chain, so that
// parsers never see where one packet ends and the next begins.
#pragma once

#include <cstdint>

#include "text/packet.h"

struct RREQ;

constexpr int16_t SOURCE_PACKETS = 1;
constexpr int16_t SOURCE_STRING = 2;

constexpr int16_t INPUT_ORIGIN_STRING = 2;  // scanned by qsscanf: %r yields a pointer
constexpr int16_t INPUT_ORIGIN_REPLY = 4;   // a request's reply
constexpr int16_t INPUT_ORIGIN_FILE = 8;    // a local directory file

constexpr int FIRST_WORD_SIZE = 256;  // longer first words are cut

struct INPUT {
    int16_t sourcetype = SOURCE_STRING;
    RREQ* rreq = nullptr;
    PACKET* packet = nullptr;
    const char* packet_pos = nullptr;
    const char* string_pos = nullptr;
    uint32_t offset = 0;
    int16_t origin = 0;
};

// A string source over text (which must outlive the INPUT).
INPUT in_from_string(const char* text, int16_t origin);

// A packet source over a chain of packets whose text is NUL-terminated;
// owner is the request the chain belongs to, if any.
void in_from_packets(INPUT* in, PACKET* chain, RREQ* owner);

// The character at the read position (0..255); 0 at the end of the text.
int in_readc(const INPUT* in);
void in_advance(INPUT* in);
int in_readc_ahead(const INPUT* in, int n);
bool in_at_end(const INPUT* in);
// The word at the read position, in a buffer valid until the next call;
// nothing at the end of the text.
const char* in_first_word(const INPUT* in);
