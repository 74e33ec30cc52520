// Protocol time stamps: "YYYYMMDDHHMMSSZ" in UTC, and seconds since 1970.
#pragma once

#include <cstdint>

constexpr int STAMP_BUFFER_SIZE = 16;

// The time the stamp denotes, or 0 when the text does not start with a
// stamp whose fields are in range and whose time fits the 32-bit value.
int32_t time_from_stamp(const char* text);

// The time of a date and time of day in UTC, or 0 when a field is out of
// range or the time does not fit the 32-bit value (as for a stamp).
int32_t time_from_fields(int64_t year, int month, int day, int hour, int minute, int second);

// The year (four digits) that t falls in.
int time_year(int32_t t);

// The stamp for t, in a buffer that stays valid until the next call.
const char* time_to_stamp(int32_t t);
