/*
 * Checks the conversion between 32-bit seconds since 1970 in UTC and stamps of the form
 * YYYYMMDDhhmmss with an optional Z. Every refused stamp reads as 0, the same value as the epoch
 * itself. Writing runs under a time zone far from UTC, so any use of local time would show.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "text/timestamp.h"

struct StampCase {
    const char* text;
    int32_t seconds;
};

TEST(TimeStamp, ReadsKnownStamps) {
    // 19700102000000Z is one day on, 86400 seconds. The 32-bit bounds fall at 1901-12-13 20:45:52
    // and 2038-01-19 03:14:07, and one second past either is refused.
    const StampCase cases[] = {
        {"19700101000000Z", 0},
        {"19700102000000Z", 86400},
        {"19930101000000Z", 725846400},
        {"19960615120000Z", 834840000},
        {"19960615120000", 834840000},  // the Z is optional
        {"20000229000000Z", 951782400},
        {"20000301000000Z", 951868800},
        {"19011213204552Z", INT32_MIN},
        {"20380119031407Z", INT32_MAX},
        // Refused: too short, not digits, fields out of range, outside 32 bits.
        {"1996061512", 0},
        {"abc", 0},
        {"", 0},
        {"19961315120000Z", 0},
        {"19960015120000Z", 0},
        {"19960230120000Z", 0},
        {"19960615240000Z", 0},
        {"19960615126000Z", 0},
        {"19960615120060Z", 0},
        {"20380119031408Z", 0},
        {"19011213204551Z", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(time_from_stamp(c.text), c.seconds) << c.text;
    EXPECT_EQ(time_from_stamp(nullptr), 0);
}

TEST(TimeStamp, WritesAndReadsBackIndependentOfTimeZone) {
    // The test environment sets TZ far from UTC; make sure of it here too.
    setenv("TZ", "Pacific/Kiritimati", 1);
    // tzset makes the C library read the changed TZ.
    tzset();
    EXPECT_STREQ(time_to_stamp(834840000), "19960615120000Z");
    EXPECT_STREQ(time_to_stamp(0), "19700101000000Z");
    EXPECT_STREQ(time_to_stamp(-1), "19691231235959Z");
    EXPECT_STREQ(time_to_stamp(INT32_MIN), "19011213204552Z");
    // t is 64-bit, so adding 7777777 past INT32_MAX ends the loop instead of overflowing; about
    // 550 samples cover the range.
    for (int64_t t = INT32_MIN; t <= INT32_MAX; t += 7777777) {
        std::string stamp = time_to_stamp(static_cast<int32_t>(t));
        EXPECT_EQ(time_from_stamp(stamp.c_str()), t) << stamp;
        EXPECT_EQ(time_year(static_cast<int32_t>(t)), std::stoi(stamp.substr(0, 4))) << stamp;
    }
    EXPECT_EQ(time_from_stamp(time_to_stamp(INT32_MAX)), INT32_MAX);
}
