// The pieces behind the desktop conveniences that need no window: ftp://
// addresses, the result filter and the recent searches in a real settings
// file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ftp_url.h"
#include "search/recent_searches.h"
#include "search/result_filter.h"
#include "client/links.h"
#include "tests/support/tempdir.h"
#include "text/counted.h"
#include "text/ini.h"
#include "prospero/records.h"

namespace {

using V = std::vector<std::string>;

// The link's target defaults to "FILE"; the caller releases each link with vl_free.
VLINK* make_link(const char* host, const char* hsoname, const char* target = "FILE") {
    VLINK* vl = vl_alloc();
    vl->host = stcopy(host);
    vl->hsoname = stcopy(hsoname);
    vl->target = stcopy_into(target, vl->target);
    return vl;
}

}  // namespace

// Space, '%', '#', '?', ';' and '=' are encoded, while '~', '_', '.', '-' and the '/' separators
// stay. Bytes from 0x80 up and control bytes are written as uppercase hex, so a UTF-8 é becomes
// %C3%A9. A directory entry gets a trailing slash. The host is encoded too: "odd host/" becomes
// odd%20host%2F.
TEST(FtpUrl, PercentEncodesThePath) {
    struct {
        std::string host, directory, name;
        bool directory_entry;
        std::string url;
    } cases[] = {
        {"ftp.x.org", "/pub/gnu", "emacs-19.34.tar.gz", false, "ftp://ftp.x.org/pub/gnu/emacs-19.34.tar.gz"},
        {"ftp.x.org", "/", "README", false, "ftp://ftp.x.org/README"},
        {"ftp.x.org", "/pub", "x11", true, "ftp://ftp.x.org/pub/x11/"},
        {"ftp.x.org", "/my dir", "a b%c#d?e;type=a", false, "ftp://ftp.x.org/my%20dir/a%20b%25c%23d%3Fe%3Btype%3Da"},
        {"ftp.x.org", "/pub", "caf\xc3\xa9~_.-", false, "ftp://ftp.x.org/pub/caf%C3%A9~_.-"},
        {"ftp.x.org", "/pub", "caf\xe9\x01", false, "ftp://ftp.x.org/pub/caf%E9%01"},
        {"odd host/", "/pub", "x", false, "ftp://odd%20host%2F/pub/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp_url(c.host, join_path(c.directory, c.name), c.directory_entry), c.url) << c.name;
    // At the root, a directory entry yields one slash, not two.
    EXPECT_EQ(ftp_url("h", "/", true), "ftp://h/");
    // A path without a leading slash still gets one after the host.
    EXPECT_EQ(ftp_url("h", "pub", true), "ftp://h/pub/");
}

// A blank filter matches everything. Otherwise each whitespace-separated word must occur, ignoring
// case, in the link's text: "x11" matches b through "X11", and "emacs gnu" misses b, which lacks
// "gnu".
TEST(ResultFilterTest, EveryWordMustOccurInHostDirectoryOrName) {
    VLINK* a = make_link("ftp.x.org", "/pub/gnu/emacs-19.34.tar.gz");
    VLINK* b = make_link("mirror.edu", "/X11/contrib/xemacs.tar");
    VLINK* c = make_link("127.0.0.1", "ARCHIE/HOST/ftp.y.org/pub/x11", "DIRECTORY");
    struct {
        const char* filter;
        bool a, b, c;
    } cases[] = {
        {"", true, true, true},
        {"   ", true, true, true},
        {"EMACS", true, true, false},
        {"emacs gnu", true, false, false},
        {"x11", false, true, true},
        {"ftp.y.org:/pub", false, false, true},  // the host and the directory, as one text
        {"mirror.edu:/x11/contrib/xemacs", false, true, false},
        {"tar  zzz", false, false, false},
    };
    // The links' texts made once match as the links themselves do.
    std::string texts[3];
    ResultFilter::AppendText(texts[0], a);
    ResultFilter::AppendText(texts[1], b);
    ResultFilter::AppendText(texts[2], c);
    // For a link of the ARCHIE/HOST/ form, the text is built from the host and path held inside
    // hsoname rather than from its own host.
    EXPECT_EQ(texts[2], "ftp.y.org:/pub/x11");
    ResultFilter f;
    for (const auto& t : cases) {
        f.Set(t.filter);
        EXPECT_EQ(f.Matches(a), t.a) << t.filter;
        EXPECT_EQ(f.Matches(b), t.b) << t.filter;
        EXPECT_EQ(f.Matches(c), t.c) << t.filter;
        EXPECT_EQ(f.MatchesText(texts[0]), t.a) << t.filter;
        EXPECT_EQ(f.MatchesText(texts[1]), t.b) << t.filter;
        EXPECT_EQ(f.MatchesText(texts[2]), t.c) << t.filter;
    }
    f.Set("x");
    // A null link never matches a non-empty filter.
    EXPECT_FALSE(f.Matches(nullptr));
    // A filter longer than the box takes is cut, not refused.
    f.Set(std::string(ResultFilter::kMaxText, 'e') + " zzz");
    // Had the long filter been refused and left empty, a would match. Cut to kMaxText, what
    // remains is a run of e's that a's text lacks.
    EXPECT_FALSE(f.Matches(a));
    vl_free(a);
    vl_free(b);
    vl_free(c);
}

TEST(RecentSearches, MostRecentFirstWithoutRepeatsAndBounded) {
    TempDir dir;
    const std::string path = dir.file("sub/vestigor.ini");  // created with its directory on the first write
    // A missing file loads as an empty list.
    EXPECT_EQ(recent_searches_load(path), V{});
    EXPECT_EQ(recent_searches_add(path, "emacs"), V{"emacs"});
    // Surrounding spaces and tabs are trimmed before storing.
    EXPECT_EQ(recent_searches_add(path, "  gcc\t"), (V{"gcc", "emacs"}));
    // Adding a search already in the list moves it to the front instead of adding a second copy.
    EXPECT_EQ(recent_searches_add(path, "emacs"), (V{"emacs", "gcc"}));
    // A blank search changes nothing and still returns the current list.
    EXPECT_EQ(recent_searches_add(path, "   "), (V{"emacs", "gcc"}));
    EXPECT_EQ(recent_searches_add(path, std::string(300, 'x')), (V{"emacs", "gcc"}));  // longer than a search
    EXPECT_EQ(recent_searches_load(path), (V{"emacs", "gcc"}));
    // The searches are stored in order as Search1, Search2 and so on under one section.
    EXPECT_EQ(dir.read("sub/vestigor.ini"), "[Recent Searches]\nSearch1=emacs\nSearch2=gcc\n");

    for (int i = 0; i < 20; ++i) recent_searches_add(path, "s" + std::to_string(i));
    const V list = recent_searches_load(path);
    ASSERT_EQ(list.size(), RECENT_SEARCHES_MAX);
    // With the list held at RECENT_SEARCHES_MAX, the newest search comes first and s5 is the
    // oldest kept, so emacs, gcc and s0 to s4 have fallen off.
    EXPECT_EQ(list.front(), "s19");
    EXPECT_EQ(list.back(), "s5");
}

TEST(RecentSearches, OtherSettingsAreKept) {
    TempDir dir;
    dir.write("vestigor.ini", "; mine\n[Archies]\nlocal=localhost(1525)\n[Default]\nMaxHits=7\n");
    recent_searches_add(dir.file("vestigor.ini"), "README");
    // The comment line and other sections stay as they were, and the new section is appended after
    // a blank line.
    EXPECT_EQ(dir.read("vestigor.ini"),
              "; mine\n[Archies]\nlocal=localhost(1525)\n[Default]\nMaxHits=7\n\n[Recent Searches]\nSearch1=README\n");
}
