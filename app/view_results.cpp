// The query form's window services for working with results: clipboard,
// saving, the FTP dialogs, starting the FTP program and handing a file to
// the built-in download; and the wiring of the File and Edit commands, FTP
// setup and the double clicks to the form; and filling the result lists.
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListWidget>
#include <QProcess>
#include <QStyle>
#include <QSaveFile>
#include <QSignalBlocker>

#include <strings.h>

#include <algorithm>

#include "app/app.h"
#include "app/ftp_dialogs.h"
#include "app/mainframe.h"
#include "app/view.h"
#include "search/controls.h"
#include "search/query_form.h"
#include "client/links.h"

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

// --- The result lists: filled in one change -------------------------------------

int SortedList::scrollWidth() const {
    // Measured when asked, not as entries come in: a list of thousands of
    // entries is filled without measuring each, and the view lays out (and
    // measures) only what it shows.
    if (scroll_width_ < 0) {
        int widest = 0;
        for (const std::string& text : texts_) widest = std::max(widest, textWidth(text));
        scroll_width_ = widest;
    }
    return scroll_width_;
}

void SortedList::fill(std::vector<std::string> texts, std::vector<const void*> references) {
    // Sorted once, equal texts in the order given (as one addText after the
    // other would place them), and the items made in one insertion.
    std::vector<size_t> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (sorted_)
        std::stable_sort(order.begin(), order.end(),
                         [&texts](size_t a, size_t b) { return strcasecmp(texts[a].c_str(), texts[b].c_str()) < 0; });
    texts_.clear();
    references_.clear();
    texts_.reserve(order.size());
    references_.reserve(order.size());
    QStringList labels;
    labels.reserve(static_cast<qsizetype>(order.size()));
    for (const size_t i : order) {
        labels.append(QString::fromStdString(texts[i]));
        texts_.push_back(std::move(texts[i]));
        references_.push_back(references[i]);
    }
    clear();
    insertItems(0, labels);
    scroll_width_ = -1;
}

void CVestigorView::ListAdd(int id, const std::vector<ListEntry>& entries) {
    SortedList* l = list(id);
    if (l == nullptr) return;
    const QSignalBlocker block(l);
    // Files marks directories with a folder and files with a page, so that
    // the names line up; an entry's text stays the name.
    const bool marked = id == ctl::Files;
    const QIcon folder = marked ? QIcon::fromTheme("folder", style()->standardIcon(QStyle::SP_DirIcon)) : QIcon();
    const QIcon page = marked ? QIcon::fromTheme("text-x-generic", style()->standardIcon(QStyle::SP_FileIcon)) : QIcon();
    auto mark = [&](int at, const VLINK* link) {
        if (marked && link != nullptr) l->item(at)->setIcon(IsDirectoryLink(link) ? folder : page);
    };
    if (l->count() == 0) {
        std::vector<std::string> texts;
        std::vector<const void*> references;
        texts.reserve(entries.size());
        references.reserve(entries.size());
        for (const ListEntry& e : entries) {
            texts.push_back(e.text);
            references.push_back(e.link);
        }
        l->fill(std::move(texts), std::move(references));
        if (marked)
            for (int at = 0; at < l->count(); ++at) mark(at, static_cast<const VLINK*>(l->reference(at)));
        return;
    }
    // A few entries more: each goes to its place.
    for (const ListEntry& e : entries) {
        const int at = l->addText(e.text);
        l->setReference(at, e.link);
        mark(at, e.link);
    }
}
