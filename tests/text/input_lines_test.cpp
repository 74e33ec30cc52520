/*
 * Tests the INPUT reader over strings and packet chains. It covers character access across packet
 * ends, the first word, bad source types, logical lines read by in_line with their rests and parse
 * errors, and the word and path tokenisers. Logical lines are checked three ways: against a table
 * of cases, against the same text cut into packets at every offset, and against a reference reader
 * under every pair of cuts. read_all and read_packets collect lines until the end or the first
 * error. SameAsReference runs in_line and reference_in_line side by side.
 */
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/line_reference.h"
#include "tests/support/packets.h"
#include "text/lines.h"
#include "text/perr.h"

namespace {

// rests[i] belongs to lines[i]; code and error describe only the first failure.
struct Lines {
    std::vector<std::string> lines;
    std::vector<std::string> rests;
    int16_t code = 0;
    std::string error;
};

// Reads logical lines until the end of the input or the first error.
Lines read_all(INPUT in) {
    Lines out;
    // The guard ends the loop after 1000 lines, so a reader that stops advancing cannot hang the
    // test.
    for (int guard = 0; !in_at_end(&in) && guard < 1000; ++guard) {
        const char* line = nullptr;
        const char* rest = nullptr;
        // Cleared before each call, so error holds only the text from the call that failed.
        p_error_text[0] = '\0';
        out.code = in_line(&in, &line, &rest);
        // A failed line adds nothing, so lines and rests hold only what was read before the error.
        if (out.code != 0) {
            out.error = p_error_text;
            break;
        }
        out.lines.emplace_back(line);
        out.rests.emplace_back(rest);
    }
    return out;
}

Lines read_packets(const std::vector<std::string>& pieces) {
    PACKET* chain = chain_from_pieces(pieces);
    INPUT in;
    in_from_packets(&in, chain, nullptr);
    // read_all takes the INPUT by value, and the chain is freed only after it has been read from.
    Lines out = read_all(in);
    packet_list_free(chain);
    return out;
}

}  // namespace

TEST(InputSources, PacketBoundariesAndEmptyPacketsAreInvisible) {
    // Empty packets at the start, in the middle and at the end must all be skipped.
    PACKET* chain = chain_from_pieces({"", "ab", "", "", "c", ""});
    INPUT in;
    in_from_packets(&in, chain, nullptr);
    std::string seen;
    // Looks ahead past the empty packets without moving: positions 0, 1 and 2 are 'a', 'b' and
    // 'c'.
    EXPECT_EQ(in_readc_ahead(&in, 2), 'c');
    while (!in_at_end(&in)) {
        seen += static_cast<char>(in_readc(&in));
        in_advance(&in);
    }
    EXPECT_EQ(seen, "abc");
    // offset counts characters taken across all packets, 3 for "abc", and stays there once the end
    // is reached.
    EXPECT_EQ(in.offset, 3u);
    EXPECT_EQ(in_readc(&in), 0);
    in_advance(&in);  // at the end nothing moves
    EXPECT_EQ(in.offset, 3u);
    packet_list_free(chain);

    PACKET* empty = chain_from_pieces({"", ""});
    // A chain of empty packets is at its end at once, and the first word is then nullptr, as for
    // an empty string.
    in_from_packets(&in, empty, nullptr);
    EXPECT_TRUE(in_at_end(&in));
    EXPECT_EQ(in_first_word(&in), nullptr);
    packet_list_free(empty);
}

TEST(InputSources, FirstWord) {
    // The word ends at a blank or a non-ASCII octet, and a leading blank gives an empty word. Its
    // length is capped at FIRST_WORD_SIZE - 1.
    INPUT in = in_from_string("ATTRIBUTE>> x", 0);
    EXPECT_STREQ(in_first_word(&in), "ATTRIBUTE>>");
    EXPECT_STREQ(in.string_pos, "ATTRIBUTE>> x");  // not moved
    in = in_from_string(" x", 0);
    EXPECT_STREQ(in_first_word(&in), "");
    in = in_from_string("", 0);
    EXPECT_EQ(in_first_word(&in), nullptr);
    in = in_from_string("AB\xC3\xA9 x", 0);
    EXPECT_STREQ(in_first_word(&in), "AB");
    const std::string huge(100000, 'W');
    in = in_from_string(huge.c_str(), 0);
    EXPECT_EQ(std::string(in_first_word(&in)), std::string(FIRST_WORD_SIZE - 1, 'W'));
}

