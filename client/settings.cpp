#include "client/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "client/ftp_command.h"
#include "text/diag.h"
#include "text/ini.h"

namespace {

std::string config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.config";
}

// Creates the directory that will hold path, when missing.
void make_parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string dir = path.substr(0, slash);
    for (size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
        mkdir(dir.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) break;
    }
}

bool write(const std::string& path, const char* section, const char* key, const std::string& value) {
    make_parent(path);
    return ini_write_string(path, section, key, value);
}

}  // namespace

std::string LocateSettingsFile(std::vector<std::string>* skipped) {
    auto usable = [skipped](const std::string& path) {
        std::string why;
        if (ini_file_usable(path, &why)) return true;
        if (!why.empty() && skipped != nullptr) skipped->push_back(path + ": " + why);
        return false;
    };
    std::string result = SETTINGS_LOCAL_PATH;
    if (!usable(result)) {
        result = config_dir() + "/" + SETTINGS_FILE_NAME;
        usable(result);  // the place of the file in any case: a write creates it there
    }
    debug_message("The selected file is %s", result.c_str());
    return result;
}

std::vector<std::string> settings_server_list(const std::string& path) {
    std::vector<std::string> servers;
    for (const std::string& key : ini_key_names(path, "Archies", SETTINGS_KEY_LIST_BYTES)) {
        const std::string value = ini_read_string(path, "Archies", key.c_str(), "", SETTINGS_FORM_TEXT_MAX);
        if (value.empty()) continue;
        bool known = false;
        for (const auto& s : servers) known = known || strcasecmp(s.c_str(), value.c_str()) == 0;
        if (!known) servers.push_back(value);
    }
    return servers;
}

Settings settings_load(const std::string& path) {
    Settings s;
    s.servers = settings_server_list(path);
    s.servers_configured = ini_has_section(path, "Archies");
    s.server = ini_read_string(path, "Default", "Archie", "", SETTINGS_FORM_TEXT_MAX);
    s.host_struct_len = ini_read_int(path, "Default", "GetHostStructLen", s.host_struct_len);
    s.search_type = ini_read_int(path, "Default", "SearchType", s.search_type);
    s.exact_first = ini_read_int(path, "Default", "ExactFirst", s.exact_first);
    s.max_hits = ini_read_int(path, "Default", "MaxHits", s.max_hits);
    s.max_hits_pm = ini_read_int(path, "Default", "MaxHitsPM", s.max_hits_pm);
    s.max_match = ini_read_int(path, "Default", "MaxMatch", s.max_match);
    s.non_privp = ini_read_int(path, "Default", "NonPrivp", s.non_privp);
    s.num_privp = ini_read_int(path, "Default", "NumPrivp", s.num_privp);
    const std::string user = ini_read_string(path, "Default", "UserID", "", SETTINGS_FORM_TEXT_MAX);
    if (!user.empty()) s.user_id = user;
    s.x_pos = ini_read_int(path, "Default", "XPos", s.x_pos);
    s.y_pos = ini_read_int(path, "Default", "YPos", s.y_pos);
    s.x_size = ini_read_int(path, "Default", "XSize", s.x_size);
    s.y_size = ini_read_int(path, "Default", "YSize", s.y_size);
    return s;
}

namespace {

constexpr const char* kServerKeyPrefix = "Server";
constexpr int kListSizeMax = 100000;

std::vector<ServerEntry> first_run_entries() {
    std::vector<ServerEntry> entries;
    for (const char* server : FIRST_RUN_SERVERS)
        entries.push_back({kServerKeyPrefix + std::to_string(entries.size() + 1), server});
    return entries;
}

// On a first start, the first-run servers become entries of the file.
bool keep_first_run_servers(const std::string& path) {
    if (ini_has_section(path, "Archies")) return true;
    std::vector<std::pair<std::string, std::string>> entries;
    for (const ServerEntry& e : first_run_entries()) entries.emplace_back(e.key, e.value);
    return settings_write_strings(path, "Archies", entries);
}

}  // namespace

std::vector<ServerEntry> settings_server_entries(const std::string& path) {
    if (!ini_has_section(path, "Archies")) return first_run_entries();
    std::vector<ServerEntry> entries;
    for (const std::string& key : ini_key_names(path, "Archies", SETTINGS_KEY_LIST_BYTES)) {
        std::string value = ini_read_string(path, "Archies", key.c_str(), "", SETTINGS_FORM_TEXT_MAX);
        if (!value.empty()) entries.push_back({key, std::move(value)});
    }
    return entries;
}

