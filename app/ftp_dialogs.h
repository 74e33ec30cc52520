// The FTP launcher's two dialogs: FTP Setup edits the four settings of
// section "FTP" (the password masked), FTP Command shows the command line
// Retrieve built and lets the user change it before it is started.
#pragma once

#include <QDialog>

#include <string>

#include "search/settings.h"

class QLineEdit;

// Ids and texts of the dialogs' controls.
namespace ftpdlg {
constexpr int SetupTemplate = 105;
constexpr int Command = 135;
constexpr int UserName = 136;
constexpr int Password = 138;
constexpr int Directory = 139;
constexpr int CommandTemplate = 107;
constexpr int CommandLine = 145;
// The FTP Command field holds at least this many characters (more when the
// line Retrieve built is longer: it is never cut).
constexpr int CommandLineMax = 1024;
}  // namespace ftpdlg

class CFtpSetupDialog : public QDialog {
    Q_OBJECT

public:
    CFtpSetupDialog(const FtpSettings& settings, QWidget* parent);
    FtpSettings values() const;
    QLineEdit* field(int id) const;

private:
    QLineEdit* command_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* directory_ = nullptr;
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
