/*
 * Tests qsscanf and in_scan, a scanf-like reader of quoted text. It covers return codes, quoting,
 * character sets, the size modifiers and their return codes, number ranges, the %r and %R rest
 * pointers, and & allocation into counted strings. It also checks that misuse is reported as an
 * internal error while scanning goes on. Table cases give the input, the format, an optional size
 * argument, the expected return and the stored text.
 */
#include <cstring>
#include <string>

#include "tests/support/capture.h"
#include "text/counted.h"
#include "text/qscan.h"

namespace {

// One string destination, with a size argument when size_arg >= 0.
struct FieldCase {
    // size_arg of -1 passes no size argument, and a null stored leaves the buffer unchecked.
    const char* input;
    const char* format;
    int size_arg;
    int expected;
    const char* stored;  // compared when not null
};

}  // namespace

TEST(QuotedScan, StringFields) {
    // A plain %4s counts characters, as in scanf. With !, $ or _, the number is the buffer size
    // including the terminator, so "abc" is stored. ! then returns -2, $ returns 0, and _ keeps
    // the rest for the next item; a doubled modifier takes the size from an argument. %( matches
    // like %[ but also succeeds on zero characters. In a set, a-z lists three characters rather
    // than a range, and a leading ] belongs to the set. Quotes may open mid-word, and their marks
    // take no room in the size.
    const FieldCase cases[] = {
        {"abc def", "%s", -1, 1, "abc"},
        {"", "%s", -1, 0, nullptr},
        {"'a b' c", "%'s", -1, 1, "a b"},
        {"it'''s'", "%'s", -1, 1, "it's"},
        {"ab'c d'e", "%'s", -1, 1, "abc de"},
        {"'' x", "%'s", -1, 1, ""},
        {"''abc", "%'s", -1, 1, "abc"},
        {"'abc", "%'s", -1, 0, nullptr},
        {"'a\nb'", "%'s", -1, 1, "a\nb"},
        {"xyz", "%(ab)", -1, 1, ""},
        {"xyz", "%[ab]", -1, 0, nullptr},
        {"b", "%[a-z]", -1, 0, nullptr},
        {"-za", "%[a-z]", -1, 1, "-za"},
        {"]a]x", "%[]a]", -1, 1, "]a]"},
        {"ab]c", "%[^]]", -1, 1, "ab"},
        {"ab)c", "%(^))", -1, 1, "ab"},
        {"abcdef", "%4s", -1, 1, "abcd"},
        {"abcdef", "%!4s", -1, -2, "abc"},
        {"abcdef", "%$4s", -1, 0, "abc"},
        {"abcdef", "%$!4s", -1, 0, "abc"},
        {"abcdef", "%_4s", -1, 1, "abc"},
        {"abcdef", "%!!s", 4, -2, "abc"},
        {"abcdef", "%$$s", 4, 0, "abc"},
        {"abc", "%!4s", -1, 1, "abc"},
        {"a'b c'd e", "%'S", -1, 1, "ab cd e"},
        {"a 'b", "%'S", -1, 0, nullptr},
        {"rest of it", "%S", -1, 1, "rest of it"},
        {"ATTRIBUTE>>> x", "ATTRIBUTE%!!(>)", 100, 1, ">>>"},
        {"ATTRIBUTE x", "ATTRIBUTE%!!(>)", 100, 1, ""},
        {"'long quoted line'\nnext", "%'$$[^\n\r]", 5, 0, "long"},
        {"LINK x", "LINK %s", -1, 1, "x"},
        {"LINX x", "LINK %s", -1, 0, nullptr},
        {"100% x", "%*d%% %s", -1, 1, "x"},
        {"abc", "%x%s", -1, 1, "abc"},  // %x is no conversion: nothing read, nothing taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " on «" + c.input + "»");
        char buf[64];
        // Filled with Z first, so a missing terminator shows in the comparison.
        std::memset(buf, 'Z', sizeof buf);
        const int16_t r = c.size_arg >= 0 ? qsscanf(c.input, c.format, buf, c.size_arg)
                                          : qsscanf(c.input, c.format, buf);
        EXPECT_EQ(r, c.expected);
        if (c.stored) {
            EXPECT_STREQ(buf, c.stored);
        }
    }
}

