/*
 * Checks the diagnostics: debug_message lines are cut to 127 characters, internal_error reports
 * through the handler, writes a diagnostic line and returns 255, internal_error_direct skips that
 * line, and a missing handler ends the program. The default sink prints only while VESTIGOR_DEBUG
 * is set.
 */
#include <string>

#include "tests/support/capture.h"

TEST(Diagnostics, MessageIsCutTo127Characters) {
    DiagCapture diag;
    std::string long_text(200, 'x');
    debug_message("%s", long_text.c_str());
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_EQ(diag.lines()[0], std::string(127, 'x'));
}

TEST(Diagnostics, InternalErrorWithHandlerReturns255AfterItsLine) {
    DiagCapture diag;
    InternalErrorCapture errors;
    EXPECT_EQ(internal_error("stcopy", 42, "Out of Memory"), 255);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.last(), "stcopy:42 - Out of Memory");
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_EQ(diag.lines()[0], "Internal error at stcopy:42: Out of Memory");
}

TEST(Diagnostics, DirectReportSkipsTheDiagnosticLine) {
    DiagCapture diag;
    InternalErrorCapture errors;
    EXPECT_EQ(internal_error_direct("vqscanf", 7, "bad format"), 255);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_TRUE(diag.lines().empty());
}

TEST(DiagnosticsDeathTest, InternalErrorWithoutHandlerEndsTheProgram) {
    internal_error_handler = nullptr;
    EXPECT_DEATH(internal_error("tkalloc", 3, "Out of Memory"), "tkalloc:3 - Out of Memory");
}

TEST(DiagnosticsDeathTest, DefaultSinkWritesToStandardErrorOnlyWhenAsked) {
    // The block runs in a child process, and the pattern must match all of its standard error, so
    // the second line must not appear.
    EXPECT_EXIT(
        {
            setenv("VESTIGOR_DEBUG", "1", 1);
            debug_sink_default("visible line");
            unsetenv("VESTIGOR_DEBUG");
            debug_sink_default("hidden line");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^visible line\n$");
}
