/*
 * Converts between "YYYYMMDDHHMMSSZ" stamps, calendar fields and signed 32-bit seconds since 1970
 * in UTC, going through day counts. days_from_civil and civil_from_days map a date to a day count
 * and back. day_of splits a time into its day and its second of the day. time_to_stamp writes into
 * one static buffer, which each call overwrites.
 */
#include "text/timestamp.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must lie from 1 to 12; time_from_fields checks this before the call.
    return (m == 2 && is_leap(y)) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d) {
    // Years are counted from March, so a leap day falls at the end of a year. era is a 400-year
    // cycle of 146097 days, and 719468 is 1970-01-01 counted from 0000-03-01. For 1970-01-01: y
    // becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4·146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
    // Reverses days_from_civil: the day of the March-based year is split back into month and day,
    // and (m <= 2) moves the year forward again.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

constexpr int64_t kSecondsPerDay = 86400;

// The day (since 1970-01-01) that a time falls in, rounding down.
int64_t day_of(int64_t secs) {
    // Division toward zero would put a negative time in the wrong day. Here -1 gives day -1,
    // -86400 gives day -1 and -86401 gives day -2.
    return secs >= 0 ? secs / kSecondsPerDay : -((-secs + kSecondsPerDay - 1) / kSecondsPerDay);
}

char stamp_buffer[STAMP_BUFFER_SIZE];

}  // namespace

int32_t time_from_stamp(const char* text) {
    if (text == nullptr) return 0;
    int year, month, day, hour, minute, second;
    // sscanf stops after six fields, so whatever follows the seconds is not checked, the "Z"
    // included.
    if (std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) != 6)
        return 0;
    return time_from_fields(year, month, day, hour, minute, second);
}

int32_t time_from_fields(int64_t year, int month, int day, int hour, int minute, int second) {
    // Out-of-range fields are refused rather than carried into the next field.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    const int64_t t = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // For example, 2038-01-19 03:14:08 lies one second past INT32_MAX and gives 0.
    if (t < INT32_MIN || t > INT32_MAX) return 0;
    return static_cast<int32_t>(t);
}

int time_year(int32_t t) {
    int64_t year;
    int month, day;
    civil_from_days(day_of(t), year, month, day);
    return static_cast<int>(year);
}

const char* time_to_stamp(int32_t t) {
    const int64_t secs = t;
    const int64_t days = day_of(secs);
    // Because day_of rounds down, rest lies in 0..86399, and the hour, minute and second stay in
    // range before 1970 too. t = 0 gives "19700101000000Z".
    const int64_t rest = secs - days * kSecondsPerDay;
    int64_t year;
    int month, day;
    civil_from_days(days, year, month, day);
    // Every 32-bit time has a four-digit year, so the stamp always takes 15
    // characters; format with room to spare and keep those.
    char wide[48];
    std::snprintf(wide, sizeof wide, "%04d%02d%02d%02d%02d%02dZ",
                  static_cast<int>(year), month, day, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    // Copies the 15 characters and terminates them within the 16 octets.
    std::memcpy(stamp_buffer, wide, STAMP_BUFFER_SIZE - 1);
    stamp_buffer[STAMP_BUFFER_SIZE - 1] = '\0';
    return stamp_buffer;
}
