#include "app/ftp_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "app/app.h"

CFtpSetupDialog::CFtpSetupDialog(const FtpSettings& settings, QWidget* parent) : QDialog(parent) {
    setWindowTitle("FTP Setup");
    setObjectName(QString("dialog%1").arg(ftpdlg::SetupTemplate));
    auto edit = [this](int id, const std::string& value) {
        auto* e = new QLineEdit(QString::fromStdString(value), this);
        e->setObjectName(QString("ctl%1").arg(id));
        // What the settings file gives back when read: a longer text would
        // be cut there without a word.
        e->setMaxLength(static_cast<int>(SETTINGS_FTP_TEXT_MAX));
        e->setMinimumWidth(360);
        return e;
    };
    command_ = edit(ftpdlg::Command, settings.command);
    user_ = edit(ftpdlg::UserName, settings.user_name);
    password_ = edit(ftpdlg::Password, settings.password);
    password_->setEchoMode(QLineEdit::Password);
    directory_ = edit(ftpdlg::Directory, settings.directory);

    auto* form = new QFormLayout;
    auto row = [&](const char* label, QLineEdit* e) {
        auto* l = new QLabel(label, this);
        l->setBuddy(e);
        form->addRow(l, e);
    };
    row("&Command", command_);
    row("&User name", user_);
    row("&Password", password_);
    row("&Directory", directory_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(dialog_buttons(this));
}

FtpSettings CFtpSetupDialog::values() const {
    FtpSettings f;
    f.command = command_->text().toStdString();
    f.user_name = user_->text().toStdString();
    f.password = password_->text().toStdString();
    f.directory = directory_->text().toStdString();
    return f;
}

QLineEdit* CFtpSetupDialog::field(int id) const {
    switch (id) {
        case ftpdlg::Command: return command_;
        case ftpdlg::UserName: return user_;
        case ftpdlg::Password: return password_;
        case ftpdlg::Directory: return directory_;
        default: return nullptr;
    }
}

CFtpCommandDialog::CFtpCommandDialog(const std::string& command, QWidget* parent) : QDialog(parent) {
    setWindowTitle("FTP Command");
    setObjectName(QString("dialog%1").arg(ftpdlg::CommandTemplate));
    const QString text = QString::fromStdString(command);
    line_ = new QLineEdit(this);
    line_->setObjectName(QString("ctl%1").arg(ftpdlg::CommandLine));
    line_->setMaxLength(std::max(ftpdlg::CommandLineMax, static_cast<int>(text.size())));
    line_->setText(text);
    // Wide enough for the whole line where the screen allows.
    line_->setMinimumWidth(std::clamp(line_->fontMetrics().horizontalAdvance(text) + 24, 520, 900));
    line_->setCursorPosition(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(line_);
    layout->addWidget(dialog_buttons(this));
}

std::string CFtpCommandDialog::command() const { return line_->text().toStdString(); }
