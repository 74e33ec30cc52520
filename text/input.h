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
inline int in_readc(const INPUT* in);
inline void in_advance(INPUT* in);
int in_readc_ahead(const INPUT* in, int n);
inline bool in_at_end(const INPUT* in);
// The word at the read position, in a buffer valid until the next call;
// nothing at the end of the text.
const char* in_first_word(const INPUT* in);

// The text from the read position to the end of the piece it lies in (the
// packet, or the whole string): the characters in_readc would give up to the
// first NUL, which ends the piece but not necessarily the text. Nothing at
// the end of a packet chain or for an INPUT of no known source.
inline const char* in_piece(const INPUT* in) {
    if (in->sourcetype == SOURCE_PACKETS) return in->packet != nullptr ? in->packet_pos : nullptr;
    if (in->sourcetype == SOURCE_STRING) return in->string_pos;
    return nullptr;
}

// Reads n characters from the read position into dest (which gets no NUL),
// moving the read position past them, as n rounds of in_readc and in_advance
// would; returns how many there were (fewer at the end of the text).
int64_t in_take(INPUT* in, char* dest, int64_t n);

// Out-of-line parts of the character operations: moving on to the next
// packet with text, and the report of an INPUT of no known source type
// (which gives the results an unknown source is defined to give).
void in_next_packet(INPUT* in);
int in_bad_source(const char* message);

// Parsers take characters one at a time, so the common cases are inline.
inline int in_readc(const INPUT* in) {
    if (in->sourcetype == SOURCE_PACKETS) return static_cast<unsigned char>(*in->packet_pos);
    if (in->sourcetype == SOURCE_STRING) return static_cast<unsigned char>(*in->string_pos);
    in_bad_source("invalid in->iotype");
    return 255;
}

inline void in_advance(INPUT* in) {
    if (in->sourcetype == SOURCE_PACKETS) {
        if (in->packet == nullptr) return;
        ++in->packet_pos;
        ++in->offset;
        if (*in->packet_pos == '\0') in_next_packet(in);
    } else if (in->sourcetype == SOURCE_STRING) {
        if (*in->string_pos != '\0') ++in->string_pos;
    } else {
        in_bad_source("invalid in->iotype");
    }
}

inline bool in_at_end(const INPUT* in) {
    if (in->sourcetype == SOURCE_PACKETS) return in->packet == nullptr;
    if (in->sourcetype == SOURCE_STRING) return *in->string_pos == '\0';
    in_bad_source("invalid in->sourcetype");
    return true;
}
