#include <string>

#include "search/listing.h"
#include "text/list.h"
#include <gtest/gtest.h>

namespace {

VLINK* link(const char* name, const char* host, const char* hsoname, const char* target = "FILE") {
    VLINK* vl = vl_alloc();
    vl->name = stcopy(name);
    vl->host = stcopy(host);
    vl->hsoname = stcopy(hsoname);
    vl->target = stcopy_into(target, vl->target);
    return vl;
}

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
    VLINK* d = link("x11", "archie.test", "ARCHIE/HOST/other.h/pub/x11", "DIRECTORY");
    attr(d, "SIZE", "512");
    attr(d, "SIZE", "1024");  // the last one counts
    list_append(list, d);
    list_append(list, link("again", "ftp.h", "/pub/again"));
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
    const std::string clip = listing_of(list, true);
    EXPECT_EQ(clip.substr(0, 16), "\r\nHost ftp.h\r\n\r\n");
    EXPECT_EQ(clip, listing_of(list, true));  // copying twice gives the same text
    EXPECT_EQ(clip.find("\n", 0), 1u);
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < clip.size(); ++i)
        if (clip[i] == '\n') {
            ++lf;
            if (i > 0 && clip[i - 1] == '\r') ++crlf;
        }
    EXPECT_EQ(lf, crlf);
    vl_free_list(list);
}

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
