// Text on its way to a terminal: every control character, in any of the
// forms a terminal obeys, becomes a visible escape; everything else stays.
#include <gtest/gtest.h>

#include <string>

#include "text/terminal.h"

TEST(TerminalEscape, ControlsBecomeVisibleAndTheRestStays) {
    // out is the escape of in; out_keeping_lines is the same escape with line feeds left as they
    // are.
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        std::string out_keeping_lines;
    };
    // Only the line-ends case differs between the two modes: the line feed stays, but the carriage
    // return is escaped in both. In a cut UTF-8 sequence, the lead octet E2 stays and only the
    // orphan 82 is escaped.
    const Case cases[] = {
        {"plain", "pub/emacs-29.1.tar.gz", "pub/emacs-29.1.tar.gz", "pub/emacs-29.1.tar.gz"},
        {"window title and clear screen", "a\x1b]0;owned\x07\x1b[2Jb", "a\\x1B]0;owned\\x07\\x1B[2Jb",
         "a\\x1B]0;owned\\x07\\x1B[2Jb"},
        {"line ends, tab, NUL and DEL", std::string("x\r\ny\tz\0\x7f", 8), "x\\x0D\\x0Ay\\x09z\\x00\\x7F",
         "x\\x0D\ny\\x09z\\x00\\x7F"},
        {"C1 CSI as one octet", "a\x9b" "2Jb", "a\\x9B2Jb", "a\\x9B2Jb"},
        {"C1 CSI in UTF-8", "a\xc2\x9b" "2Jb", "a\\u009B2Jb", "a\\u009B2Jb"},
        {"C1 OSC and ST in UTF-8", "\xc2\x9d" "0;t\xc2\x9c", "\\u009D0;t\\u009C", "\\u009D0;t\\u009C"},
        {"UTF-8 letters whose octets lie in 0x80-0x9F stay", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x8d",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x8d", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x8d"},
        {"no-break space stays", "a\xc2\xa0" "b", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"Latin-1 letters stay", "caf\xe9", "caf\xe9", "caf\xe9"},
        {"a cut UTF-8 sequence", "x\xe2\x82", "x\xe2\\x82", "x\xe2\\x82"},
        {"lead octet C2 at the end", "x\xc2", "x\xc2", "x\xc2"},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_escape(c.in), c.out);
        EXPECT_EQ(terminal_escape(c.in, true), c.out_keeping_lines);
        // terminal_control_in must agree with terminal_escape: it is true exactly when escaping
        // would change the text, in either mode.
        EXPECT_EQ(terminal_control_in(c.in), c.out != c.in);
        EXPECT_EQ(terminal_control_in(c.in, true), c.out_keeping_lines != c.in);
    }
}
