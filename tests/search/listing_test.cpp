/*
 * Tests the text listing, the date formatting, the JSON string quoting and the JSON result built
 * from search results. The `link` and `attr` helpers build VLINK records and their attributes by
 * hand, and each test frees its list with `vl_free_list`. The text listing starts a new host
 * header for each run of consecutive records. The JSON result instead gathers hosts and
 * directories in the order they are first seen.
 */
#include <string>

#include "client/json_result.h"
#include "client/listing.h"
#include "text/list.h"
#include <gtest/gtest.h>

namespace {

// Builds one record with the target defaulting to "FILE"; the record joins a list only when the
// caller appends it.
VLINK* link(const char* name, const char* host, const char* hsoname, const char* target = "FILE") {
    VLINK* vl = vl_alloc();
    vl->name = stcopy(name);
    vl->host = stcopy(host);
    vl->hsoname = stcopy(hsoname);
    vl->target = stcopy_into(target, vl->target);
    return vl;
}

// Appends one ATR_SEQUENCE attribute holding a single token; calling it twice with one name adds
// two separate attributes, which the repeat cases rely on.
void attr(VLINK* vl, const char* name, const char* value) {
    ATTRIB* at = at_alloc();
    at->name = stcopy(name);
    at->avtype = ATR_SEQUENCE;
    at->value.sequence = tk_append(value, nullptr);
    list_append(vl->attributes, at);
}

}  // namespace

TEST(ResultListing, GroupsUnderHostsAndLocations) {
    VLINK* list = nullptr;
    VLINK* a = link("emacs.tar", "ftp.h", "/pub/gnu/emacs.tar");
    attr(a, "UNIX-MODES", "-rw-r--r--");
    attr(a, "SIZE", "1234567 bytes");
    attr(a, "LAST-MODIFIED", "19960601093005Z");
    attr(a, "AR_H_LAST_MOD", "19970101000000Z");
    list_append(list, a);
    list_append(list, link("gcc.tar", "ftp.h", "/pub/gnu/gcc.tar"));  // no SIZE, no UNIX-MODES
    list_append(list, link("README", "ftp.h", "/pub/README"));
    list_append(list, link("top", "ftp.h", "/top"));
    // An ARCHIE/HOST/ path names its own host, so this record is listed under host other.h at
    // location /pub rather than archie.test.
    VLINK* d = link("x11", "archie.test", "ARCHIE/HOST/other.h/pub/x11", "DIRECTORY");
    attr(d, "SIZE", "512");
    attr(d, "SIZE", "1024");  // the last one counts
    list_append(list, d);
    // A record for ftp.h after other.h opens a second "Host ftp.h" header, because the listing
    // groups runs of records, not all records of a host.
    list_append(list, link("again", "ftp.h", "/pub/again"));
    // The date comes from LAST-MODIFIED, not AR_H_LAST_MOD. A record without SIZE shows 0, and one
    // without UNIX-MODES leaves the mode column blank.
    EXPECT_EQ(listing_of(list, false),
              "\nHost ftp.h\n\n"
              "    Location: /pub/gnu\n"
              "           FILE -rw-r--r--    1234567  01-Jun-1996 09:30:05  emacs.tar\n"
              "           FILE           0    gcc.tar\n"
              "    Location: /pub\n"
              "           FILE           0    README\n"
              "    Location: /\n"
              "           FILE           0    top\n"
              "\nHost other.h\n\n"
              "    Location: /pub\n"
              "      DIRECTORY        1024    x11\n"
              "\nHost ftp.h\n\n"
              "    Location: /pub\n"
              "           FILE           0    again\n");
    // With true the listing uses CRLF line ends, so the first header reads "\r\nHost
    // ftp.h\r\n\r\n".
    const std::string clip = listing_of(list, true);
    EXPECT_EQ(clip.substr(0, 16), "\r\nHost ftp.h\r\n\r\n");
    EXPECT_EQ(clip, listing_of(list, true));  // copying twice gives the same text
    EXPECT_EQ(clip.find("\n", 0), 1u);
    // Counts every LF and those preceded by CR; equal counts mean no bare LF is left in the copied
    // text.
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < clip.size(); ++i)
        if (clip[i] == '\n') {
            ++lf;
            if (i > 0 && clip[i - 1] == '\r') ++crlf;
        }
    EXPECT_EQ(lf, crlf);
    vl_free_list(list);
}

