/*
 * Decides which commands the window may enable from a CommandContext snapshot, and drops a menu
 * title's mnemonic when its letter already belongs to one of the query form's controls.
 * command_enabled is a plain table over the context flags; menu_title relies on mnemonic_letter
 * and form_uses_letter, which read CONTROL_LABELS with the same '&' rules.
 */
#include "search/command_rules.h"

#include <cctype>

#include "search/controls.h"

// Ids not listed here, such as the help and pane commands, reach default and are never enabled.
bool command_enabled(int commandId, const CommandContext& c) {
    switch (commandId) {
        // Retrieve and Download on a directory entry expand it. Expand sends a
        // request of its own, to the server of the search that brought the
        // results: not while another one runs.
        case command::Retrieve:
        case command::Download: return c.has_file && !c.request_running;
        case command::CopyFile: return c.has_file;
        case command::Expand: return c.has_directory && c.can_expand && !c.request_running;
        case command::CopyDirectory: return c.has_directory;
        case command::CopyHost: return c.has_host;
        case command::Save:
        case command::CopyResult: return c.has_results;
        case command::UserPreferences:
        case command::Servers:
        case command::FtpSetup:
        case command::DownloadSetup:
        case command::AppAbout:
        case command::AppExit: return true;
        default: return false;
    }
}

char mnemonic_letter(const std::string& label) {
    // The loop stops one short of the end, so a trailing lone '&' marks nothing, and "&&" is
    // stepped over as a pair: "A&&B&c" skips the pair at 1, finds '&' at 4 and returns 'c'.
    for (size_t i = 0; i + 1 < label.size(); ++i) {
        if (label[i] != '&') continue;
        if (label[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(label[i + 1])));
    }
    return 0;
}

bool form_uses_letter(char letter) {
    // A label without a mnemonic gives 0, which must not match the control labels that have none
    // either, such as "File Name".
    if (letter == 0) return false;
    for (const ControlLabel& c : CONTROL_LABELS)
        if (mnemonic_letter(c.label) == letter) return true;
    return false;
}

std::string menu_title(const std::string& label) {
    // A colliding title keeps every character but its single '&', while "&&" stays doubled so it
    // still shows one ampersand: "&Search" becomes "Search", since 's' is the key of "&Search
    // for".
    if (!form_uses_letter(mnemonic_letter(label))) return label;
    std::string shown;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') {
            shown += "&&";
            ++i;
        } else if (label[i] != '&') {
            shown += label[i];
        }
    }
    return shown;
}
