/*
 * Finds, reads and writes the settings file. LocateSettingsFile chooses the path, and every other
 * function takes that path and works on the keys in SETTING_KEYS through setting_key and
 * setting_name. Loaders build Settings, FtpSettings or DownloadSettings key by key, and each
 * missing key gets its table default. Savers attempt every key and report whether all of them were
 * written. While the "Archies" server section is absent, FIRST_RUN_SERVERS take its place, and the
 * first change to the list writes them into the file before making the change.
 */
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

// XDG_CONFIG_HOME is used only when it is an absolute path; a relative or empty value falls
// through to $HOME/.config, or to "./.config" when HOME is unset or empty.
std::string config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.config";
}

// Creates the directory that will hold path, when missing.
void make_parent(const std::string& path) {
    // A bare name ("f.ini") or a file directly under the root ("/f.ini") has no directory to
    // create.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string dir = path.substr(0, slash);
    // Creates each ancestor in turn, starting at 1 to skip the root slash: for "/a/b/c/f.ini", dir
    // is "/a/b/c", and the loop makes "/a" (at 2), "/a/b" (at 4), then "/a/b/c" (substr to npos)
    // before breaking. mkdir errors, such as a directory that already exists, are ignored.
    for (size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
        mkdir(dir.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) break;
    }
}

// Every write of a single key goes through here, so the directory exists before ini_write_string
// runs.
bool write(const std::string& path, const char* section, const char* key, const std::string& value) {
    make_parent(path);
    return ini_write_string(path, section, key, value);
}

}  // namespace

std::string LocateSettingsFile(std::vector<std::string>* skipped) {
    // A rejection with an empty reason is not recorded in skipped; only rejections that come with
    // a reason are listed.
    auto usable = [skipped](const std::string& path) {
        std::string why;
        if (ini_file_usable(path, &why)) return true;
        if (!why.empty() && skipped != nullptr) skipped->push_back(path + ": " + why);
        return false;
    };
    std::string result = SETTINGS_LOCAL_PATH;
    // The local file wins only when usable; otherwise the configuration path is returned whether
    // or not it is usable, and the second check serves only to record in skipped why a file there
    // was passed over.
    if (!usable(result)) {
        result = config_dir() + "/" + SETTINGS_FILE_NAME;
        usable(result);  // the place of the file in any case: a write creates it there
    }
    debug_message("The selected file is %s", result.c_str());
    return result;
}

// Key order is kept, and the first spelling of a name wins: "Host" then "host" gives just "Host".
std::vector<std::string> settings_server_list(const std::string& path) {
    std::vector<std::string> servers;
    for (const std::string& key : ini_key_names(path, SETTINGS_SECTION_SERVERS, SETTINGS_KEY_LIST_BYTES)) {
        const std::string value = ini_read_string(path, SETTINGS_SECTION_SERVERS, key.c_str(), "", SETTINGS_FORM_TEXT_MAX);
        if (value.empty()) continue;
        bool known = false;
        for (const auto& s : servers) known = known || strcasecmp(s.c_str(), value.c_str()) == 0;
        if (!known) servers.push_back(value);
    }
    return servers;
}

// The read falls back to the row's int_default.
int setting_read_int(const std::string& path, SettingId id) {
    const SettingKey& k = setting_key(id);
    return ini_read_int(path, k.section, k.name, k.int_default);
}

// At most the row's text_max characters are read.
std::string setting_read_text(const std::string& path, SettingId id) {
    const SettingKey& k = setting_key(id);
    return ini_read_string(path, k.section, k.name, k.text_default, k.text_max);
}

bool setting_write_int(const std::string& path, SettingId id, int value) {
    // Goes through settings_write_int, which writes the number as decimal text.
    return settings_write_int(path, setting_key(id).section, setting_name(id), value);
}

bool setting_write_text(const std::string& path, SettingId id, const std::string& value) {
    return write(path, setting_key(id).section, setting_name(id), value);
}

