// The FTP launcher's two dialogs: FTP Setup edits the settings of section
// "FTP" (the password masked) and shows what each placeholder becomes for
// the selected entry, FTP Command shows the command line Retrieve built and
// lets the user change it before it is started.
#pragma once

#include <QDialog>

#include <string>

#include "client/ftp_command.h"
#include "client/settings.h"

class QLabel;
class QLineEdit;

// Ids and texts of the dialogs' controls.
namespace ftpdlg {
constexpr int SetupTemplate = 105;
constexpr int Command = 135;
constexpr int UserName = 136;
constexpr int Password = 138;
constexpr int Directory = 139;
constexpr int PasswordHosts = 140;
constexpr int Placeholders = 141;  // what each placeholder becomes
constexpr int CommandPreview = 142;  // the command line for the selected entry
constexpr int CommandTemplate = 107;
constexpr int CommandLine = 145;
// The FTP Command field holds at least this many characters (more when the
// line Retrieve built is longer: it is never cut).
constexpr int CommandLineMax = 1024;
}  // namespace ftpdlg

class CFtpSetupDialog : public QDialog {
    Q_OBJECT

public:
    // selected: the host, directory and file of the selected entry (empty
    // when none is selected).
    CFtpSetupDialog(const FtpSettings& settings, QWidget* parent, const FtpValues& selected = {});
    FtpSettings values() const;
    QLineEdit* field(int id) const;
    QLabel* placeholders() const { return placeholders_; }
    QLabel* preview() const { return preview_; }

private:
    void showPlaceholders();

    FtpValues selected_;
    QLineEdit* command_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* directory_ = nullptr;
    QLineEdit* password_hosts_ = nullptr;
    QLabel* placeholders_ = nullptr;
    QLabel* preview_ = nullptr;
};

class CFtpCommandDialog : public QDialog {
    Q_OBJECT

public:
    CFtpCommandDialog(const std::string& command, QWidget* parent);
    std::string command() const;
    QLineEdit* field() const { return line_; }

private:
    QLineEdit* line_ = nullptr;
};