std::string settings_add_server(const std::string& path, const std::string& value) {
    if (!keep_first_run_servers(path)) return {};
    // The first key of the form ServerN that the section does not use.
    const std::vector<std::string> keys = ini_key_names(path, "Archies", SETTINGS_KEY_LIST_BYTES);
    for (size_t n = 1; n <= keys.size() + 1; ++n) {
        const std::string key = kServerKeyPrefix + std::to_string(n);
        bool used = false;
        for (const std::string& k : keys) used = used || strcasecmp(k.c_str(), key.c_str()) == 0;
        if (used) continue;
        return write(path, "Archies", key.c_str(), value) ? key : std::string();
    }
    return {};
}

bool settings_set_server(const std::string& path, const std::string& key, const std::string& value) {
    return keep_first_run_servers(path) && write(path, "Archies", key.c_str(), value);
}

bool settings_remove_server(const std::string& path, const std::string& key) {
    return keep_first_run_servers(path) && ini_remove_key(path, "Archies", key.c_str());
}

bool settings_server_known(const std::string& path, const std::string& entry) {
    for (const std::string& s : settings_offered_servers(settings_load(path)))
        if (strcasecmp(s.c_str(), entry.c_str()) == 0) return true;
    return false;
}

std::vector<int> settings_list_sizes(const std::string& path) {
    const std::string text = ini_read_string(path, "Default", "ListSizes", "", 64);
    std::vector<int> sizes;
    size_t at = 0;
    while (at <= text.size() && sizes.size() < 3) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos) return {};
        const int n = std::stoi(word);
        if (n > kListSizeMax) return {};
        sizes.push_back(n);
        at = comma + 1;
    }
    if (sizes.size() != 3 || at <= text.size()) return {};
    return sizes;
}

bool settings_save_list_sizes(const std::string& path, const std::vector<int>& sizes) {
    std::string text;
    for (int n : sizes) text += (text.empty() ? "" : ",") + std::to_string(std::clamp(n, 0, kListSizeMax));
    return write(path, "Default", "ListSizes", text);
}

std::vector<SettingsProblem> settings_out_of_range(const std::string& path) {
    std::vector<SettingsProblem> problems;
    constexpr size_t kLongest = 64;  // enough of a value to show and to read its number
    constexpr long long kBeyond = 1000000000000LL;  // every number at least this large is out of range
    for (const SettingsRange& range : SETTINGS_RANGES) {
        const std::string value = ini_read_string(path, "Default", range.key, "", kLongest);
        // The number as the integer reader sees it: a sign, then digits;
        // what follows them is ignored.
        size_t i = 0;
        const bool negative = i < value.size() && value[i] == '-';
        if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
        if (i >= value.size() || value[i] < '0' || value[i] > '9') continue;
        long long n = 0;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) n = std::min(kBeyond, n * 10 + (value[i] - '0'));
        if (negative) n = -n;
        if (n < range.lowest || n > range.highest) problems.push_back({range.key, value, range.lowest, range.highest});
    }
    return problems;
}

const SettingsRange& settings_range(const char* key) {
    for (const SettingsRange& range : SETTINGS_RANGES)
        if (std::strcmp(range.key, key) == 0) return range;
    return SETTINGS_RANGES[0];
}

std::string settings_problem_text(const SettingsProblem& problem, const std::string& path) {
    return problem.key + "=" + problem.value + " in " + path + " is out of range: it must be from " +
           std::to_string(problem.lowest) + " to " + std::to_string(problem.highest);
}

std::vector<std::string> settings_offered_servers(const Settings& s) {
    if (s.servers_configured || !s.servers.empty()) return s.servers;
    return {std::begin(FIRST_RUN_SERVERS), std::end(FIRST_RUN_SERVERS)};
}

std::string settings_offered_default(const Settings& s) {
    if (!s.server.empty() || s.servers_configured || !s.servers.empty()) return s.server;
    return FIRST_RUN_SERVERS[0];
}

FtpSettings ftp_settings_load(const std::string& path, const char* password_default) {
    FtpSettings f;
    f.command = ftp_setting_load(path, "Command", password_default);
    f.user_name = ftp_setting_load(path, "FtpUserName", password_default);
    f.password = ftp_setting_load(path, "FtpPassword", password_default);
    f.directory = ftp_setting_load(path, "FtpDirectory", password_default);
    f.password_hosts = ini_read_string(path, "FTP", "PasswordHosts", "", SETTINGS_FOLDER_MAX);
    return f;
}

std::vector<std::string> settings_host_list(const std::string& value) {
    std::vector<std::string> hosts;
    size_t at = 0;
    while (at < value.size()) {
        const size_t end = std::min(value.find_first_of(" \t,", at), value.size());
        if (end > at) hosts.push_back(value.substr(at, end - at));
        at = end + 1;
    }
    return hosts;
}

