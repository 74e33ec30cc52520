/*
 * Carries out the query form's result commands through the view, event services and dialogs it is
 * given, reading the settings file when a command needs it. Retrieving either hands the link to
 * the built-in download or builds an FTP command from the chosen host, directory and file, lets
 * the user edit it, checks the FTP directory and program, and starts it there. Saving and copying
 * turn the result chain into a listing for a file or the clipboard.
 */
#include "search/result_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "client/ftp_command.h"
#include "client/links.h"
#include "client/result_entry.h"
#include "client/listing.h"
#include "client/settings.h"
#include "text/diag.h"

namespace {

constexpr const char* kFtpDirectoryMessage =
    "Error: Attempt to change directory failed\nPlease check that the directory specified in\nthe directory box of "
    "the FTP setup dialog exists";
constexpr const char* kFtpStartMessage =
    "FAILED to start FTP transfer.\nPlease check that you have specified the\nFTP program and the directory where "
    "the program\nresides correctly in the FTP setup dialog.\nEnter the full path and executable name.";

// The file name of a path, without its directory.
std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the FTP program runs: the configured directory made absolute against
// this program's current directory (which itself is never changed).
std::string absolute_directory(const std::string& directory) {
    // An absolute path is used as given; a relative or empty one is resolved against the current
    // directory, "" giving that directory itself.
    if (!directory.empty() && directory[0] == '/') return directory;
    char here[4096];
    // When the current directory cannot be read the setting is returned as it is.
    if (getcwd(here, sizeof here) == nullptr) return directory;
    return directory.empty() ? std::string(here) : std::string(here) + "/" + directory;
}

// The file name Save suggests: the search string, with what a file name
// cannot hold replaced, and ".txt".
std::string save_name_for(const std::string& search_for) {
    constexpr size_t kLongestName = 64;
    std::string name;
    // The text is cut to 64 bytes first, then each byte outside letters, digits and "-_.+" becomes
    // '_': "foo bar/x" gives "foo_bar_x.txt".
    for (char c : search_for.substr(0, kLongestName)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '+';
        name += plain ? c : '_';
    }
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    return (name.empty() ? std::string("vestigor-results") : name) + ".txt";
}

bool is_directory(const std::string& path) {
    struct stat st {};
    // A path that cannot be examined counts as no directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ResultCommands::ResultCommands(FormView& view, EventServices& events, FormDialogs& dialogs, std::string settingsPath)
    : view_(view), events_(events), dialogs_(dialogs), settingsPath_(std::move(settingsPath)) {}

void ResultCommands::Retrieve(const FormValues& chosen, const VLINK* link, const std::string& server) {
    if (download_settings_load(settingsPath_).use_download != 0) {
        Download(link, server);
        return;
    }
    FtpValues values;
    values.host = chosen.selectedHost;
    values.directory = chosen.selectedDirectory;
    values.file = chosen.selectedFile;
    const std::string settings = settingsPath_;
    // The lambdas hold their own copy of the path and read the user name and password only when
    // called.
    values.user_name = [settings] { return ftp_setting_load(settings, "FtpUserName", ""); };
    values.password = [settings] { return ftp_setting_load(settings, "FtpPassword", FTP_PASSWORD_RETRIEVE_DEFAULT); };
    const FtpCommand line(ftp_setting_load(settings, "Command", ""), values);
    // A refusal from building the command stops before anything is shown for editing.
    if (!line.refusal().empty()) {
        dialogs_.MessageBox(line.refusal(), MessageIcon::Stop);
        return;
    }
    std::string text = line.shown();
    // Cancelling the edit does nothing; the edited text is split into words again and may be
    // refused on its own.
    if (!dialogs_.EditFtpCommand(&text)) return;
    std::vector<std::string> words;
    std::string refusal;
    if (!line.words(text, &words, &refusal)) {
        dialogs_.MessageBox(refusal, MessageIcon::Stop);
        return;
    }
    // The program runs in the FTP directory; this program stays where it is.
    const std::string directory = absolute_directory(ftp_setting_load(settings, "FtpDirectory", ""));
    // The directory is checked before the program search, which is given that directory.
    if (!is_directory(directory)) {
        dialogs_.MessageBox(kFtpDirectoryMessage, MessageIcon::Stop);
        return;
    }
    const char* search_path = std::getenv("PATH");
    if (const std::string missing = ftp_missing_program(words, directory, search_path != nullptr ? search_path : "");
        !missing.empty()) {
        dialogs_.MessageBox(ftp_missing_program_text(missing), MessageIcon::Stop);
        return;
    }
    const std::string program =
        words.empty() ? std::string() : ftp_find_program(words[0], directory, search_path != nullptr ? search_path : "");
    // With no words the argument list is empty, avoiding begin() + 1 on an empty vector; otherwise
    // it is every word after the program.
    const std::vector<std::string> args(words.empty() ? words.end() : words.begin() + 1, words.end());
    // An unfound program and a failed start both give the same message.
    if (program.empty() || !events_.StartProgram(program, args, directory))
        dialogs_.MessageBox(kFtpStartMessage, MessageIcon::Stop);
}

void ResultCommands::Download(const VLINK* link, const std::string& server) {
    ResultEntry entry;
    // Only when the link converts to a result entry does the download start; otherwise nothing is
    // fetched.
    if (result_entry_of_link(link, server, &entry) != ENTRY_OK) {
        dialogs_.MessageBox("The host \"" + HostOfLink(link) + "\" is not a host name; nothing was fetched.",
                            MessageIcon::Stop);
        return;
    }
    events_.StartDownload(entry);
}

void ResultCommands::FtpSetup() {
    FtpSettings f = ftp_settings_load(settingsPath_, FTP_PASSWORD_DIALOG_DEFAULT);
    if (dialogs_.EditFtpSetup(&f)) settings_save_ftp(settingsPath_, f);
}

void ResultCommands::Save(const VLINK* results, const std::string& searchFor) {
    if (results == nullptr) return;
    std::string path;
    // A cancelled dialog or an empty path saves nothing; null results don't even open the dialog.
    if (!dialogs_.AskSaveFileName(save_name_for(searchFor), &path) || path.empty()) return;
    const std::string text = listing_of(results, false);
    switch (events_.SaveTextFile(path, text)) {
        case EventServices::SaveResult::Saved: break;
        case EventServices::SaveResult::CannotOpen:
            dialogs_.MessageBox("Failed to open " + base_name(path), MessageIcon::Stop);
            break;
        case EventServices::SaveResult::WriteFailed:
            dialogs_.MessageBox("Failed to write " + base_name(path), MessageIcon::Stop);
            break;
    }
}

void ResultCommands::CopyResult(const VLINK* results) {
    if (results == nullptr) return;
    const std::string text = listing_of(results, true);
    if (debug_level != 0) {
        size_t from = 0;
        // Each line ended by "\r\n" is logged on its own; text after the last "\r\n" is not
        // logged.
        for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", from)) {
            debug_message("%s", text.substr(from, end - from).c_str());
            from = end + 2;
        }
    }
    view_.SetClipboardText(text);
}

void ResultCommands::CopyText(const std::string& text) {
    if (!text.empty()) view_.SetClipboardText(text);
}
