// The built-in download in the main window: the downloads panel at the
// bottom, Options > Download setup, and the fetching of the files the form
// hands over (File > Download and the Files list's context menu, and
// Retrieve or a double click when the settings choose the built-in
// download).
#pragma once

#include <QObject>

#include <string>

#include "client/result_entry.h"
#include "download/download.h"

class CMainFrame;
class CVestigorView;
class DownloadsPanel;
class QDockWidget;

class DownloadCommands : public QObject {
    Q_OBJECT

public:
    DownloadCommands(CMainFrame* frame, CVestigorView* view, std::string settingsPath);

    DownloadsPanel* panel() const { return panel_; }
    QDockWidget* dock() const { return dock_; }

    // Fetches a result entry into the download folder; false when nothing
    // was started.
    bool DownloadFile(const ResultEntry& entry);
    // The same for file in directory on host (the texts of the lists): the
    // entry made of them, or the reason shown when the host is no host name.
    // Kept while the form hands over texts.
    bool DownloadFile(const std::string& host, const std::string& directory, const std::string& file);
    // The download folder: the "DownloadFolder" setting, else the desktop's
    // download folder.
    std::string Folder() const;
    // Options > Download setup.
    void OnDownloadSetup();

    // The request for a file on host in directory (the texts of the lists),
    // with the FTP and download settings. Empty host in *request when the
    // host text is not a host name.
    DOWNLOAD_REQUEST RequestFor(const std::string& host, const std::string& directory, const std::string& file) const;
    DOWNLOAD_REQUEST RequestFor(const ResultEntry& entry) const;

private:
    CMainFrame* frame_;
    CVestigorView* view_;
    std::string settingsPath_;
    DownloadsPanel* panel_ = nullptr;
    QDockWidget* dock_ = nullptr;
};