bool settings_write_strings(const std::string& path, const char* section,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
    make_parent(path);
    return ini_write_strings(path, section, entries);
}

std::string ftp_setting_load(const std::string& path, const char* key, const char* password_default) {
    const FtpSettings defaults;
    const char* fallback = password_default;
    std::string command;  // the default one is looked for only when needed
    if (strcasecmp(key, "Command") == 0) {
        const char* search_path = std::getenv("PATH");
        command = ftp_default_command(search_path != nullptr ? search_path : "");
        fallback = command.c_str();
    } else if (strcasecmp(key, "FtpUserName") == 0) {
        fallback = defaults.user_name.c_str();
    } else if (strcasecmp(key, "FtpDirectory") == 0) {
        fallback = defaults.directory.c_str();
    }
    return ini_read_string(path, "FTP", key, fallback, SETTINGS_FTP_TEXT_MAX);
}

bool settings_write_int(const std::string& path, const char* section, const char* key, int value) {
    return write(path, section, key, std::to_string(value));
}

bool settings_save_preferences(const std::string& path, const Settings& s, int* error) {
    bool ok = true;
    auto note = [&](bool written) {
        if (!written && ok && error != nullptr) *error = errno;
        ok = ok && written;
    };
    errno = 0;
    note(write(path, "Default", "Archie", s.server));
    note(settings_write_int(path, "Default", "SearchType", s.search_type));
    note(settings_write_int(path, "Default", "ExactFirst", s.exact_first));
    note(write(path, "Default", "UserID", s.user_id));
    note(settings_write_int(path, "Default", "MaxHits", s.max_hits));
    note(settings_write_int(path, "Default", "MaxHitsPM", s.max_hits_pm));
    note(settings_write_int(path, "Default", "MaxMatch", s.max_match));
    note(settings_write_int(path, "Default", "NonPrivp", s.non_privp));
    note(settings_write_int(path, "Default", "NumPrivp", s.num_privp));
    return ok;
}

bool settings_save_ftp(const std::string& path, const FtpSettings& f) {
    bool ok = write(path, "FTP", "Command", f.command);
    ok = write(path, "FTP", "FtpUserName", f.user_name) && ok;
    ok = write(path, "FTP", "FtpPassword", f.password) && ok;
    ok = write(path, "FTP", "FtpDirectory", f.directory) && ok;
    ok = write(path, "FTP", "PasswordHosts", f.password_hosts) && ok;
    return ok;
}

const char* settings_unasked_name_problem(const std::string& name) {
    if (strcasecmp(name.c_str(), SETTINGS_FILE_NAME) == 0) return "is the settings file's name";
    if (!name.empty() && name[0] == '.') return "starts with '.' (a hidden file)";
    return nullptr;
}

std::string settings_password_exposure(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return "";
    if (ini_read_string(path, "FTP", "FtpPassword", "", SETTINGS_FTP_TEXT_MAX).empty()) return "";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "The settings file " + path + " holds the FTP password and other users can read it (mode " + mode +
           "). It is made private at the next save of the settings; to do it now: chmod 600 " + path;
}

DownloadSettings download_settings_load(const std::string& path) {
    DownloadSettings d;
    d.use_download = ini_read_int(path, "FTP", "Download", d.use_download) != 0 ? 1 : 0;
    d.folder = ini_read_string(path, "FTP", "DownloadFolder", "", SETTINGS_FOLDER_MAX);
    d.active = ini_read_int(path, "FTP", "ActiveMode", d.active) != 0 ? 1 : 0;
    d.connect_timeout_s = ini_read_int(path, "FTP", "ConnectTimeout", d.connect_timeout_s);
    d.stall_timeout_s = ini_read_int(path, "FTP", "StallTimeout", d.stall_timeout_s);
    d.max_size_mib = ini_read_int(path, "FTP", "MaxDownloadMiB", d.max_size_mib);
    d.deadline_s = ini_read_int(path, "FTP", "DownloadDeadline", d.deadline_s);
    return d;
}

bool settings_save_download(const std::string& path, const DownloadSettings& d) {
    bool ok = settings_write_int(path, "FTP", "Download", d.use_download);
    ok = write(path, "FTP", "DownloadFolder", d.folder) && ok;
    ok = settings_write_int(path, "FTP", "ActiveMode", d.active) && ok;
    ok = settings_write_int(path, "FTP", "ConnectTimeout", d.connect_timeout_s) && ok;
    ok = settings_write_int(path, "FTP", "StallTimeout", d.stall_timeout_s) && ok;
    return ok;
}