Settings settings_load(const std::string& path) {
    Settings s;
    s.servers = settings_server_list(path);
    // Records whether the section exists, even when it is empty; settings_offered_servers uses
    // this to tell an emptied list from a first start.
    s.servers_configured = ini_has_section(path, SETTINGS_SECTION_SERVERS);
    s.server = setting_read_text(path, SET_ARCHIE);
    s.host_struct_len = setting_read_int(path, SET_HOST_STRUCT_LEN);
    s.search_type = setting_read_int(path, SET_SEARCH_TYPE);
    s.exact_first = setting_read_int(path, SET_EXACT_FIRST);
    s.max_hits = setting_read_int(path, SET_MAX_HITS);
    s.max_hits_pm = setting_read_int(path, SET_MAX_HITS_PM);
    s.max_match = setting_read_int(path, SET_MAX_MATCH);
    s.non_privp = setting_read_int(path, SET_NON_PRIVP);
    s.num_privp = setting_read_int(path, SET_NUM_PRIVP);
    // An empty "UserID" counts as none.
    const std::string user = setting_read_text(path, SET_USER_ID);
    // An absent key already reads as "nobody"; a key that is present but empty also leaves that
    // default in place.
    if (!user.empty()) s.user_id = user;
    s.x_pos = setting_read_int(path, SET_X_POS);
    s.y_pos = setting_read_int(path, SET_Y_POS);
    s.x_size = setting_read_int(path, SET_X_SIZE);
    s.y_size = setting_read_int(path, SET_Y_SIZE);
    return s;
}

namespace {

constexpr const char* kServerKeyPrefix = "Server";
constexpr int kListSizeMax = 100000;

// Keys are numbered by position from 1: "Server1" for "localhost(1525)", "Server2" for the second
// entry. These are the keys settings_add_server would choose for them.
std::vector<ServerEntry> first_run_entries() {
    std::vector<ServerEntry> entries;
    for (const char* server : FIRST_RUN_SERVERS)
        entries.push_back({kServerKeyPrefix + std::to_string(entries.size() + 1), server});
    return entries;
}

// On a first start, the first-run servers become entries of the file.
bool keep_first_run_servers(const std::string& path) {
    // When the section exists, nothing is written. Otherwise the first-run entries go in with a
    // single write, so the following add, set or remove works on the list the user was shown.
    if (ini_has_section(path, SETTINGS_SECTION_SERVERS)) return true;
    std::vector<std::pair<std::string, std::string>> entries;
    for (const ServerEntry& e : first_run_entries()) entries.emplace_back(e.key, e.value);
    return settings_write_strings(path, SETTINGS_SECTION_SERVERS, entries);
}

}  // namespace

std::vector<ServerEntry> settings_server_entries(const std::string& path) {
    // The first-run entries are only returned here, not written.
    if (!ini_has_section(path, SETTINGS_SECTION_SERVERS)) return first_run_entries();
    std::vector<ServerEntry> entries;
    for (const std::string& key : ini_key_names(path, SETTINGS_SECTION_SERVERS, SETTINGS_KEY_LIST_BYTES)) {
        std::string value = ini_read_string(path, SETTINGS_SECTION_SERVERS, key.c_str(), "", SETTINGS_FORM_TEXT_MAX);
        if (!value.empty()) entries.push_back({key, std::move(value)});
    }
    return entries;
}

