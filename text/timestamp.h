// Protocol time stamps: "YYYYMMDDHHMMSSZ" in UTC, and seconds since 1970.
#pragma once

#include <cstdint>

constexpr int STAMP_BUFFER_SIZE = 16;

// The time the stamp denotes, or 0 when the text does not start with a
// stamp whose fields are in range and whose time fits the 32-bit value.
int32_t time_from_stamp(const char* text);

// The stamp for t, in a buffer that stays valid until the next call.
const char* time_to_stamp(int32_t t);
