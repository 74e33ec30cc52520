#include "app/download_setup.h"

#include <QCheckBox>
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

#include "download/download.h"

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

DownloadSettings DownloadSetupDialog::values() const {
    DownloadSettings d;
    d.use_download = built_in_->isChecked() ? 1 : 0;
    d.folder = folder_->text().trimmed().toStdString();
    d.active = active_->isChecked() ? 1 : 0;
    d.connect_timeout_s = connect_->value();
    d.stall_timeout_s = stall_->value();
    return d;
}