std::string settings_add_server(const std::string& path, const std::string& value) {
    if (!keep_first_run_servers(path)) return {};
    // The first key of the form ServerN that the section does not use.
    const std::vector<std::string> keys = ini_key_names(path, SETTINGS_SECTION_SERVERS, SETTINGS_KEY_LIST_BYTES);
    // n keys rule out at most n names, so one of the first n+1 candidates is always free and the
    // loop returns from inside. For example, with keys Server1 and Server3, Server2 is chosen; on
    // a first start, Server1 and Server2 were just written, so the new key is Server3.
    for (size_t n = 1; n <= keys.size() + 1; ++n) {
        const std::string key = kServerKeyPrefix + std::to_string(n);
        bool used = false;
        for (const std::string& k : keys) used = used || strcasecmp(k.c_str(), key.c_str()) == 0;
        if (used) continue;
        return write(path, SETTINGS_SECTION_SERVERS, key.c_str(), value) ? key : std::string();
    }
    return {};
}

bool settings_set_server(const std::string& path, const std::string& key, const std::string& value) {
    // Short-circuit: if the first-run servers cannot be written, the key is not written either.
    return keep_first_run_servers(path) && write(path, SETTINGS_SECTION_SERVERS, key.c_str(), value);
}

bool settings_remove_server(const std::string& path, const std::string& key) {
    return keep_first_run_servers(path) && ini_remove_key(path, SETTINGS_SECTION_SERVERS, key.c_str());
}

bool settings_server_known(const std::string& path, const std::string& entry) {
    // Reloads the file on every call and checks against the offered list, so on a first start the
    // first-run servers count as known.
    for (const std::string& s : settings_offered_servers(settings_load(path)))
        if (strcasecmp(s.c_str(), entry.c_str()) == 0) return true;
    return false;
}

// Accepts exactly three comma-separated decimal numbers, each 1 to 6 digits and at most
// kListSizeMax. The digit limit keeps std::stoi within int.
std::vector<int> settings_list_sizes(const std::string& path) {
    const std::string text = setting_read_text(path, SET_LIST_SIZES);
    std::vector<int> sizes;
    size_t at = 0;
    while (at <= text.size() && sizes.size() < 3) {
        // find returns npos after the last number, and min turns it into the end of the text. For
        // "200,150,300", the words are "200", "150" and "300", and at ends at 12, one past the
        // size.
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        // An empty word rejects the whole value, so an empty text, "1,,2" and "1,2," all give an
        // empty result.
        if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos) return {};
        const int n = std::stoi(word);
        if (n > kListSizeMax) return {};
        sizes.push_back(n);
        at = comma + 1;
    }
    // at <= size means text remains after the third number, as in "1,2,3,4", so the value is
    // rejected.
    if (sizes.size() != 3 || at <= text.size()) return {};
    return sizes;
}

bool settings_save_list_sizes(const std::string& path, const std::vector<int>& sizes) {
    std::string text;
    // Each size is clamped to 0..kListSizeMax and the sizes are joined with commas;
    // settings_list_sizes reads back only a list of exactly three.
    for (int n : sizes) text += (text.empty() ? "" : ",") + std::to_string(std::clamp(n, 0, kListSizeMax));
    return setting_write_text(path, SET_LIST_SIZES, text);
}

std::vector<SettingsProblem> settings_out_of_range(const std::string& path) {
    std::vector<SettingsProblem> problems;
    constexpr size_t kLongest = 64;  // enough of a value to show and to read its number
    constexpr long long kBeyond = 1000000000000LL;  // every number at least this large is out of range
    // Only rows built with ranged_key have checked set. A missing key reads as "" and is skipped
    // at the digit test.
    for (const SettingKey& key : SETTING_KEYS) {
        if (!key.checked) continue;
        const std::string value = ini_read_string(path, key.section, key.name, "", kLongest);
        // The number as the integer reader sees it: a sign, then digits;
        // what follows them is ignored.
        size_t i = 0;
        // Leading blanks are not skipped, so " 5" has no number here and is not reported.
        const bool negative = i < value.size() && value[i] == '-';
        if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
        if (i >= value.size() || value[i] < '0' || value[i] > '9') continue;
        long long n = 0;
        // Capping at kBeyond keeps n*10+9 within long long, so "99999999999999" stays at 10^12 and
        // is reported as out of range rather than overflowing. For example, "SearchType=7abc"
        // reads 7, which is above 3, and is reported.
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) n = std::min(kBeyond, n * 10 + (value[i] - '0'));
        if (negative) n = -n;
        if (n < key.lowest || n > key.highest) problems.push_back({key.name, value, key.lowest, key.highest});
    }
    return problems;
}

