// When each menu and keyboard command of the main window can act, and which
// menu titles keep their keyboard mnemonic beside the form's own keys.
#pragma once

#include <string>

// What the enabling of the commands depends on.
struct CommandContext {
    bool has_file = false;         // an entry of Files is selected
    bool has_directory = false;    // an entry of Directories is selected
    bool has_host = false;         // an entry of Hosts is selected
    bool has_results = false;      // the last search brought result links
    bool request_running = false;  // a name lookup, search or listing is under way
    bool can_expand = false;       // a search has completed, so its server is known
};

// Whether the command (an id of namespace command) can act now. Commands
// without any work on this platform (the help file's Index and Using Help,
// context help, next and previous pane) never can.
bool command_enabled(int commandId, const CommandContext& context);

// The letter that label's '&' marks, lower case; 0 when none ("&&" is a
// literal ampersand).
char mnemonic_letter(const std::string& label);

// Whether letter (lower case) is the key of one of the query form's controls.
bool form_uses_letter(char letter);

// A menu title as shown: the form's keys come first, so a title whose
// mnemonic letter is also a form control's loses its mnemonic (a menu
// "&Edit" would take Alt+E from Search).
std::string menu_title(const std::string& label);
