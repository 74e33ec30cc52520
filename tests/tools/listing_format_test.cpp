// The listing reader that the server and the gatherer share: the dates of
// ls --time-style=full-iso, long-iso and iso, the sizes of ls -h, and the
// report of the lines it skips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/timestamp.h"
#include "tools/listing/ls_listing.h"

namespace {

const int32_t kNow = time_from_stamp("20261213120000Z");

TEST(ListingReader, TimeStylesAndHumanSizes) {
    struct {
        const char* line;
        bool ok;
        const char* name;
        int64_t size;
        bool approximate;
        const char* stamp;
    } cases[] = {
        // full-iso: the zone is applied; the name keeps its blanks.
        {"-rw-r--r-- 1 root root 1234 2026-11-13 10:00:05.123456789 +0100  lead.txt ", true, " lead.txt ", 1234,
         false, "20261113090005Z"},
        {"-rw-r--r-- 1 u g 5 2026-11-13 10:00:05.000000000 -0230 a b", true, "a b", 5, false, "20261113123005Z"},
        {"drwxr-xr-x 2 u g 4.0K 2026-11-13 10:00:05.000000000 +0000 dir", true, "dir", 4096, true,
         "20261113100005Z"},
        // long-iso
        {"-rw-r--r-- 1 u g 1.2M 2025-01-02 03:04 big file", true, "big file", 1258291, true, "20250102030400Z"},
        // iso: a recent date without its year, an older one without a time
        {"-rw-r--r-- 1 u g 12 11-13 10:00 recent", true, "recent", 12, false, "20261113100000Z"},
        {"-rw-r--r-- 1 u g 12 12-25 10:00 last year", true, "last year", 12, false, "20251225100000Z"},
        {"-rw-r--r-- 1 u g 12 2020-01-02 old one", true, "old one", 12, false, "20200102000000Z"},
        // -h with the classic dates, and a link under -h
        {"-rw-r--r-- 1 u g 999 Jun 15  1996 plain", true, "plain", 999, false, "19960615000000Z"},
        {"-rw-r--r-- 1 u g 1.5G Jun 15  1996 huge.iso", true, "huge.iso", 1610612736, true, "19960615000000Z"},
        {"lrwxrwxrwx 1 u g 7 2026-11-13 10:00 cur -> current", true, "cur", 7, false, "20261113100000Z"},
        // no owner or group (ls -go)
        {"-rw-r--r-- 1 77 2026-11-13 10:00 short", true, "short", 77, false, "20261113100000Z"},
        // not entries
        {"-rw-r--r-- 1 u g 1.2X 2025-01-02 03:04 bad unit", false},
        {"-rw-r--r-- 1 u g 12 2025-13-02 03:04 bad month", false},
        {"-rw-r--r-- 1 u g 12 2025-01-02 25:04 bad hour", false},
        {"-rw-r--r-- 1 u g 12 2025-01-02 03:04:05.1 +9999 bad zone", false},
        {"-rw-r--r-- 1 u g 12 2025-01-02", false},
    };
    for (const auto& c : cases) {
        ListingLine l;
        const char* why = nullptr;
        EXPECT_EQ(parse_listing_line(c.line, kNow, &l, &why), c.ok) << c.line;
        if (!c.ok) {
            EXPECT_NE(why, nullptr) << c.line;
            continue;
        }
        EXPECT_EQ(l.name, c.name) << c.line;
        EXPECT_EQ(l.size, c.size) << c.line;
        EXPECT_EQ(l.size_approximate, c.approximate) << c.line;
        EXPECT_STREQ(time_to_stamp(l.mtime), c.stamp) << c.line;
    }
}

TEST(ListingReader, ReportsSkippedLinesAndReadsHeadersWithBlanks) {
    const std::string text =
        "/pub:\n"
        "total 12K\n"
        "-rw-r--r-- 1 u g 12 2026-11-13 10:00 a\n"
        "garbage\n"
        "-rw-r--r-- 1 u g 12 Foo 13 10:00 bad month\n"
        "-rw-r--r-- 1 u g 12 2026-11-13 10:00 ..\n"
        "\n"
        "/pub/with blank:\n"
        "-rw-r--r-- 1 u g 3 2026-11-13 10:00 inside\n"
        "x\ny\nz\nw\n";
    std::vector<std::string> seen;
    LoadReport r;
    ASSERT_TRUE(read_listing(text, kNow, [&](const std::string& dir, const ListingLine& l) {
        seen.push_back(dir + "|" + l.name);
    }, &r));
    EXPECT_EQ(seen, (std::vector<std::string>{"/pub|a", "/pub/with blank|inside"}));
    EXPECT_EQ(r.entries, 2u);
    EXPECT_EQ(r.skipped, 7u);
    EXPECT_EQ(r.skipped_lines(),
              "lines 4 (not a long-format entry), 5 (no date in a known form), 6 (the name is ..), "
              "10 (not a long-format entry), 11 (not a long-format entry), ...");

    LoadReport too_long;
    EXPECT_FALSE(read_listing(std::string(LISTING_MAX_LINE + 1, 'x'), kNow, [](auto&, auto&) {}, &too_long));
    EXPECT_EQ(too_long.problem, "line 1 is longer than 8192 octets");
}

}  // namespace