std::string settings_problem_text(const SettingsProblem& problem, const std::string& path) {
    return problem.key + "=" + problem.value + " in " + path + " is out of range: it must be from " +
           std::to_string(problem.lowest) + " to " + std::to_string(problem.highest);
}

std::vector<std::string> settings_offered_servers(const Settings& s) {
    // A section that exists, even an empty one, gives its own list, possibly empty; only a file
    // with no section and no values offers the first-run pair.
    if (s.servers_configured || !s.servers.empty()) return s.servers;
    return {std::begin(FIRST_RUN_SERVERS), std::end(FIRST_RUN_SERVERS)};
}

std::string settings_offered_default(const Settings& s) {
    // With an "Archies" section but no "Archie" value, the result is empty; only on a first start
    // does it fall back to FIRST_RUN_SERVERS[0].
    if (!s.server.empty() || s.servers_configured || !s.servers.empty()) return s.server;
    return FIRST_RUN_SERVERS[0];
}

FtpSettings ftp_settings_load(const std::string& path, const char* password_default) {
    FtpSettings f;
    // All four FTP keys go through ftp_setting_load so that each one gets its own kind of default.
    f.command = ftp_setting_load(path, setting_name(SET_FTP_COMMAND), password_default);
    f.user_name = ftp_setting_load(path, setting_name(SET_FTP_USER_NAME), password_default);
    f.password = ftp_setting_load(path, setting_name(SET_FTP_PASSWORD), password_default);
    f.directory = ftp_setting_load(path, setting_name(SET_FTP_DIRECTORY), password_default);
    f.password_hosts = setting_read_text(path, SET_PASSWORD_HOSTS);
    return f;
}

