/*
 * Wires the built-in download into the main window: a bottom dock holding a DownloadsPanel, the
 * Download setup command, and the view's startDownload hook that routes files here. Each request
 * is built from the settings file at settingsPath_, read anew on every call. An empty folder
 * setting is replaced by the desktop's download folder before the panel starts the request. The
 * dock shows itself when the panel gets its first row and hides when the last row is cleared.
 */
#include "app/download_command.h"

#include <QDir>
#include <QDockWidget>
#include <QStandardPaths>

#include "app/download_setup.h"
#include "app/downloads_panel.h"
#include "app/mainframe.h"
#include "app/view.h"
#include "download/from_settings.h"
#include "download/names.h"
#include "search/controls.h"
#include "client/links.h"
#include "client/settings.h"

namespace {

std::string desktop_download_folder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Falls back to the home folder when the platform reports no download location.
    if (dir.isEmpty()) dir = QDir::homePath();
    return dir.toStdString();
}

// The "DownloadFolder" setting, else the desktop's download folder.
std::string folder_or_desktop(const std::string& setting) {
    return setting.empty() ? desktop_download_folder() : setting;
}

}  // namespace

DownloadCommands::DownloadCommands(CMainFrame* frame, CVestigorView* view, std::string settingsPath)
    : QObject(frame), frame_(frame), view_(view), settingsPath_(std::move(settingsPath)) {
    dock_ = new QDockWidget("Downloads", frame);
    dock_->setObjectName("downloads");
    // Closable only: the dock cannot be floated or moved to another side.
    dock_->setFeatures(QDockWidget::DockWidgetClosable);
    panel_ = new DownloadsPanel(dock_);
    dock_->setWidget(panel_);
    frame->addDockWidget(Qt::BottomDockWidgetArea, dock_);
    dock_->hide();
    connect(panel_, &DownloadsPanel::emptied, this, [this](bool empty) {
        if (empty) dock_->hide();
        else dock_->show();
    });

    // The dialog runs through the view's runModal rather than being opened directly.
    frame->setHandler(command::DownloadSetup, [this] { view_->runModal([this] { OnDownloadSetup(); }); });
    // The form decides what File > Download, Retrieve and the double clicks
    // do (a directory is expanded); files come here.
    view->startDownload = [this](const ResultEntry& entry) { DownloadFile(entry); };
}

// Read from the settings file on each call, so a folder saved by Download setup applies at once.
std::string DownloadCommands::Folder() const { return folder_or_desktop(download_settings_load(settingsPath_).folder); }

DOWNLOAD_REQUEST DownloadCommands::RequestFor(const ResultEntry& entry) const {
    DOWNLOAD_REQUEST r = download_request_for(entry, settingsPath_);
    r.folder = folder_or_desktop(r.folder);
    return r;
}

DOWNLOAD_REQUEST DownloadCommands::RequestFor(const std::string& host, const std::string& directory,
                                              const std::string& file) const {
    ResultEntry entry;
    // A host text that is not a host name still yields a request, built from the settings alone
    // with an empty host, so callers can tell the case apart.
    if (result_entry_from_texts(host, directory, file, &entry) != ENTRY_OK) {
        DOWNLOAD_REQUEST r = download_request_from_settings(settingsPath_);
        r.host.clear();
        r.path = join_path(directory, file);
        r.folder = folder_or_desktop(r.folder);
        return r;
    }
    return RequestFor(entry);
}

bool DownloadCommands::DownloadFile(const ResultEntry& entry) { return panel_->start(RequestFor(entry)); }

bool DownloadCommands::DownloadFile(const std::string& host, const std::string& directory, const std::string& file) {
    ResultEntry entry;
    if (result_entry_from_texts(host, directory, file, &entry) != ENTRY_OK) {
        view_->MessageBox("The host \"" + host + "\" is not a host name; nothing was fetched.", MessageIcon::Stop);
        return false;
    }
    return DownloadFile(entry);
}

void DownloadCommands::OnDownloadSetup() {
    DownloadSetupDialog dialog(download_settings_load(settingsPath_), QString::fromStdString(desktop_download_folder()),
                               frame_);
    // Cancel leaves the saved settings untouched.
    if (dialog.exec() != QDialog::Accepted) return;
    settings_save_download(settingsPath_, dialog.values());
}
