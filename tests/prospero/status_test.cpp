/*
 * Covers reply status: the fixed message tables, read_status_line, which turns one server line
 * into a return value and the shared globals p_error_code, p_error_text, p_warning_code,
 * p_warning_text and p_motd, and the helpers that compose report texts from those globals. The
 * globals persist between calls, so checks start with p_clear_errors.
 */
#include <string>

#include "prospero/status.h"
#include "tests/support/capture.h"
#include "text/counted.h"

TEST(ReplyStatus, MessageTable) {
    // Unknown codes from 0 to 255 give Undefined error with the number padded to three places;
    // anything outside that range gives an empty text.
    EXPECT_STREQ(p_error_message(0), "Success (prospero)");
    EXPECT_STREQ(p_error_message(9), "Timed out (ardp)");
    EXPECT_STREQ(p_error_message(12), "No server answers at that port (ardp)");
    EXPECT_STREQ(p_error_message(13), "Undefined error  13 (prospero)");
    EXPECT_STREQ(p_error_message(100), "Undefined error 100 (prospero)");
    EXPECT_STREQ(p_error_message(7), "Unknown protocol version number (ardp)");
    EXPECT_STREQ(p_error_message(255), "Generic Failure (prospero)");
    EXPECT_STREQ(p_error_message(256), "");
    EXPECT_STREQ(p_error_message(-1), "");
    EXPECT_STREQ(p_warning_message(3), "Unrecognized line in response from server");
    EXPECT_STREQ(p_warning_message(255), "");
}

