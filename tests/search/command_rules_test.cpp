// The dialogs' field checks, the enabling rules of the commands and the
// mnemonic rule of the menu titles.
#include <gtest/gtest.h>

#include <string>

#include "search/command_rules.h"
#include "search/controls.h"
#include "search/field_check.h"

namespace {

// The table shows what the parser takes: whitespace around the number, one leading sign and
// leading zeros ("007" gives 7). It refuses empty or blank text, spaces inside, a decimal point,
// hex, an exponent, a lone or detached sign and a non-ASCII character. Values past the 16-bit
// range, such as 40000 or -32769, are accepted as they are. Only text beyond the int bound is held
// at DIALOG_INT_MAX or DIALOG_INT_MIN instead of being refused.
TEST(FieldCheck, IntegersAreParsedStrictly) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"12", true, 12},         {"  42\t", true, 42},    {"+7", true, 7},        {"-5", true, -5},
        {"007", true, 7},         {"32767", true, 32767},  {"-32768", true, -32768},
        {"40000", true, 40000},   {"99999", true, 99999},  {"-32769", true, -32769},
        {"99999999999", true, DIALOG_INT_MAX},             {"-99999999999", true, DIALOG_INT_MIN},
        {"", false},              {"   ", false},          {"12abc", false},       {"abc", false},
        {"1 2", false},           {"1.5", false},          {"0x10", false},        {"+", false},
        {"- 5", false},           {"1e3", false},          {"٣", false},
    };
    for (const auto& c : cases) {
        // The output is preset to -999 so that a refused text can be seen to leave it untouched.
        int value = -999;
        // The input is printed inside quotes so that a failing blank or padded case shows its
        // exact spaces.
        EXPECT_EQ(parse_dialog_integer(c.text, &value), c.ok) << '"' << c.text << '"';
        if (c.ok) EXPECT_EQ(value, c.value) << c.text;
        else EXPECT_EQ(value, -999) << c.text;
    }
    // Ever so many digits are held at the bound.
    int value = 0;
    // A hundred thousand nines would overflow any fixed-width accumulator, yet the call must still
    // succeed and saturate.
    EXPECT_TRUE(parse_dialog_integer(std::string(100000, '9'), &value));
    EXPECT_EQ(value, DIALOG_INT_MAX);
    // Leading zeros do not count toward overflow: 100000 zeros followed by 5 still parse to 5.
    EXPECT_TRUE(parse_dialog_integer(std::string(100000, '0') + "5", &value));
    EXPECT_EQ(value, 5);
}

// The fields of a FieldRule are used here as kind, minimum, maximum, length limit and name. An
// unnamed integer field says "Please enter an integer." when the text does not parse. It gives the
// range message when the text parses but lies outside the range: "99999" parses, so it gets the
// range message. A named field prefixes its name and always gives the range message, even for
// empty or non-numeric text.
TEST(FieldCheck, MessagesOfEachKindOfField) {
    const FieldRule hits{FieldRule::Integer, 1, 1000};
    const FieldRule port{FieldRule::Integer, 1024, 10000};
    const FieldRule user{FieldRule::Text, 0, 0, 98};
    const FieldRule named_hits{FieldRule::Integer, 0, 32767, 0, "Max Hits"};
    const FieldRule named_port{FieldRule::Integer, 0, 65535, 0, "ARDP Port no"};
    const FieldRule named_user{FieldRule::Text, 0, 0, 98, "User ID"};
    const struct {
        const FieldRule* rule;
        std::string text;
        const char* message;  // "" = accepted
        int value;
    } cases[] = {
        {&hits, "1", "", 1},
        {&hits, "1000", "", 1000},
        {&hits, "0", "Please enter an integer between 1 and 1000."},
        {&hits, "1001", "Please enter an integer between 1 and 1000."},
        {&hits, "-3", "Please enter an integer between 1 and 1000."},
        {&hits, "", "Please enter an integer."},
        {&hits, "12abc", "Please enter an integer."},
        {&hits, "99999", "Please enter an integer between 1 and 1000."},
        {&port, "1023", "Please enter an integer between 1024 and 10000."},
        {&port, " 10000 ", "", 10000},
        {&user, std::string(98, 'u'), ""},
        {&user, std::string(99, 'u'), "Please enter no more than 98 characters."},
        {&user, "", ""},
        // A named field says which field and its range, whatever was typed.
        {&named_hits, "40000", "Max Hits: Please enter an integer between 0 and 32767."},
        {&named_hits, "99999999999", "Max Hits: Please enter an integer between 0 and 32767."},
        {&named_hits, "abc", "Max Hits: Please enter an integer between 0 and 32767."},
        {&named_hits, "", "Max Hits: Please enter an integer between 0 and 32767."},
        {&named_hits, "32767", "", 32767},
        {&named_hits, "0", "", 0},
        {&named_port, "99999", "ARDP Port no: Please enter an integer between 0 and 65535."},
        {&named_port, "65535", "", 65535},
        {&named_user, std::string(99, 'u'), "User ID: Please enter no more than 98 characters."},
    };
    for (const auto& c : cases) {
        int value = -1;
        // check_field returns the message to show, and an empty string means the text was
        // accepted.
        EXPECT_EQ(check_field(*c.rule, c.text, &value), c.message) << c.text;
        // The value is compared only for accepted integer fields; the text rows leave it at its
        // default.
        if (c.message[0] == '\0' && c.rule->kind == FieldRule::Integer) EXPECT_EQ(value, c.value) << c.text;
    }
}

