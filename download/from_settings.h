// A download request filled from the settings file, for the desktop program
// and vestigor-search alike.
#pragma once

#include <string>

#include "client/result_entry.h"
#include "download/download.h"

// The FTP account ("FtpUserName", "FtpPassword", sent only to the hosts of
// "PasswordHosts") and the download's keys (active mode, the two time-outs,
// the largest size, the deadline, "DownloadFolder", empty when not set) of
// section "FTP" in the settings file at settings_path. Host, port, path and
// local name are left for the caller.
DOWNLOAD_REQUEST download_request_from_settings(const std::string& settings_path);

// The request for a result entry: the settings' request with the entry's
// host, its port (the FTP port when it has none) and its path.
DOWNLOAD_REQUEST download_request_for(const ResultEntry& entry, const std::string& settings_path);
