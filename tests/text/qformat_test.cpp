/*
 * Tests qformat, a printf-like formatter whose %'s quotes only where a value needs it, and checks
 * that the scanner reads its quoting back. The cases show a quote opening at the first character
 * that needs one and closing at the end of the value. A quote inside is doubled, and an empty
 * value becomes ''. The return value is the full length with its terminator, even when the text is
 * truncated.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "text/counted.h"
#include "text/qformat.h"
#include "text/qscan.h"
#include <gtest/gtest.h>

namespace {

// Formats one string argument into a 256-octet buffer and returns the result.
std::string fmt1s(const char* format, const char* s) {
    char buf[256];
    qformat(buf, sizeof buf, format, s);
    return buf;
}

}  // namespace

TEST(QuotedFormat, QuotingIsEconomical) {
    struct {
        const char* format;
        const char* value;
        const char* out;
    } cases[] = {
        {"%'s", "abc", "abc"},  {"%'s", "a b", "a' b'"},  {"%'s", "", "''"},
        {"%'s", "'", "''''"},   {"%'s", "it's", "it'''s'"}, {"%'s", "x/y", "x'/y'"},
        {"(%'s)", "", "('')"},  {"%'s=x", "a b", "a' b'=x"}, {"%'s", "a,b+c", "a',b+c'"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt1s(c.format, c.value), c.out) << c.format << " " << c.value;

    char buf[64];
    qformat(buf, sizeof buf, "%'s %'s", "a b", "c");
    EXPECT_STREQ(buf, "a' b' c");
    qformat(buf, sizeof buf, "%'s%'s", "a b", "c");
    // When two quoted values touch, the quote opened in the first stays open through the second
    // and closes once.
    EXPECT_STREQ(buf, "a' bc'");
    qformat(buf, sizeof buf, "%'s=%s", "a b", "c d");
    EXPECT_STREQ(buf, "a' b'=c d");
}

TEST(QuotedFormat, NumbersCharactersAndOddDirectives) {
    char buf[64];
    // Seven characters plus the terminator give 8.
    EXPECT_EQ(qformat(buf, sizeof buf, "%s and %d", "x", 5), 8);
    EXPECT_STREQ(buf, "x and 5");

    auto one = [&](const char* format, auto value) {
        qformat(buf, sizeof buf, format, value);
        return std::string(buf);
    };
    EXPECT_EQ(one("%'d", -5), "-5");
    // %ld takes an int32_t argument.
    EXPECT_EQ(one("%ld", int32_t{-70000}), "-70000");
    EXPECT_EQ(one("%x", 255), "ff");
    EXPECT_EQ(one("%X", 255), "FF");
    EXPECT_EQ(one("%lX", int32_t{65536}), "10000");
    EXPECT_EQ(one("%d", 0), "0");
    EXPECT_EQ(one("%d", -32768), "-32768");
    EXPECT_EQ(one("%ld", INT32_MIN), "-2147483648");
    EXPECT_EQ(one("%'c", ' '), "' '");
    EXPECT_EQ(one("%c", 'a'), "a");
}

TEST(QuotedFormat, PercentAndUnknownDirectivesTakeNoArgument) {
    char buf[32];
    EXPECT_EQ(qformat(buf, sizeof buf, "100%%"), 5);
    EXPECT_STREQ(buf, "100%");
    // %5 is no directive known here: it prints nothing and takes no argument, so the d is written
    // as it stands and %s takes "x".
    qformat(buf, sizeof buf, "%5d%s", "x");
    EXPECT_STREQ(buf, "dx");
    qformat(buf, sizeof buf, "%'s%%", "a b");
    EXPECT_STREQ(buf, "a' b'%");
}

TEST(QuotedFormat, TruncationAlwaysTerminatesAndReportsTheFullSize) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    // A 4-octet buffer holds "abc" and the terminator, and 7 is still returned; a size of 0 writes
    // nothing.
    EXPECT_EQ(qformat(buf, 4, "abcdef"), 7);
    EXPECT_STREQ(buf, "abc");
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(qformat(buf, 0, "abcdef"), 7);
    EXPECT_EQ(buf[0], 'Z');
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(qformat(buf, 8, "ab"), 3);
    EXPECT_STREQ(buf, "ab");
    // With room to spare, the last octet of the buffer is set to NUL too, while the octets between
    // stay untouched.
    EXPECT_EQ(buf[7], '\0');
    EXPECT_EQ(buf[3], 'Z');
}

// Whatever the formatter writes with %'s, the scanner reads back with %'&s.
TEST(QuotedFormat, RoundTripThroughTheScanner) {
    // A fixed seed makes any failure repeat.
    std::mt19937 rng(12345);
    const char specials[] = {'\'', ' ', '\t', '\n', '\r', '/', '+', ',', '\v', '\f'};
    char* target = nullptr;
    for (int i = 0; i < 5000; ++i) {
        std::string s;
        const int len = static_cast<int>(rng() % 24);
        for (int k = 0; k < len; ++k) {
            const unsigned pick = rng() % 4;
            // One character in four comes from the specials; the others are any octet but NUL,
            // which would end the C string early.
            s += pick == 0 ? specials[rng() % sizeof specials] : static_cast<char>(1 + rng() % 255);
        }
        char out[256];
        // The return counts the terminator, so a value below the buffer size means nothing was cut
        // off.
        ASSERT_LT(qformat(out, sizeof out, "%'s", s.c_str()), static_cast<int32_t>(sizeof out));
        const std::string written = out;
        ASSERT_EQ(qsscanf(out, "%'&s", &target), 1) << "written «" << written << "»";
        EXPECT_EQ(std::string(target), s) << "written «" << written << "»";
        // Also as one of two words on a line.
        qformat(out, sizeof out, "%'s %'s", s.c_str(), "next");
        const char* rest = nullptr;
        // %r must see the blank right after the value, so the quoted text has to end exactly where
        // the value does.
        ASSERT_EQ(qsscanf(out, "%'&s %r", &target, &rest), 2) << out;
        EXPECT_EQ(std::string(target), s);
        EXPECT_STREQ(rest, "next");
    }
    // The same target is reused and grown across all iterations and released once.
    st_release(target);
}
