// Options > Download setup: whether Retrieve downloads files itself or
// starts the FTP program, the download folder, active or passive FTP, and
// the two time-outs.
#pragma once

#include <QDialog>

#include "client/settings.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

class DownloadSetupDialog : public QDialog {
    Q_OBJECT

public:
    // defaultFolder: shown when the folder setting is empty.
    DownloadSetupDialog(const DownloadSettings& values, const QString& defaultFolder, QWidget* parent = nullptr);
    DownloadSettings values() const;
    // OK: the download folder must be a folder this user can write to; a
    // missing one is created when the user agrees.
    void accept() override;

    QRadioButton* builtIn() const { return built_in_; }
    QRadioButton* program() const { return program_; }
    QLineEdit* folder() const { return folder_; }
    QCheckBox* active() const { return active_; }
    QSpinBox* connectTimeout() const { return connect_; }
    QSpinBox* stallTimeout() const { return stall_; }

private:
    QRadioButton* built_in_ = nullptr;
    QRadioButton* program_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QCheckBox* active_ = nullptr;
    QSpinBox* connect_ = nullptr;
    QSpinBox* stall_ = nullptr;
};