TEST(InputSources, BadSourceTypeIsAnInternalError) {
    InternalErrorCapture errors;
    INPUT in;
    // 3 is no valid source type: in_readc returns 255, in_at_end returns true, and the three calls
    // report three internal errors in all.
    in.sourcetype = 3;
    EXPECT_EQ(in_readc(&in), 255);
    EXPECT_NE(errors.last().find("invalid in->iotype"), std::string::npos);
    in_advance(&in);
    EXPECT_TRUE(in_at_end(&in));
    EXPECT_NE(errors.last().find("invalid in->sourcetype"), std::string::npos);
    EXPECT_EQ(errors.count(), 3);
}

TEST(LogicalLines, Examples) {
    // The cases show that leading blanks are skipped and trailing blanks and tabs are dropped. A
    // CR ends a line like an LF, and a quote may span line ends. The rest begins after the first
    // word and its blanks. In the last case, the LF after the CR makes an empty line.
    struct {
        const char* text;
        std::vector<std::string> lines;
        std::vector<std::string> rests;
        const char* error;  // nullptr: no error
    } cases[] = {
        {"LINK L 'a b' x\n", {"LINK L 'a b' x"}, {"L 'a b' x"}, nullptr},
        {"  KEY 'two\nlines' end\nNEXT x\n", {"KEY 'two\nlines' end", "NEXT x"}, {"'two\nlines' end", "x"}, nullptr},
        {"A b  \t\n", {"A b"}, {"b"}, nullptr},
        {"A b\rB c\r", {"A b", "B c"}, {"b", "c"}, nullptr},
        {"NONE-FOUND\n", {"NONE-FOUND"}, {""}, nullptr},
        {"'a b' c\n", {"'a b' c"}, {"c"}, nullptr},
        {"A b\nC d", {"A b"}, {"b"}, "Read Prospero message with a line that was not LF terminated."},
        {"A 'b\n", {}, {}, "Read Prospero message with an unterminated quote"},
        {"   \n", {}, {}, "Read Prospero message with an empty line."},
        {"A b\r\nC d\n", {"A b"}, {"b"}, "Read Prospero message with an empty line."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Lines got = read_all(in_from_string(c.text, 0));
        EXPECT_EQ(got.lines, c.lines);
        EXPECT_EQ(got.rests, c.rests);
        if (c.error) {
            EXPECT_EQ(got.code, PARSE_ERROR);
            EXPECT_EQ(got.error, c.error);
        } else {
            EXPECT_EQ(got.code, 0);
        }
    }
}

// Cuts at every offset, including 0 and the full size, which add an empty packet at an end, must
// give the same lines and rests as the whole text.
TEST(LogicalLines, SplitAnywhereReadsTheSameAsWhole) {
    const std::string reply =
        "VERSION 5\nLINK L FILE 'a b''c' HOST host.example '/pub/x y'\n"
        "ATTRIBUTE LINK FIELD SIZE ASCII 1234\n  KEY 'two\nlines' end\nNONE-FOUND\n";
    const Lines whole = read_all(in_from_string(reply.c_str(), 0));
    ASSERT_EQ(whole.code, 0);
    ASSERT_EQ(whole.lines.size(), 5u);
    for (size_t a = 0; a <= reply.size(); ++a) {
        const Lines one_cut = read_packets(cut_at(reply, {a}));
        ASSERT_EQ(one_cut.lines, whole.lines) << "cut at " << a;
        ASSERT_EQ(one_cut.rests, whole.rests) << "cut at " << a;
    }
    for (size_t a = 0; a + 7 <= reply.size(); a += 3) {
        // The repeated a + 1 puts an empty packet between two cuts, with a seven-character packet
        // after them.
        const Lines cuts = read_packets(cut_at(reply, {a, a + 1, a + 1, a + 7}));
        ASSERT_EQ(cuts.lines, whole.lines) << "cuts from " << a;
    }
}

// Reads text cut at the given offsets with in_line and with the reference
// reader, side by side, and reports the first difference.
::testing::AssertionResult SameAsReference(const std::string& text, const std::vector<size_t>& offsets) {
    PACKET* chain = chain_from_pieces(cut_at(text, offsets));
    INPUT fast, plain;
    // Both readers walk the same chain, each from its own position.
    in_from_packets(&fast, chain, nullptr);
    in_from_packets(&plain, chain, nullptr);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // Stops at the reference reader's end or after 100 lines.
    for (int n = 0; n < 100 && !in_at_end(&plain); ++n) {
        const ReferenceLine want = reference_in_line(&plain);
        const char* line = nullptr;
        const char* rest = nullptr;
        p_error_text[0] = '\0';
        const int16_t code = in_line(&fast, &line, &rest);
        // Line and rest are compared only on success; after an error, the error text is compared
        // instead.
        const std::string got_line = code == 0 ? line : "", got_rest = code == 0 ? rest : "";
        const std::string got_error = code == 0 ? "" : p_error_text;
        // Offsets and end states must match as well, so both readers have taken the same
        // characters even when a line fails.
        if (code != want.code || got_line != want.line || got_rest != want.rest || got_error != want.error ||
            fast.offset != plain.offset || in_at_end(&fast) != in_at_end(&plain)) {
            result = ::testing::AssertionFailure()
                     << "line " << n << ": code " << code << "/" << want.code << ", line [" << got_line << "]/["
                     << want.line << "], rest [" << got_rest << "]/[" << want.rest << "], error [" << got_error
                     << "]/[" << want.error << "], offset " << fast.offset << "/" << plain.offset;
            break;
        }
        // Nothing after the first error is compared.
        if (code != 0) break;
    }
    packet_list_free(chain);
    return result;
}

TEST(LogicalLines, ReadAsTheScannerDefinesThemWherePacketsEnd) {
    // Quotes, doubled quotes, line ends and blanks on either side of a packet
    // end, in lines that are read whole and lines that end in an error.
    const std::string texts[] = {
        "LINK L FILE 'a b''c' HOST h '/pub/x y' 0\nATTRIBUTE x\n",
        "A 'it''s'\nB x\n",
        "A ''''\nB 'x'''\n",
        "X '''\nY\n",
        "A 'b\n",
        "A 'b'\r  C d\n",
        "  \t A b \t \nC\n",
        "A b",
        "A b\n\nC d\n",
        "A b\r\nC d\n",
        "'' x\n'a b'c d\n",
        "A\vb\n\vA\n",
        "A 'x\ny'\n",
        "A b'c d'e f\n",
        "A\x80\xff b\xe9\n",
        "''\n",
        "A 'b' '\n",
        "NONE-FOUND\n   \n",
    };
    // Each text is read whole, cut once at every offset, and cut twice at every pair a <= b, where
    // a == b gives an empty packet. It is also read one character per packet.
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(SameAsReference(text, {}));
        for (size_t a = 0; a <= text.size(); ++a) {
            ASSERT_TRUE(SameAsReference(text, {a})) << "cut at " << a;
            for (size_t b = a; b <= text.size(); ++b)
                ASSERT_TRUE(SameAsReference(text, {a, b})) << "cuts " << a << ", " << b;
        }
        std::vector<size_t> every;
        // Cuts at 1 through size - 1 leave exactly one character in each packet.
        for (size_t a = 1; a < text.size(); ++a) every.push_back(a);
        ASSERT_TRUE(SameAsReference(text, every)) << "one character per packet";
    }
}