TEST(QuotedScan, BlanksAndSeveralFields) {
    char a[16], b[16];
    EXPECT_EQ(qsscanf("abc def", "%s %s", a, b), 2);
    EXPECT_STREQ(b, "def");
    // A blank in the format matches any run of blanks and tabs. Reading stops at the first item
    // that fails, here returning 1.
    EXPECT_EQ(qsscanf("abc", "%s %s", a, b), 1);
    EXPECT_EQ(qsscanf("abc\t \tdef", "%s %s", a, b), 2);
    EXPECT_STREQ(b, "def");
    EXPECT_EQ(qsscanf("abcdef", "%_4s%s", a, b), 2);  // keep: the rest stays for the next item
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "def");
}

TEST(QuotedScan, Characters) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    // %3c stores up to three characters with no terminator; with only two in the input, the third
    // octet keeps its x.
    EXPECT_EQ(qsscanf("ab", "%3c", buf), 1);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(buf[1], 'b');
    EXPECT_EQ(buf[2], 'x');  // no terminator
    EXPECT_EQ(qsscanf("", "%c", buf), 0);
    EXPECT_EQ(qsscanf("q r", "%c", buf), 1);
    EXPECT_EQ(buf[0], 'q');
}

// value is compared only when expected is 1.
struct NumberCase {
    const char* input;
    const char* format;
    int expected;
    int32_t value;
};

TEST(QuotedScan, Numbers) {
    const NumberCase cases[] = {
        {"32767", "%d", 1, 32767},
        {"32768", "%d", -1, 0},
        {"32768", "%_d", 1, 3276},
        {"32768", "%$d", 0, 0},
        {"-5", "%d", 1, -5},
        {"-32767", "%d", 1, -32767},
        {"+5", "%d", 0, 0},
        {" 5", "%d", 0, 0},
        {"-", "%d", 0, 0},
        {"'1'2", "%'d", 1, 12},
        {"2147483647", "%ld", 1, 2147483647},
        {"2147483648", "%ld", -1, 0},
        {"-2147483647", "%ld", 1, -2147483647},
        {"2147483648", "%_ld", 1, 214748364},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " on «" + c.input + "»");
        // An l in the format selects an int32_t destination; other cases use int16_t.
        if (std::strchr(c.format, 'l')) {
            int32_t v = 0;
            EXPECT_EQ(qsscanf(c.input, c.format, &v), c.expected);
            if (c.expected == 1) {
                EXPECT_EQ(v, c.value);
            }
        } else {
            int16_t v = 0;
            EXPECT_EQ(qsscanf(c.input, c.format, &v), c.expected);
            if (c.expected == 1) {
                EXPECT_EQ(v, c.value);
            }
        }
    }
    int16_t v = 0;
    const char* rest = nullptr;
    EXPECT_EQ(qsscanf("32768", "%_d%r", &v, &rest), 2);
    EXPECT_STREQ(rest, "8");
}

TEST(QuotedScan, RestAndLineEnd) {
    const char* text = "abc def";
    const char* rest = nullptr;
    // Suppressed fields are not counted, so the return of 1 is the %r alone, pointing just past
    // the blank.
    EXPECT_EQ(qsscanf(text, "%*s %r", &rest), 1);
    EXPECT_EQ(rest, text + 4);
    EXPECT_EQ(qsscanf(text, "%*s%*s%r", &rest), 0);  // the second word needs a blank first

    const char* end_text = "abc";
    char word[8];
    EXPECT_EQ(qsscanf(end_text, "%s%r", word, &rest), 2);
    EXPECT_EQ(rest, end_text + 3);
    EXPECT_EQ(*rest, '\0');

    const char* two = "  \n  next";
    // %R skips blanks up to one line end and consumes it. A non-blank first gives 0, and for CR LF
    // only the CR is taken.
    EXPECT_EQ(qsscanf(two, "%R", &rest), 1);
    EXPECT_STREQ(rest, "next");
    EXPECT_EQ(qsscanf("x\n", "%R", &rest), 0);
    EXPECT_EQ(qsscanf("\r\nnext", "%R", &rest), 1);
    EXPECT_STREQ(rest, "\nnext");  // one line-end character is consumed

    char size_taken[8];
    // The size argument is taken even for a suppressed field: too long gives -2; when the value
    // fits, only the second word is counted.
    EXPECT_EQ(qsscanf("abcdef gh", "%*!!s %s", 3, size_taken), -2);
    EXPECT_EQ(qsscanf("ab gh", "%*!!s %s", 3, size_taken), 1);  // size taken, then the next word
    EXPECT_STREQ(size_taken, "gh");
}

