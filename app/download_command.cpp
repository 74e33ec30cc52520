#include "app/download_command.h"

#include <QDir>
#include <QDockWidget>
#include <QStandardPaths>

#include "app/download_setup.h"
#include "app/downloads_panel.h"
#include "app/mainframe.h"
#include "app/view.h"
#include "download/names.h"
#include "search/controls.h"
#include "search/settings.h"

namespace {

std::string desktop_download_folder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty()) dir = QDir::homePath();
    return dir.toStdString();
}

}  // namespace

DownloadCommands::DownloadCommands(CMainFrame* frame, CVestigorView* view, std::string settingsPath)
    : QObject(frame), frame_(frame), view_(view), settingsPath_(std::move(settingsPath)) {
    dock_ = new QDockWidget("Downloads", frame);
    dock_->setObjectName("downloads");
    dock_->setFeatures(QDockWidget::DockWidgetClosable);
    panel_ = new DownloadsPanel(dock_);
    dock_->setWidget(panel_);
    frame->addDockWidget(Qt::BottomDockWidgetArea, dock_);
    dock_->hide();
    connect(panel_, &DownloadsPanel::emptied, this, [this](bool empty) {
        if (empty) dock_->hide();
        else dock_->show();
    });

    frame->setHandler(command::DownloadSetup, [this] { view_->runModal([this] { OnDownloadSetup(); }); });
    // The form decides what File > Download, Retrieve and the double clicks
    // do (a directory is expanded); files come here.
    view->startDownload = [this](const std::string& host, const std::string& directory, const std::string& file) {
        DownloadFile(host, directory, file);
    };
}

std::string DownloadCommands::Folder() const {
    const DownloadSettings d = download_settings_load(settingsPath_);
    return d.folder.empty() ? desktop_download_folder() : d.folder;
}

DOWNLOAD_REQUEST DownloadCommands::RequestFor(const std::string& host, const std::string& directory,
                                              const std::string& file) const {
    DOWNLOAD_REQUEST r;
    if (split_host_port(host, &r.host, &r.port) != NAME_OK) r.host.clear();
    r.path = (directory.empty() || directory.back() != '/' ? directory + "/" : directory) + file;
    const FtpSettings ftp = ftp_settings_load(settingsPath_, FTP_PASSWORD_RETRIEVE_DEFAULT);
    const DownloadSettings d = download_settings_load(settingsPath_);
    r.user = ftp.user_name;
    r.password = ftp.password;
    r.folder = d.folder.empty() ? desktop_download_folder() : d.folder;
    r.active = d.active != 0;
    r.connect_timeout_s = d.connect_timeout_s;
    r.stall_timeout_s = d.stall_timeout_s;
    return r;
}

bool DownloadCommands::DownloadFile(const std::string& host, const std::string& directory, const std::string& file) {
    DOWNLOAD_REQUEST r = RequestFor(host, directory, file);
    if (r.host.empty()) {
        view_->MessageBox("The host \"" + host + "\" is not a host name; nothing was fetched.", MessageIcon::Stop);
        return false;
    }
    return panel_->start(r);
}

void DownloadCommands::OnDownloadSetup() {
    DownloadSetupDialog dialog(download_settings_load(settingsPath_), QString::fromStdString(desktop_download_folder()),
                               frame_);
    if (dialog.exec() != QDialog::Accepted) return;
    settings_save_download(settingsPath_, dialog.values());
}
