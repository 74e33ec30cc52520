// The query form's dialogs: message boxes, the save-file dialog, the FTP
// Command and FTP Setup dialogs, Advanced and User Preferences. Each is
// modal; the desktop program shows them with widgets, the tests answer them
// as a user would.
#pragma once

#include <string>

struct FtpSettings;
struct Settings;

enum class MessageIcon { Stop, Information };
constexpr int MESSAGE_ANSWER_OK = 1;

class FormDialogs {
public:
    virtual ~FormDialogs() = default;

    // Modal message box with the application title as its caption; returns
    // the answer (MESSAGE_ANSWER_OK).
    virtual int MessageBox(const std::string& text, MessageIcon icon) = 0;
    // The save-file dialog ("vestigor save files (*.txt)", asking before an
    // existing file is replaced), offering the file name suggested in the
    // folder last saved to (at first the user's documents folder). False
    // when the user cancels.
    virtual bool AskSaveFileName(const std::string& suggested, std::string* path) = 0;
    // The FTP Command dialog with *command; false on Cancel, else *command
    // holds the (possibly edited) text.
    virtual bool EditFtpCommand(std::string* command) = 0;
    // The FTP Setup dialog with *settings; false on Cancel, else *settings
    // holds the dialog's values.
    virtual bool EditFtpSetup(FtpSettings* settings) = 0;
    // Runs the Advanced dialog on the three limits; true, with the values the
    // user accepted, on OK.
    virtual bool AdvancedDialog(int* maxHits, int* maxHitsPerMatch, int* maxMatch) = 0;
    // Runs User Preferences on values loaded from the settings file; true,
    // with the edited values, on OK.
    virtual bool PreferencesDialog(Settings* values) = 0;
};