// Each row gives the expected state of one command in four contexts: nothing, only a file,
// everything, and everything with a request running. Retrieve and Download need a file and go off
// while a request runs. The copy and save commands stay on while a request runs. Settings, About
// and Exit are always on, and the help and pane commands are never on.
TEST(CommandRules, EachCommandActsOnlyWhenItCan) {
    const CommandContext none;
    CommandContext file_only;
    file_only.has_file = true;
    CommandContext all;
    // The chained assignment sets all five flags to true.
    all.has_file = all.has_directory = all.has_host = all.has_results = all.can_expand = true;
    // This is a copy of all, so the fourth column differs from the third only by a running
    // request.
    CommandContext all_running = all;
    all_running.request_running = true;
    const struct {
        int id;
        bool none, file_only, all, all_running;
    } rows[] = {
        {command::Retrieve, false, true, true, false},  // a directory entry is expanded
        {command::Download, false, true, true, false},  // likewise
        {command::CopyFile, false, true, true, true},
        {command::Expand, false, false, true, false},  // starts a request of its own
        {command::CopyDirectory, false, false, true, true},
        {command::CopyHost, false, false, true, true},
        {command::Save, false, false, true, true},
        {command::CopyResult, false, false, true, true},
        {command::UserPreferences, true, true, true, true},
        {command::FtpSetup, true, true, true, true},
        {command::DownloadSetup, true, true, true, true},
        {command::AppAbout, true, true, true, true},
        {command::AppExit, true, true, true, true},
        {command::HelpIndex, false, false, false, false},  // no help file on this platform
        {command::HelpUsing, false, false, false, false},
        {command::ContextHelp, false, false, false, false},
        {command::NextPane, false, false, false, false},
        {command::PrevPane, false, false, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(command_enabled(r.id, none), r.none) << r.id;
        EXPECT_EQ(command_enabled(r.id, file_only), r.file_only) << r.id;
        EXPECT_EQ(command_enabled(r.id, all), r.all) << r.id;
        EXPECT_EQ(command_enabled(r.id, all_running), r.all_running) << r.id;
    }
    // Expansion asks the server of the search that brought the results.
    CommandContext no_server = all;
    // Only can_expand is cleared, so the false result can come from nothing else.
    no_server.can_expand = false;
    EXPECT_FALSE(command_enabled(command::Expand, no_server));
}

// mnemonic_letter gives the lowercase letter after a single '&'. It skips "&&" and gives 0 for no
// '&' or a trailing one. menu_title drops the '&' of a title whose letter the form uses: 'e' is a
// form key, so "&Edit" becomes "Edit". "Ad&vanced" keeps its '&' because 'v' is free. In "Rock &&
// &Roll", 'r' is taken, so only the single '&' goes and "&&" stays.
TEST(CommandRules, FormKeysWinOverMenuMnemonics) {
    const struct {
        const char* label;
        char letter;
        const char* shown;
    } rows[] = {
        {"&File", 'f', "&File"},
        {"&Edit", 'e', "Edit"},        // Alt+E is Search
        {"&Options", 'o', "Options"},  // Alt+O is Hosts
        {"&Help", 'h', "&Help"},
        {"&View", 'v', "&View"},
        {"&Search", 's', "Search"},  // Alt+S is Search for
        {"Ad&vanced", 'v', "Ad&vanced"},
        {"Rock && &Roll", 'r', "Rock && Roll"},
        {"Plain", 0, "Plain"},
        {"Trailing&", 0, "Trailing&"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(mnemonic_letter(r.label), r.letter) << r.label;
        EXPECT_EQ(menu_title(r.label), r.shown) << r.label;
    }
    // Every key of the form's table is taken, and no two controls share one.
    for (char letter : std::string("sadpebucxrtnoil")) EXPECT_TRUE(form_uses_letter(letter)) << letter;
    // f, h and v are the letters the kept menu titles File, Help and View rely on, so the form
    // must not use them.
    for (char letter : std::string("fhvwz")) EXPECT_FALSE(form_uses_letter(letter)) << letter;
    std::string seen;
    // Each labelled control's letter is appended to seen, so a later control with the same letter
    // fails and prints its label.
    for (const ControlLabel& c : CONTROL_LABELS) {
        const char letter = mnemonic_letter(c.label);
        // Labels without a mnemonic have no letter to clash and are skipped.
        if (letter == 0) continue;
        EXPECT_EQ(seen.find(letter), std::string::npos) << c.label;
        seen += letter;
    }
}

}  // namespace