TEST(QuotedScan, InScanMovesTheCallersInputOnlyThroughItsOwnDestination) {
    // in_scan reads from the input's position without moving it; the position moves only when the
    // INPUT itself is given as the %r destination.
    INPUT in = in_from_string("one two", 0);
    char word[8];
    EXPECT_EQ(in_scan(&in, "%s", word), 1);
    EXPECT_STREQ(in.string_pos, "one two");
    EXPECT_EQ(in_scan(&in, "%s %r", word, &in), 2);
    EXPECT_STREQ(in.string_pos, "two");
}

TEST(QuotedScan, AllocationIntoCountedStrings) {
    char* target = nullptr;
    // & makes or grows a counted string of length + 1. A target that is already large enough is
    // kept with its size, as the empty result still in 7 shows. Growth partway through a quoted
    // field still ends at 8 for seven characters. A quote that never closes leaves a null target
    // null.
    EXPECT_EQ(qsscanf("hello world", "%&s", &target), 1);
    EXPECT_STREQ(target, "hello");
    EXPECT_EQ(st_size(target), 6);

    st_release(target);
    target = st_new(3);
    EXPECT_EQ(qsscanf("abcdef", "%&s", &target), 1);
    EXPECT_STREQ(target, "abcdef");
    EXPECT_EQ(st_size(target), 7);

    EXPECT_EQ(qsscanf("'' x", "%'&s", &target), 1);
    EXPECT_STREQ(target, "");
    EXPECT_EQ(st_size(target), 7);  // reused, as stcopy_into does

    EXPECT_EQ(qsscanf("'a b''c' d", "%'&s", &target), 1);
    EXPECT_STREQ(target, "a b'c");

    // Growth of an existing target in the middle of a quoted field.
    st_release(target);
    target = st_new(2);
    EXPECT_EQ(qsscanf("x'y z''w'v tail", "%'&s", &target), 1);
    EXPECT_STREQ(target, "xy z'wv");
    EXPECT_EQ(st_size(target), 8);

    char* empty = nullptr;
    EXPECT_EQ(qsscanf("'abc", "%'&s", &empty), 0);  // ends inside a quote: nothing allocated
    EXPECT_EQ(empty, nullptr);
    st_release(target);
}

// Each misuse still reads its field and returns 1; the six reports are the three table entries
// plus %&d, %&R and the size given with &.
TEST(QuotedScan, MisuseIsAnInternalErrorAndScanningGoesOn) {
    InternalErrorCapture errors;
    char buf[16];
    int16_t n;
    const char* rest;
    struct {
        const char* format;
        const char* message;
    } misuse[] = {
        {"%&(ab)", "& modifier cannot currently be combined with %( conversion."},
        {"%&S", "& modifier cannot currently be combined with %S conversion."},
        {"%&c", "& modifier cannot be combined with %c conversion."},
    };
    for (const auto& m : misuse) {
        EXPECT_EQ(qsscanf("ab", m.format, buf), 1) << m.format;
        EXPECT_NE(errors.last().find(m.message), std::string::npos) << errors.last();
    }
    EXPECT_EQ(qsscanf("12", "%&d", &n), 1);
    EXPECT_NE(errors.last().find("%d conversion."), std::string::npos);
    EXPECT_EQ(qsscanf("\nx", "%&R", &rest), 1);
    EXPECT_NE(errors.last().find("%R conversion."), std::string::npos);

    char* target = nullptr;
    EXPECT_EQ(qsscanf("abcdef", "%&!4s", &target), 1);
    EXPECT_NE(errors.last().find("Specifying an output buffer size or suppression  and"), std::string::npos);
    EXPECT_STREQ(target, "abcdef");  // the size is ignored
    st_release(target);
    EXPECT_EQ(errors.count(), 6);
}

// inpsetspn counts data characters: quote marks are not counted, a doubled quote counts as one,
// and any character inside quotes counts even when outside the set. inside starts the count within
// a quote, and a quote that never closes gives -1. For example, "a'b c'd e" counts a, b, the
// space, c and d, giving 5.
TEST(QuotedScan, SetSpanCountsDataCharacters) {
    bool set[256] = {};
    for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
    struct {
        const char* text;
        bool inside;
        int32_t count;
    } cases[] = {
        {"abc def", false, 3},  {"a'b c'd e", false, 5}, {"'it''s' x", false, 4},
        {"'open", false, -1},   {"b c' d", true, 3},     {"", false, 0},
        {"A", false, 0},        {"x''", false, 1},
    };
    for (const auto& c : cases) {
        INPUT in = in_from_string(c.text, 0);
        EXPECT_EQ(inpsetspn(set, &in, c.inside), c.count) << c.text;
    }
}
