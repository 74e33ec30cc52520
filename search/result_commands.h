// What the query form does with its results: saving and copying the
// listing, copying a chosen text, fetching a chosen file with the built-in
// download or with the configured FTP program, and the FTP settings.
#pragma once

#include <string>

#include "search/event_services.h"
#include "search/form_dialogs.h"
#include "search/form_view.h"

struct VLINK;

class ResultCommands {
public:
    ResultCommands(FormView& view, EventServices& events, FormDialogs& dialogs, std::string settingsPath);

    // The chosen file (host, directory and name of values; link the Files
    // entry, reported by server) by the built-in download when the settings
    // choose it ("Download" in section "FTP"), else by the FTP command,
    // shown for editing and started.
    void Retrieve(const FormValues& values, const VLINK* link, const std::string& server);
    // The chosen file by the built-in download.
    void Download(const VLINK* link, const std::string& server);
    // Edits the four FTP settings.
    void FtpSetup();
    // The listing of results into a file named after the search text.
    void Save(const VLINK* results, const std::string& searchFor);
    // The listing of results on the clipboard.
    void CopyResult(const VLINK* results);
    // A chosen text on the clipboard (nothing for an empty one).
    void CopyText(const std::string& text);

private:
    FormView& view_;
    EventServices& events_;
    FormDialogs& dialogs_;
    std::string settingsPath_;
};
