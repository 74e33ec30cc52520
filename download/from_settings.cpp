/*
 * Reads the FTP account and the download keys from one settings file into a request;
 * download_request_for then adds an entry's host, port and path to that request.
 */
#include "download/from_settings.h"

#include <algorithm>

#include "client/settings.h"
#include "download/names.h"

DOWNLOAD_REQUEST download_request_from_settings(const std::string& settings_path) {
    const FtpSettings ftp = ftp_settings_load(settings_path, FTP_PASSWORD_RETRIEVE_DEFAULT);
    const DownloadSettings d = download_settings_load(settings_path);
    DOWNLOAD_REQUEST r;
    r.user = ftp.user_name;
    r.password = ftp.password;
    r.folder = d.folder;
    r.active = d.active != 0;
    r.connect_timeout_s = d.connect_timeout_s;
    r.stall_timeout_s = d.stall_timeout_s;
    // A negative deadline becomes 0, which the transfer treats as having no deadline.
    r.deadline_s = std::max(d.deadline_s, 0);
    // A size below one mebibyte or past the int range reads as the default.
    r.max_size = d.max_size_mib > 0 ? int64_t{d.max_size_mib} << 20 : DL_DEFAULT_MAX_SIZE;
    // Always on, so when the host list is empty every host gets the anonymous account.
    r.password_hosts_only = true;
    r.password_hosts = settings_host_list(ftp.password_hosts);
    return r;
}

DOWNLOAD_REQUEST download_request_for(const ResultEntry& entry, const std::string& settings_path) {
    DOWNLOAD_REQUEST r = download_request_from_settings(settings_path);
    r.host = entry.host;
    r.port = entry.port != HOST_PORT_NONE ? entry.port : FTP_DEFAULT_PORT;
    r.path = entry.path();
    return r;
}
