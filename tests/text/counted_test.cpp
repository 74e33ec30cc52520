#include <cstring>

#include "tests/support/capture.h"
#include "text/counted.h"
#include "text/qscan.h"

TEST(CountedString, SizesOfEmptyAndAbsentStrings) {
    char* s = stcopy("");
    EXPECT_EQ(st_size(s), 1);
    EXPECT_STREQ(s, "");
    st_release(s);
    EXPECT_EQ(st_size(nullptr), 0);
    EXPECT_EQ(st_new(0), nullptr);
    EXPECT_EQ(st_new(-5), nullptr);
    EXPECT_EQ(stcopy(nullptr), nullptr);
    st_release(nullptr);
}

TEST(CountedString, CopyIntoReusesRoomOnlyWhenItFits) {
    char* s = st_new(10);
    char* same = stcopy_into("abc", s);
    EXPECT_EQ(same, s);
    EXPECT_STREQ(same, "abc");
    EXPECT_EQ(st_size(same), 10);

    char* exact = stcopy_into("abcdefghi", same);  // 9 + NUL fits in 10
    EXPECT_EQ(exact, same);

    char* grown = stcopy_into("abcdefghij", exact);  // 10 + NUL does not
    EXPECT_STREQ(grown, "abcdefghij");
    EXPECT_EQ(st_size(grown), 11);

    EXPECT_EQ(stcopy_into(nullptr, grown), nullptr);  // releases it (the sanitizer build checks)
    char* fresh = stcopy_into("x", nullptr);
    EXPECT_EQ(st_size(fresh), 2);
    st_release(fresh);
}

// A shared string is read like any other but never released or written
// into: copying into it makes a string of the caller's own, as does a
// scan into it, and the shared text stays as it was.
SharedString shared_word = st_shared("ASCII");

TEST(CountedString, SharedStringIsNeverReleasedOrWrittenInto) {
    char* s = shared_word.text();
    EXPECT_TRUE(st_is_shared(s));
    EXPECT_EQ(st_size(s), 6);
    EXPECT_STREQ(s, "ASCII");
    st_release(s);  // nothing happens (the sanitizer build would see a bad release)
    EXPECT_STREQ(s, "ASCII");

    char* own = stcopy_into("abc", s);  // fits in its size, still a new string
    EXPECT_NE(own, s);
    EXPECT_FALSE(st_is_shared(own));
    EXPECT_STREQ(own, "abc");
    EXPECT_STREQ(s, "ASCII");
    st_release(own);

    char* scanned = s;
    EXPECT_EQ(qsscanf("xyz", "%&s", &scanned), 1);
    EXPECT_NE(scanned, s);
    EXPECT_STREQ(scanned, "xyz");
    EXPECT_STREQ(s, "ASCII");
    st_release(scanned);

    char* plain = stcopy("ASCII");
    EXPECT_FALSE(st_is_shared(plain));
    EXPECT_FALSE(st_is_shared(nullptr));
    st_release(plain);
}

TEST(CountedString, SizeIsHonestForLongText) {
    std::string big(70000, 'q');  // longer than a 16-bit size could state
    char* s = stcopy(big.c_str());
    EXPECT_EQ(st_size(s), 70001);
    EXPECT_EQ(std::strlen(s), 70000u);
    st_release(s);
}

TEST(TokenList, AppendKeepsTheListShape) {
    TOKEN* list = tk_append("one", nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->prev, list);
    list = tk_append("two", list);
    EXPECT_EQ(list->prev, list->next);
    list = tk_append("three", list);
    size_t n;
    EXPECT_TRUE(ListShapeOk(list, &n));
    EXPECT_EQ(n, 3u);
    tk_release_list(list);
}

TEST(TokenList, EltCountsFromZeroAndRejectsNegative) {
    TOKEN* list = tk_append("c", tk_append("b", tk_append("a", nullptr)));
    EXPECT_STREQ(elt(list, 2), "c");
    EXPECT_EQ(elt(list, 3), nullptr);
    {
        DiagCapture diag(1);
        EXPECT_EQ(elt(list, -1), nullptr);
        EXPECT_TRUE(diag.contains("elt() called with illegal negative index -1"));
    }
    {
        DiagCapture quiet(0);
        EXPECT_EQ(elt(list, -1), nullptr);
        EXPECT_TRUE(quiet.lines().empty());
    }
    tk_release_list(list);
}

TEST(TokenList, CopySharesNothingAndKeepsAbsentTokens) {
    EXPECT_EQ(tk_copy_list(nullptr), nullptr);
    TOKEN* list = tk_append("z", tk_append(nullptr, tk_append("x", nullptr)));
    TOKEN* copy = tk_copy_list(list);
    size_t n;
    ASSERT_TRUE(ListShapeOk(copy, &n));
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(elt(copy, 0), "x");
    EXPECT_EQ(elt(copy, 1), nullptr);
    EXPECT_STREQ(elt(copy, 2), "z");
    EXPECT_NE(copy->token, list->token);
    tk_release_list(list);  // the copy must survive its source
    EXPECT_STREQ(elt(copy, 2), "z");
    tk_release_list(copy);
}
