/*
 * Builds the two FTP dialogs. FTP Setup fills five line edits from FtpSettings and tags each
 * control with an object name "ctl<id>", which field() maps back to the edit. Each change to the
 * command or user name redraws the placeholder box through showPlaceholders. That method runs a
 * copy of the selected entry's FtpValues, with the typed user name and a blank password, through
 * ftp_placeholder_values and FtpCommand. values() reads the edits back into fresh FtpSettings. FTP
 * Command holds one command line in an edit sized to fit it, and command() reads it back.
 */
#include "app/ftp_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "app/app.h"

// selected_ is a copy of the entry's values, so the preview can be rebuilt from it on every
// keystroke.
CFtpSetupDialog::CFtpSetupDialog(const FtpSettings& settings, QWidget* parent, const FtpValues& selected)
    : QDialog(parent), selected_(selected) {
    setWindowTitle("FTP Setup");
    // The "dialog<id>" and "ctl<id>" object names let a control be found by its id; for example,
    // the command edit is "ctl135".
    setObjectName(QString("dialog%1").arg(ftpdlg::SetupTemplate));
    auto edit = [this](int id, const std::string& value, int max_length) {
        auto* e = new QLineEdit(QString::fromStdString(value), this);
        e->setObjectName(QString("ctl%1").arg(id));
        // What the settings file gives back when read: a longer text would
        // be cut there without a word.
        e->setMaxLength(max_length);
        e->setMinimumWidth(360);
        return e;
    };
    const int ftp_max = static_cast<int>(SETTINGS_FTP_TEXT_MAX);
    command_ = edit(ftpdlg::Command, settings.command, ftp_max);
    user_ = edit(ftpdlg::UserName, settings.user_name, ftp_max);
    password_ = edit(ftpdlg::Password, settings.password, ftp_max);
    password_->setEchoMode(QLineEdit::Password);
    directory_ = edit(ftpdlg::Directory, settings.directory, ftp_max);
    // Password hosts take SETTINGS_FOLDER_MAX as their limit, while the other four edits take
    // SETTINGS_FTP_TEXT_MAX.
    password_hosts_ = edit(ftpdlg::PasswordHosts, settings.password_hosts, static_cast<int>(SETTINGS_FOLDER_MAX));
    password_hosts_->setPlaceholderText("none: every host is asked as anonymous");
    password_hosts_->setToolTip("The built-in download sends the user name and password only to these hosts "
                                "(separated by blanks or commas)");

    auto* form = new QFormLayout;
    // Each label's '&' letter, with the edit as its buddy, makes Alt+letter move the focus to that
    // edit.
    auto row = [&](const char* label, QLineEdit* e) {
        auto* l = new QLabel(label, this);
        l->setBuddy(e);
        form->addRow(l, e);
    };
    row("&Command", command_);
    row("&User name", user_);
    row("&Password", password_);
    row("Password &hosts", password_hosts_);
    row("&Directory", directory_);

    // What the placeholders become for the selected entry, and the line
    // Retrieve would show: names from a server, so plain text.
    placeholders_ = plain_label(new QLabel(this));
    placeholders_->setObjectName(QString("ctl%1").arg(ftpdlg::Placeholders));
    placeholders_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preview_ = plain_label(new QLabel(this));
    preview_->setObjectName(QString("ctl%1").arg(ftpdlg::CommandPreview));
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preview_->setWordWrap(true);
    auto* box = new QGroupBox("Placeholders for the selected entry", this);
    auto* inside = new QVBoxLayout(box);
    inside->addWidget(placeholders_);
    inside->addWidget(preview_);
    // Only the command and user name feed the preview: showPlaceholders reads neither the
    // directory nor the hosts, and it always shows the password as blank.
    connect(command_, &QLineEdit::textChanged, this, &CFtpSetupDialog::showPlaceholders);
    connect(user_, &QLineEdit::textChanged, this, &CFtpSetupDialog::showPlaceholders);
    // Called once here so the box is filled before the dialog first shows.
    showPlaceholders();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(box);
    layout->addWidget(dialog_buttons(this));
}

void CFtpSetupDialog::showPlaceholders() {
    FtpValues values = selected_;
    const std::string user = user_->text().toStdString();
    values.user_name = [user] { return user; };
    // The typed password is never read here, so the masked password cannot appear in the
    // placeholder box or the preview.
    values.password = [] { return std::string(); };
    // With neither a host nor a file, no entry counts as selected.
    const bool none = values.host.empty() && values.file.empty();
    const std::vector<std::string> shown = ftp_placeholder_values(values);
    QStringList lines;
    for (size_t i = 0; i < std::size(FTP_PLACEHOLDERS); ++i) {
        // When nothing is selected, only the first four placeholders say "(no entry selected)",
        // and the rest still show their computed values. shown is read at the same index as
        // FTP_PLACEHOLDERS.
        const QString value = none && i < 4 ? QString("(no entry selected)") : QString::fromStdString(shown[i]);
        lines << QString("%1  %2: %3").arg(FTP_PLACEHOLDERS[i].name, FTP_PLACEHOLDERS[i].meaning, value);
    }
    placeholders_->setText(lines.join('\n'));
    if (none) {
        preview_->setText("Select a file to see its command line.");
        return;
    }
    // The command line is built from the typed template. A non-empty refusal() is added to the
    // preview on a second line under the shown line.
    const FtpCommand line(command_->text().toStdString(), values);
    preview_->setText("Command line: " + QString::fromStdString(line.shown()) +
                      (line.refusal().empty() ? QString() : "\n" + QString::fromStdString(line.refusal())));
}

FtpSettings CFtpSetupDialog::values() const {
    FtpSettings f;
    f.command = command_->text().toStdString();
    f.user_name = user_->text().toStdString();
    f.password = password_->text().toStdString();
    f.directory = directory_->text().toStdString();
    f.password_hosts = password_hosts_->text().toStdString();
    return f;
}

// Any id other than the five edits, such as Placeholders (141), gives nullptr.
QLineEdit* CFtpSetupDialog::field(int id) const {
    switch (id) {
        case ftpdlg::Command: return command_;
        case ftpdlg::UserName: return user_;
        case ftpdlg::Password: return password_;
        case ftpdlg::Directory: return directory_;
        case ftpdlg::PasswordHosts: return password_hosts_;
        default: return nullptr;
    }
}

CFtpCommandDialog::CFtpCommandDialog(const std::string& command, QWidget* parent) : QDialog(parent) {
    setWindowTitle("FTP Command");
    setObjectName(QString("dialog%1").arg(ftpdlg::CommandTemplate));
    const QString text = QString::fromStdString(command);
    line_ = new QLineEdit(this);
    line_->setObjectName(QString("ctl%1").arg(ftpdlg::CommandLine));
    // The limit is set before the text because QLineEdit cuts text to its max length. A
    // 1500-character command gets a limit of 1500; a 40-character one gets 1024.
    line_->setMaxLength(std::max(ftpdlg::CommandLineMax, static_cast<int>(text.size())));
    line_->setText(text);
    // Wide enough for the whole line where the screen allows.
    line_->setMinimumWidth(std::clamp(line_->fontMetrics().horizontalAdvance(text) + 24, 520, 900));
    // setText leaves the caret at the end, so it is moved back to show the start of a long line.
    line_->setCursorPosition(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(line_);
    layout->addWidget(dialog_buttons(this));
}

std::string CFtpCommandDialog::command() const { return line_->text().toStdString(); }
