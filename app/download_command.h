// File > Download, the Files list's context menu and, when the settings say
// so, Retrieve and a double click: the selected file is fetched over FTP
// into the download folder, shown in the downloads panel at the bottom of
// the main window.
#pragma once

#include <QObject>

#include <string>

#include "download/download.h"

class CMainFrame;
class CVestigorView;
class DownloadsPanel;
class QAction;
class QDockWidget;

class DownloadCommands : public QObject {
    Q_OBJECT

public:
    DownloadCommands(CMainFrame* frame, CVestigorView* view, std::string settingsPath);

    DownloadsPanel* panel() const { return panel_; }
    QDockWidget* dock() const { return dock_; }

    // Fetches the selected Files entry; a directory entry fetches nothing.
    // False when nothing was started.
    bool DownloadSelected();
    // Retrieve, or a double click in Files or on the File Name line: true
    // when the settings let the built-in download take it (and it did).
    bool RetrieveByDownload();
    // The download folder: the "DownloadFolder" setting, else the desktop's
    // download folder.
    std::string Folder() const;
    // Options > Download setup.
    void OnDownloadSetup();

    // The request for a file on host in directory (the texts of the lists),
    // with the FTP and download settings. Empty host in *request when the
    // host text is not a host name.
    DOWNLOAD_REQUEST RequestFor(const std::string& host, const std::string& directory, const std::string& file) const;

private:
    void updateEnabled();

    CMainFrame* frame_;
    CVestigorView* view_;
    std::string settingsPath_;
    DownloadsPanel* panel_ = nullptr;
    QDockWidget* dock_ = nullptr;
    QAction* download_ = nullptr;
};
