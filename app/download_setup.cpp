/*
 * Edits the download settings in a modal dialog. The constructor fills the controls from a
 * DownloadSettings, accept() checks the folder before the dialog may close, and values() reads the
 * controls back. values() trims the folder as accept() did, so the stored text is the one that was
 * checked. An empty folder stays empty and stands for the default folder shown as placeholder.
 */
#include "app/download_setup.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/app.h"
#include "download/download.h"
#include "search/controls.h"

#include <unistd.h>

DownloadSetupDialog::DownloadSetupDialog(const DownloadSettings& values, const QString& defaultFolder, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Download Setup");
    auto* layout = new QVBoxLayout(this);

    auto* retrieve = new QGroupBox("Retrieve uses", this);
    auto* choice = new QVBoxLayout(retrieve);
    built_in_ = new QRadioButton("the built-in &download", retrieve);
    program_ = new QRadioButton("the FTP &program of FTP setup", retrieve);
    choice->addWidget(built_in_);
    choice->addWidget(program_);
    (values.use_download != 0 ? built_in_ : program_)->setChecked(true);
    layout->addWidget(retrieve);

    auto* form = new QFormLayout;
    auto* folder_row = new QHBoxLayout;
    folder_ = new QLineEdit(QString::fromStdString(values.folder), this);
    folder_->setPlaceholderText(defaultFolder);
    folder_->setMaxLength(static_cast<int>(SETTINGS_FOLDER_MAX));
    auto* browse = new QPushButton("&Browse...", this);
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(browse);
    // A label of its own: a row's text is not a mnemonic of the line beside it.
    auto* folder_label = new QLabel("Download &folder", this);
    folder_label->setBuddy(folder_);
    form->addRow(folder_label, folder_row);
    connect(browse, &QPushButton::clicked, this, [this, defaultFolder] {
        // Browsing starts at the typed folder, else at the default one; a cancelled browse leaves
        // the line unchanged.
        const QString start = folder_->text().isEmpty() ? defaultFolder : folder_->text();
        const QString chosen = QFileDialog::getExistingDirectory(this, "Download folder", start);
        if (!chosen.isEmpty()) folder_->setText(chosen);
    });
    active_ = new QCheckBox("&Active mode (the server connects back)", this);
    active_->setChecked(values.active != 0);
    form->addRow(QString(), active_);
    connect_ = new QSpinBox(this);
    stall_ = new QSpinBox(this);
    for (QSpinBox* box : {connect_, stall_}) {
        box->setRange(1, DL_TIMEOUT_MAX_S);
        box->setSuffix(" s");
    }
    // Stored values outside the range are shown clamped, e.g. a stored 0 appears as 1 s, and OK
    // then saves the clamped value.
    connect_->setValue(std::clamp(values.connect_timeout_s, 1, DL_TIMEOUT_MAX_S));
    stall_->setValue(std::clamp(values.stall_timeout_s, 1, DL_TIMEOUT_MAX_S));
    form->addRow("&Connect time-out", connect_);
    form->addRow("&Stall time-out", stall_);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void DownloadSetupDialog::accept() {
    // Leading and trailing spaces are ignored, matching values().
    const QString folder = folder_->text().trimmed();
    auto refuse = [this](const QString& text) {
        show_message(this, text);
        folder_->setFocus(Qt::OtherFocusReason);
        folder_->selectAll();
    };
    // An empty folder passes unchecked: it stands for the default folder.
    if (!folder.isEmpty()) {
        const QFileInfo info(folder);
        if (!info.exists()) {
            QMessageBox ask(QMessageBox::Question, APPLICATION_TITLE,
                            "The download folder " + folder + " does not exist.\nCreate it?",
                            QMessageBox::Yes | QMessageBox::No, this);
            // Plain text, so a folder name that looks like markup is shown as typed.
            ask.setTextFormat(Qt::PlainText);
            ask.setDefaultButton(QMessageBox::Yes);
            // No keeps the dialog open with the folder line focused, so the user can correct it.
            if (ask.exec() != QMessageBox::Yes) {
                folder_->setFocus(Qt::OtherFocusReason);
                return;
            }
            // mkpath creates any missing parent folders too; on failure refuse keeps the dialog
            // open.
            if (!QDir().mkpath(folder)) return refuse("The download folder " + folder + " could not be created.");
        } else if (!info.isDir()) {
            return refuse(folder + " is not a folder: please choose the download folder.");
        }
        // Write permission lets files be created in the folder and execute (search) permission
        // lets them be reached; encodeName gives the path in the file system's encoding.
        if (access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
            return refuse("The download folder " + folder + " cannot be written to: please choose another.");
    }
    QDialog::accept();
}

DownloadSettings DownloadSetupDialog::values() const {
    DownloadSettings d;
    d.use_download = built_in_->isChecked() ? 1 : 0;
    d.folder = folder_->text().trimmed().toStdString();
    d.active = active_->isChecked() ? 1 : 0;
    d.connect_timeout_s = connect_->value();
    d.stall_timeout_s = stall_->value();
    return d;
}
