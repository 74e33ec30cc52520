// Composing a Prospero request: the VERSION and AUTHENTICATE header lines and
// formatted text spread over the request's outgoing packets.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "prospero/records.h"
#include "transport/ardp.h"

constexpr int PROSPERO_VERSION = 5;
constexpr const char* PROSPERO_CLIENT_ID = "aWdw(VESTIGOR_16_bit_1_1)";
constexpr const char* REQUEST_SETTINGS_PATH = "./vestigor.ini";
constexpr size_t USER_ID_MAX = 99;

// Names the request that receives the text of the line writers.
struct OUTPUT {
    RREQ* request = nullptr;
    bool failed = false;  // some text could not be written (no memory for a packet)
};

RREQ* p__req_start(const char* hostname);
PAUTH* p__get_pauth(int kind, const char* hostname);
// Formats with the quoting formatter's directives; 0, or 255 when a packet
// could not be allocated.
int16_t p__req_append(RREQ* r, const char* format, ...);
int16_t vp__req_append(RREQ* r, const char* format, va_list ap);
void rreq_to_output(RREQ* r, OUTPUT* out);
// Like p__req_append on the output's request; a failure also marks the output.
int16_t out_printf(OUTPUT* out, const char* format, ...);