// A month outside 1..12 prints XXX, fields cut off by short input print question marks, and a null
// pointer reads like an empty string.
TEST(ResultListing, FormatDate) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"19960601093005Z", "01-Jun-1996 09:30:05"},
        {"19961301000000Z", "01-XXX-1996 00:00:00"},
        {"19960001000000", "01-XXX-1996 00:00:00"},
        {"19961231235959", "31-Dec-1996 23:59:59"},
        {"1996", "\?\?-XXX-1996 \?\?:\?\?:\?\?"},
        {"", "\?\?-XXX-\?\?\?\? \?\?:\?\?:\?\?"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDate(c.in), c.out) << c.in;
    EXPECT_EQ(FormatDate(nullptr), FormatDate(""));
}

TEST(JsonQuote, EscapesWhatJsonRequiresAndKeepsTheDocumentUtf8) {
    using namespace std::string_literals;
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain name.tar", "\"plain name.tar\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        {"nul\0in"s, "\"nul\\u0000in\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81\""},  // UTF-8 kept
        {"caf\xe9", "\"caf\xc3\xa9\""},               // a Latin-1 octet becomes its character
        {"\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},        // overlong '/': two Latin-1 characters
        {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},  // a surrogate is no UTF-8
        {"\xe2\x82", "\"\xc3\xa2\xc2\x82\""},        // cut short at the end
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_quote(c.in), c.out) << c.in;
}

// Unlike the text listing, a.tar joins b.tar under ftp.h and /pub even though another host comes
// between them.
TEST(ResultJson, GroupsHostsAndDirectoriesInFirstSeenOrder) {
    VLINK* list = nullptr;
    VLINK* a = link("b.tar", "ftp.h", "/pub/b.tar");
    attr(a, "SIZE", "12");
    attr(a, "UNIX-MODES", "-rw-r--r--");
    attr(a, "SIZE", "13");  // a second attribute of one name: both strings kept
    list_append(list, a);
    list_append(list, link("x", "other.h", "/x"));
    list_append(list, link("a.tar", "ftp.h", "/pub/a.tar"));
    // "size" takes the last SIZE (13), while "attributes" keeps both strings. A record with no
    // attributes gets empty mode and date and size 0.
    EXPECT_EQ(result_json(list, "localhost(1525)", nullptr),
              "{\n  \"server\": \"localhost(1525)\",\n  \"motd\": null,\n  \"truncated\": false,\n  \"hosts\": [\n"
              "    {\"host\": \"ftp.h\", \"directories\": [\n"
              "      {\"directory\": \"/pub\", \"entries\": [\n"
              "        {\"name\": \"b.tar\", \"type\": \"FILE\", \"mode\": \"-rw-r--r--\", \"size\": 13, \"date\": \"\", "
              "\"attributes\": {\"SIZE\": [\"12\", \"13\"], \"UNIX-MODES\": [\"-rw-r--r--\"]}},\n"
              "        {\"name\": \"a.tar\", \"type\": \"FILE\", \"mode\": \"\", \"size\": 0, \"date\": \"\", \"attributes\": {}}\n"
              "      ]}\n    ]},\n"
              "    {\"host\": \"other.h\", \"directories\": [\n"
              "      {\"directory\": \"/\", \"entries\": [\n"
              "        {\"name\": \"x\", \"type\": \"FILE\", \"mode\": \"\", \"size\": 0, \"date\": \"\", \"attributes\": {}}\n"
              "      ]}\n    ]}\n  ]\n}\n");
    // A null list gives an empty hosts array, the fourth argument sets "truncated", and the motd
    // is quoted like any other string.
    EXPECT_EQ(result_json(nullptr, "s", "hi \"there\"", true),
              "{\n  \"server\": \"s\",\n  \"motd\": \"hi \\\"there\\\"\",\n  \"truncated\": true,\n  \"hosts\": []\n}\n");
    vl_free_list(list);
}

TEST(ResultJson, ManyAttributeNamesKeepFirstSeenOrderAndGatherRepeats) {
    // Forty names, each given twice in two rounds: every name once, in the
    // order first seen, with its two strings in order.
    VLINK* a = link("b.tar", "ftp.h", "/pub/b.tar");
    std::string expected;
    // Round 0 adds "0a".."39a" and round 1 adds "0b".."39b", so each name N0..N39 appears twice,
    // forty names apart.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) attr(a, ("N" + std::to_string(i)).c_str(), (std::to_string(i) + char('a' + round)).c_str());
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        expected += (i == 0 ? "" : ", ") + std::string("\"N") + n + "\": [\"" + n + "a\", \"" + n + "b\"]";
    }
    const std::string json = result_json(a, "s", nullptr);
    // Matching the whole attributes object, followed by the entry's closing brace, shows there is
    // one key per name, in first-seen order, with no extra keys.
    EXPECT_NE(json.find("\"attributes\": {" + expected + "}}"), std::string::npos) << json;
    vl_free_list(a);
}
