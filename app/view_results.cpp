// The query form's window services for working with results: clipboard,
// saving, the FTP dialogs, starting the FTP program and handing a file to
// the built-in download; and the wiring of the File and Edit commands, FTP
// setup and the double clicks to the form.
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListWidget>
#include <QProcess>
#include <QSaveFile>

#include "app/app.h"
#include "app/ftp_dialogs.h"
#include "app/mainframe.h"
#include "app/view.h"
#include "search/controls.h"
#include "search/query_form.h"

void CVestigorView::connectResultCommands() {
    // Save, Retrieve, FTP setup and Download open dialogs (Download asks
    // before it replaces a file).
    struct Wire {
        int id;
        void (VestigorQuery::*handler)();
        bool modal;
    };
    const Wire wires[] = {
        {command::Save, &VestigorQuery::OnSave, true},
        {command::Retrieve, &VestigorQuery::OnRetrieve, true},
        {command::Expand, &VestigorQuery::OnExpand, false},
        {command::CopyResult, &VestigorQuery::OnCopyResult, false},
        {command::CopyFile, &VestigorQuery::OnCopyFile, false},
        {command::CopyDirectory, &VestigorQuery::OnCopyDirectory, false},
        {command::CopyHost, &VestigorQuery::OnCopyHost, false},
        {command::FtpSetup, &VestigorQuery::OnFtpSetup, true},
        {command::Download, &VestigorQuery::OnDownload, true},
    };
    for (const Wire& w : wires) {
        const int id = w.id;
        auto handler = w.handler;
        // A key may reach an action whose state was set before the form
        // changed: the form's rule decides when the handler runs.
        auto run = [this, id, handler] {
            if (form_->IsCommandEnabled(id)) (form_.get()->*handler)();
        };
        frame_->setHandler(id, [this, run, modal = w.modal] {
            if (modal) runModal(run);
            else dispatch(run);
        });
    }
    connect(directories_, &QListWidget::itemDoubleClicked, this, [this] {
        dispatch([this] { form_->OnExpand(); });
    });
    for (int id : {ctl::Files, ctl::FileName})
        connect(list(id), &QListWidget::itemDoubleClicked, this, [this] {
            runModal([this] { form_->OnRetrieve(); });
        });
}

void CVestigorView::SetClipboardText(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

QString CVestigorView::saveFolder() const {
    if (!last_save_folder_.isEmpty() && QDir(last_save_folder_).exists()) return last_save_folder_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

bool CVestigorView::AskSaveFileName(const std::string& suggested, std::string* path) {
    QFileDialog dialog(frame_, "Save As", saveFolder(), "vestigor save files (*.txt)");
    dialog.setObjectName("saveDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix("txt");
    dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(suggested)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    const QString chosen = dialog.selectedFiles().constFirst();
    last_save_folder_ = QFileInfo(chosen).absolutePath();
    *path = QFile::encodeName(chosen).toStdString();
    return true;
}

QueryWindow::SaveResult CVestigorView::SaveTextFile(const std::string& path, const std::string& text) {
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    // Unbuffered, so that every write reports what really reached the file:
    // a buffered one can end short (disk full, size limit) and still have
    // the file committed as if all were there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return SaveResult::CannotOpen;
    const auto size = static_cast<qint64>(text.size());
    qint64 written = 0;
    while (written < size) {
        const qint64 n = file.write(text.data() + written, size - written);
        if (n <= 0) {
            file.cancelWriting();
            file.commit();  // takes the temporary file away; the old one stays
            return SaveResult::WriteFailed;
        }
        written += n;
    }
    // The old file is replaced only now, when all of the new one is written.
    return file.commit() ? SaveResult::Saved : SaveResult::WriteFailed;
}

bool CVestigorView::EditFtpCommand(std::string* command) {
    CFtpCommandDialog dialog(*command, frame_);
    return run_dialog(dialog, [&] { *command = dialog.command(); });
}

bool CVestigorView::EditFtpSetup(FtpSettings* settings) {
    const FormValues form = ReadControls();
    FtpValues selected;
    selected.host = form.selectedHost;
    selected.directory = form.selectedDirectory;
    selected.file = form.selectedFile;
    CFtpSetupDialog dialog(*settings, frame_, selected);
    return run_dialog(dialog, [&] { *settings = dialog.values(); });
}

bool CVestigorView::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& directory) {
    // The words go to the program as they are: no shell sees them.
    QStringList arguments;
    for (const std::string& a : args) arguments << QFile::decodeName(QByteArray::fromStdString(a));
    return QProcess::startDetached(QFile::decodeName(QByteArray::fromStdString(program)), arguments,
                                   QFile::decodeName(QByteArray::fromStdString(directory)));
}

void CVestigorView::StartDownload(const ResultEntry& entry) {
    if (startDownload) startDownload(entry);
}