// Known FAILURE keywords map to fixed codes with the rest of the line, unquoted, as text; an
// unknown keyword gives 255 and drops it. SUCCESSFUL is not SUCCESS and counts as an unrecognised
// line, warning 3. VERSION-NOT-SUPPORTED keeps the whole line as text.
TEST(ReplyStatus, StatusLines) {
    struct {
        const char* line;
        int16_t result;
        int16_t error_code;  // after the line; -1: unchanged from the sentinel 77
        const char* error_text;
        int16_t warning_code;
        const char* warning_text;
    } cases[] = {
        {"SUCCESS", 0, 77, "", 0, ""},
        {"SUCCESSFUL", 0, 77, "", 3, "SUCCESSFUL"},
        {"FAILURE NOT-FOUND no such directory", 244, 244, "no such directory", 0, ""},
        {"FAILURE NOT-FOUND", 244, 244, "", 0, ""},
        {"FAILURE", 255, 255, "", 0, ""},
        {"FAILURE BOGUS x", 255, 255, "x", 0, ""},
        {"FAILURE NOT-AUTHORIZED go away", 243, 243, "go away", 0, ""},
        {"FAILURE ALREADY-EXISTS a", 247, 247, "a", 0, ""},
        {"FAILURE NAME-CONFLICT a", 248, 248, "a", 0, ""},
        {"FAILURE TOO-MANY a", 249, 249, "a", 0, ""},
        {"FAILURE SERVER-FAILED a", 254, 254, "a", 0, ""},
        {"FAILURE UNIMPLEMENTED a", 251, 251, "a", 0, ""},
        {"FAILURE NOT-A-DIRECTORY a", 246, 246, "a", 0, ""},
        {"FAILURE NOT-FOUND 'quoted reason' here", 244, 244, "quoted reason here", 0, ""},
        {"ERROR bad request", 253, 253, "bad request", 0, ""},
        {"ERROR", 253, 253, "", 0, ""},
        {"VERSION-NOT-SUPPORTED try 1", 245, 245, "VERSION-NOT-SUPPORTED try 1", 0, ""},
        {"WARNING OUT-OF-DATE please upgrade", 0, 77, "", 1, "please upgrade"},
        {"WARNING MESSAGE hello", 0, 77, "", 2, "hello"},
        {"WARNING ODD thing", 0, 77, "", 255, "ODD thing"},
        {"PARAMETER VALUE ANSWER 42", 0, 77, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        p_clear_errors();
        // The sentinel 77 shows which lines leave p_error_code untouched: successes, warnings and
        // parameters do, while every failure sets it to the value returned.
        p_error_code = 77;
        EXPECT_EQ(read_status_line(c.line), c.result);
        EXPECT_EQ(p_error_code, c.error_code);
        EXPECT_STREQ(p_error_text, c.error_text);
        EXPECT_EQ(p_warning_code, c.warning_code);
        EXPECT_STREQ(p_warning_text, c.warning_text);
    }
}

TEST(ReplyStatus, FirstUnrecognisedLineWins) {
    p_clear_errors();
    read_status_line("first odd line");
    read_status_line("second odd line");
    EXPECT_EQ(p_warning_code, 3);
    EXPECT_STREQ(p_warning_text, "first odd line");
}

TEST(ReplyStatus, MessageOfTheDay) {
    p_clear_errors();
    EXPECT_EQ(read_status_line("PARAMETER VALUE MOTD 'Welcome to the server'"), 0);
    ASSERT_NE(p_motd, nullptr);
    EXPECT_STREQ(p_motd, "Welcome to the server");
    EXPECT_EQ(read_status_line("PARAMETER VALUE MOTD 'unterminated"), 0);
    EXPECT_STREQ(p_motd, "Welcome to the server");  // a broken line keeps the old one
    // A bare unquoted word is taken as the new message.
    EXPECT_EQ(read_status_line("PARAMETER VALUE MOTD next"), 0);
    EXPECT_STREQ(p_motd, "next");
}

// Texts are cut to P_ERROR_TEXT_SIZE - 1 characters, leaving room for the terminator; an
// unterminated quote still yields 253.
TEST(ReplyStatus, LongTextsAreCut) {
    p_clear_errors();
    const std::string reason(1000, 'r');
    std::string line = "FAILURE NOT-FOUND " + reason;
    EXPECT_EQ(read_status_line(line.c_str()), 244);
    EXPECT_EQ(std::string(p_error_text), reason.substr(0, P_ERROR_TEXT_SIZE - 1));
    line = "ERROR '" + reason;  // unterminated quote as well
    EXPECT_EQ(read_status_line(line.c_str()), 253);
    EXPECT_LT(std::string(p_error_text).size(), static_cast<size_t>(P_ERROR_TEXT_SIZE));
    line = "odd " + reason;
    read_status_line(line.c_str());
    EXPECT_EQ(std::string(p_warning_text).size(), static_cast<size_t>(P_ERROR_TEXT_SIZE - 1));
}

// With code 0, error_text uses p_error_code and p_error_text; the heading is prefixed without a
// space, and a non-empty text follows a dash.
TEST(ReplyStatus, ComposedTexts) {
    char buf[400];
    p_clear_errors();
    p_error_code = 244;
    std::snprintf(p_error_text, P_ERROR_TEXT_SIZE, "x");
    error_text(buf, sizeof buf, "H", 0, nullptr);
    EXPECT_STREQ(buf, "HNot found (prospero server) - x\n");
    p_error_text[0] = '\0';
    error_text(buf, sizeof buf, "H", 0, nullptr);
    EXPECT_STREQ(buf, "HNot found (prospero server)\n");
    error_text(buf, sizeof buf, nullptr, 9, nullptr);
    EXPECT_STREQ(buf, "Timed out (ardp)\n");
    // The explicit code is used in place of p_error_code, and the last argument supplies the added
    // text.
    error_text(buf, sizeof buf, nullptr, 9, "late");
    EXPECT_STREQ(buf, "Timed out (ardp) - late\n");

    p_warning_code = 255;
    std::snprintf(p_warning_text, P_ERROR_TEXT_SIZE, "ODD thing");
    // Warning 255 has an empty message, leaving only the heading and the warning text.
    warning_text(buf, sizeof buf, "H", 0, nullptr);
    EXPECT_STREQ(buf, "H - ODD thing\n");

    char small[10];
    // A 10-octet buffer keeps nine characters and the terminator.
    error_text(small, sizeof small, "Heading", 244, "detail");
    EXPECT_STREQ(small, "HeadingNo");  // cut, terminated

    DiagCapture diag;
    p_error_code = 244;
    std::snprintf(p_error_text, P_ERROR_TEXT_SIZE, "x");
    // The debug report writes one diagnostic line, spacing the heading off and widening the dash,
    // without a trailing newline.
    error_report_debug("H", 0, nullptr);
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_EQ(diag.lines()[0], "H Not found (prospero server)  -  x");
}