TEST(Tokenisers, WordsPathsAndComponents) {
    // Absent tokens show as "<absent>"; the list's shape is checked before it is released.
    auto words = [](TOKEN* list) {
        std::vector<std::string> out;
        for (TOKEN* t = list; t != nullptr; t = t->next) out.emplace_back(t->token ? t->token : "<absent>");
        EXPECT_TRUE(ListShapeOk(list));
        tk_release_list(list);
        return out;
    };
    using V = std::vector<std::string>;
    // The cases show that quotes group words, and that a leading blank, a line end, a leading or
    // doubled slash, or a blank inside a path ends the list.
    EXPECT_EQ(words(tk_split_words("a 'b c' ''")), (V{"a", "b c", ""}));
    EXPECT_EQ(words(tk_split_words("  a")), V{});
    EXPECT_EQ(words(tk_split_words("a b  ")), (V{"a", "b"}));
    EXPECT_EQ(words(tk_split_words("a\nb")), (V{"a"}));
    EXPECT_EQ(words(tk_split_words(nullptr)), V{});
    EXPECT_EQ(words(tk_split_path("x/y/z")), (V{"x", "y", "z"}));
    EXPECT_EQ(words(tk_split_path("a/'b/c'")), (V{"a", "b/c"}));
    EXPECT_EQ(words(tk_split_path("/a")), V{});
    EXPECT_EQ(words(tk_split_path("a//b")), (V{"a"}));
    EXPECT_EQ(words(tk_split_path("a/b/")), (V{"a", "b"}));
    EXPECT_EQ(words(tk_split_path("a b/c")), (V{"a"}));
    EXPECT_EQ(words(tk_split_components("x/y/z")), (V{"x", "y", "z"}));
    EXPECT_EQ(words(tk_split_components("x y/z")), (V{"x", "y/z"}));

    std::string many;
    for (int i = 0; i < 20000; ++i) many += "c/";
    // 20000 components, read through a single call.
    EXPECT_EQ(words(tk_split_path(many.c_str())).size(), 20000u);  // no recursion depth limit
}
