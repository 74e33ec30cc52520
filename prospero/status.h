// Reply status lines, the error and warning message tables, and the texts
// composed from the process-wide error state (text/perr.h).
#pragma once

#include <cstdint>

#include "text/perr.h"

// Warning codes.
constexpr int16_t PNOWARN = 0;
constexpr int16_t WARN_OUT_OF_DATE = 1;
constexpr int16_t WARN_MSG_FROM_SERVER = 2;
constexpr int16_t WARN_UNRECOGNIZED = 3;
constexpr int16_t WARN_OTHER = 255;

// Error codes produced by the protocol layers.
constexpr int16_t VL_INSERT_ALREADY_THERE = 21;
constexpr int16_t VL_INSERT_CONFLICT = 22;
constexpr int16_t UL_INSERT_ALREADY_THERE = 25;
constexpr int16_t UL_INSERT_SUPERSEDING = 26;
constexpr int16_t UL_INSERT_POS_NOTFOUND = 27;
constexpr int16_t P_FORWARD_CHAIN_TOO_LONG = 235;
constexpr int16_t PERR_NOT_AUTHORIZED = 243;
constexpr int16_t PERR_NOT_FOUND = 244;
constexpr int16_t PERR_BAD_VERSION = 245;
constexpr int16_t PERR_NOT_A_DIRECTORY = 246;
constexpr int16_t PERR_ALREADY_EXISTS = 247;
constexpr int16_t PERR_NAME_CONFLICT = 248;
constexpr int16_t PERR_TOO_MANY = 249;
constexpr int16_t PERR_UNIMPLEMENTED = 251;
constexpr int16_t PERR_BAD_RESPONSE = 252;
constexpr int16_t PERR_PROTOCOL = 253;
constexpr int16_t PERR_SERVER_FAILED = 254;
constexpr int16_t PFAILURE = 255;

// The message of the day from the last PARAMETER VALUE MOTD line; a counted
// string, absent until one arrives.
extern char* p_motd;

// Row code of the message table; empty for a code outside 0..255.
const char* p_error_message(int code);
// Entry code of the warning table; empty for a code outside 0..255.
const char* p_warning_message(int code);

int16_t read_status_line(const char* line);

void error_report_debug(const char* heading, int16_t code, const char* detail);
// Fill buffer (size octets, always terminated) with the text shown to the user.
void error_text(char* buffer, int size, const char* heading, int16_t code, const char* detail);
void warning_text(char* buffer, int size, const char* heading, int16_t code, const char* detail);
