/*
 * Checks the pattern matcher through its two entry points. name_matches takes a shell-like
 * template such as *.txt, or a regular expression written inside parentheses. regex_compile and
 * regex_execute compile a pattern into a byte program and run it on a name. A failed compile
 * returns its message and leaves a program that matches nothing, while a null pattern keeps the
 * last program.
 */
#include <string>

#include <gtest/gtest.h>

#include "text/regex.h"

TEST(Regex, WildcardsAndExpressions) {
    // A null template matches every name, matching is case-sensitive, and a closure with nothing
    // before it makes the result 0 even against its own text.
    struct {
        const char* name;
        const char* tmpl;
        int match;
    } cases[] = {
        {"a.txt", "*.txt", 1},   {".txt", "*.txt", 1},    {"a.txt.gz", "*.txt", 0}, {"atxt", "*.txt", 0},
        {"abc", "a?c", 1},       {"ac", "a?c", 0},        {"abbc", "a?c", 0},       {"aab", "a+b", 1},
        {"x", "+x", 0},          {"+x", "+x", 0},         {"a\\b", "a\\b", 1},      {"", "", 1},
        {"x", "", 0},            {"anything", nullptr, 1}, {"a$b^c[d", "a$b^c[d", 1}, {"README", "readme", 0},
        {"xabbcx", "(ab+c)", 1}, {"(ab+c)", "(ab+c)", 1}, {"xacx", "(ab+c)", 0},    {"x", "(x[^a])", 0},
        {"xb", "(x[^a])", 1},    {"aa", "(\\(a\\)\\1)", 1}, {"ab", "(\\(a\\)\\1)", 0}, {"x ab y", "(\\<ab\\>)", 1},
        {"xaby", "(\\<ab\\>)", 0}, {"", "(x*)", 0},       {"y", "(x*)", 1},         {"abc", "(^abc$)", 1},
        {"xabc", "(^abc$)", 0},  {"a-", "([a-])", 1},     {"]", "([]x])", 1},       {"5", "([^0-9])", 0},
        {"q", "([a-z])", 1},     {"Q", "([a-z])", 0},     {"aaa", "(a**)", 1},      {"foo.c", "(\\.c$)", 1},
        {"abab", "(\\(ab\\)*\\1)", 0},  // a closure of a group is not in this dialect: literal *
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_matches(c.name, c.tmpl), c.match) << "«" << c.name << "» against «" << (c.tmpl ? c.tmpl : "(absent)") << "»";
}

TEST(Regex, CompileErrors) {
    struct {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"\\(a\\1\\)", "Cyclical reference"},
        {"\\2\\(a\\)", "Undetermined reference"},
        {"\\(\\)", "Null pattern inside \\(\\)"},
        {"a\\)", "Unmatched \\)"},
        {"\\(a", "Unmatched \\("},
        {"\\<\\>", "Null pattern inside \\<\\>"},
        {"[ab", "Missing ]"},
        {"*a", "Empty closure"},
        {"+a", "Empty closure"},
        {"^*", "Illegal closure"},
        {"\\(a\\)\\1*", "Illegal closure"},
        {"\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\(j\\)", "Too many \\(\\) pairs"},
    };
    for (const auto& c : cases) {
        const char* got = regex_compile(c.pattern);
        ASSERT_NE(got, nullptr) << c.pattern;
        EXPECT_STREQ(got, c.message) << c.pattern;
        EXPECT_EQ(regex_program()[0], RE_END);
        EXPECT_EQ(regex_execute("anything"), 0);
    }
    // The failed compiles above each left an empty program, so the empty pattern has nothing to
    // reuse.
    EXPECT_STREQ(regex_compile(""), "No previous regular expression");
    EXPECT_EQ(regex_compile("b+"), nullptr);
    EXPECT_EQ(regex_compile(nullptr), nullptr);  // keeps the program
    // The kept program is b+, which finds bb inside abb.
    EXPECT_EQ(regex_execute("abb"), 1);
    EXPECT_EQ(regex_compile("\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)"), nullptr);  // nine
}

TEST(Regex, ProgramBytes) {
    ASSERT_EQ(regex_compile("^a+.$"), nullptr);
    // a+ compiles as one a followed by a closure whose subprogram, ended by its own RE_END,
    // repeats a; the last RE_END closes the whole program.
    const uint8_t expected[] = {RE_BOL, RE_CHAR, 'a', RE_CLOSURE, RE_CHAR, 'a', RE_END, RE_ANY, RE_EOL, RE_END};
    for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(regex_program()[i], expected[i]) << "byte " << i;
    ASSERT_EQ(regex_compile("[\xE1]"), nullptr);  // a character above 127 shares the bit of c - 128
    // 0xE1 - 128 is 0x61, the code of a, so the class built from 0xE1 matches a.
    EXPECT_EQ(regex_execute("a"), 1);
}

TEST(Regex, OversizedInputIsRefusedCleanly) {
    const std::string long_template(150, '?');  // translates to 150 dots plus anchors: fits
    EXPECT_EQ(name_matches(std::string(150, 'n').c_str(), long_template.c_str()), 1);
    const std::string too_long(120, '*');  // 240 characters of pattern: more than the buffer
    EXPECT_EQ(name_matches("x", too_long.c_str()), 0);
    std::string classes;
    for (int i = 0; i < 70; ++i) classes += "[ab]";  // 70 classes of 17 bytes each
    // 70 times 17 is 1190 bytes of program; once refused, the reset program matches nothing.
    EXPECT_STREQ(regex_compile(classes.c_str()), "Regular expression too long");
    EXPECT_EQ(regex_execute("ab"), 0);
    const std::string long_regex = "(" + std::string(300, 'a') + ")";
    // The expression is shortened rather than refused, so a name of 198 a's still matches.
    EXPECT_EQ(name_matches(std::string(198, 'a').c_str(), long_regex.c_str()), 1);  // cut to 198 characters
}

TEST(Regex, BacktrackingIsBounded) {
    // Nested closures over a long name: the step budget ends the search.
    ASSERT_EQ(regex_compile("a*a*a*a*a*a*a*a*a*a*b"), nullptr);
    const std::string name(3000, 'a');
    // With no b in the name, the ten closures could split 3000 a's in a vast number of ways; only
    // a plain 0 is expected.
    EXPECT_EQ(regex_execute(name.c_str()), 0);
}