std::vector<std::string> settings_host_list(const std::string& value) {
    std::vector<std::string> hosts;
    size_t at = 0;
    while (at < value.size()) {
        // Blanks, tabs and commas all separate names, and runs of them give no empty names: "a, b"
        // gives "a" and "b".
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
    const char* fallback = password_default;
    // fallback may point into command, so command must stay alive until ini_read_string returns.
    std::string command;  // the default one is looked for only when needed
    // Keys are compared without case. Command's default is computed from PATH, user name and
    // directory take the table defaults, and any other key, such as FtpPassword, falls back to
    // password_default.
    if (strcasecmp(key, setting_name(SET_FTP_COMMAND)) == 0) {
        const char* search_path = std::getenv("PATH");
        command = ftp_default_command(search_path != nullptr ? search_path : "");
        fallback = command.c_str();
    } else if (strcasecmp(key, setting_name(SET_FTP_USER_NAME)) == 0) {
        fallback = setting_key(SET_FTP_USER_NAME).text_default;
    } else if (strcasecmp(key, setting_name(SET_FTP_DIRECTORY)) == 0) {
        fallback = setting_key(SET_FTP_DIRECTORY).text_default;
    }
    return ini_read_string(path, SETTINGS_SECTION_FTP, key, fallback, SETTINGS_FTP_TEXT_MAX);
}

bool settings_write_int(const std::string& path, const char* section, const char* key, int value) {
    return write(path, section, key, std::to_string(value));
}

bool settings_save_preferences(const std::string& path, const Settings& s, int* error) {
    bool ok = true;
    auto note = [&](bool written) {
        // Only the first failure sets *error, because ok is still true at that point. errno is
        // reset first, so a failure that sets no errno reports 0.
        if (!written && ok && error != nullptr) *error = errno;
        ok = ok && written;
    };
    errno = 0;
    // Every key is written even after an earlier failure.
    note(setting_write_text(path, SET_ARCHIE, s.server));
    note(setting_write_int(path, SET_SEARCH_TYPE, s.search_type));
    note(setting_write_int(path, SET_EXACT_FIRST, s.exact_first));
    note(setting_write_text(path, SET_USER_ID, s.user_id));
    note(setting_write_int(path, SET_MAX_HITS, s.max_hits));
    note(setting_write_int(path, SET_MAX_HITS_PM, s.max_hits_pm));
    note(setting_write_int(path, SET_MAX_MATCH, s.max_match));
    note(setting_write_int(path, SET_NON_PRIVP, s.non_privp));
    note(setting_write_int(path, SET_NUM_PRIVP, s.num_privp));
    return ok;
}

bool settings_save_ftp(const std::string& path, const FtpSettings& f) {
    bool ok = setting_write_text(path, SET_FTP_COMMAND, f.command);
    // The call comes before "&& ok", so an earlier failure does not skip the writes that follow.
    ok = setting_write_text(path, SET_FTP_USER_NAME, f.user_name) && ok;
    ok = setting_write_text(path, SET_FTP_PASSWORD, f.password) && ok;
    ok = setting_write_text(path, SET_FTP_DIRECTORY, f.directory) && ok;
    ok = setting_write_text(path, SET_PASSWORD_HOSTS, f.password_hosts) && ok;
    return ok;
}

const char* settings_unasked_name_problem(const std::string& name) {
    // "VESTIGOR.INI" is refused too; "." and ".." are caught by the next test.
    if (strcasecmp(name.c_str(), SETTINGS_FILE_NAME) == 0) return "is the settings file's name";
    if (!name.empty() && name[0] == '.') return "starts with '.' (a hidden file)";
    return nullptr;
}

std::string settings_password_exposure(const std::string& path) {
    struct stat st {};
    // Returns empty when the file cannot be stat'ed or has no group or other permission bits at
    // all; a file with mode 0600 passes quietly.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return "";
    // An absent FtpPassword reads as its "" default, so there is no warning.
    if (setting_read_text(path, SET_FTP_PASSWORD).empty()) return "";
    char mode[8];
    // Formats the permission bits in octal, for example "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "The settings file " + path + " holds the FTP password and other users can read it (mode " + mode +
           "). It is made private at the next save of the settings; to do it now: chmod 600 " + path;
}

DownloadSettings download_settings_load(const std::string& path) {
    DownloadSettings d;
    // Any nonzero value is stored as 1: "Download=5" gives 1.
    d.use_download = setting_read_int(path, SET_DOWNLOAD) != 0 ? 1 : 0;
    d.folder = setting_read_text(path, SET_DOWNLOAD_FOLDER);
    d.active = setting_read_int(path, SET_ACTIVE_MODE) != 0 ? 1 : 0;
    d.connect_timeout_s = setting_read_int(path, SET_CONNECT_TIMEOUT);
    d.stall_timeout_s = setting_read_int(path, SET_STALL_TIMEOUT);
    d.max_size_mib = setting_read_int(path, SET_MAX_DOWNLOAD_MIB);
    d.deadline_s = setting_read_int(path, SET_DOWNLOAD_DEADLINE);
    return d;
}

bool settings_save_download(const std::string& path, const DownloadSettings& d) {
    // As in settings_save_ftp, every write is attempted whatever the earlier results.
    bool ok = setting_write_int(path, SET_DOWNLOAD, d.use_download);
    ok = setting_write_text(path, SET_DOWNLOAD_FOLDER, d.folder) && ok;
    ok = setting_write_int(path, SET_ACTIVE_MODE, d.active) && ok;
    ok = setting_write_int(path, SET_CONNECT_TIMEOUT, d.connect_timeout_s) && ok;
    ok = setting_write_int(path, SET_STALL_TIMEOUT, d.stall_timeout_s) && ok;
    return ok;
}
