// The settings file vestigor.ini: where it is, every key with its default,
// the loading at start and the two save routines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "client/limits.h"

constexpr size_t SETTINGS_FORM_TEXT_MAX = 98;   // "Archies" values, "Archie", "UserID" for the form
constexpr size_t SETTINGS_FTP_TEXT_MAX = 99;    // "FTP" values
constexpr size_t SETTINGS_KEY_LIST_BYTES = 2048; // the list of "Archies" key names

constexpr const char* SETTINGS_FILE_NAME = "vestigor.ini";
constexpr const char* SETTINGS_LOCAL_PATH = "./vestigor.ini";

// Search types of "SearchType".
constexpr int SEARCH_SUBSTRING = 0;
constexpr int SEARCH_SUBSTRING_CASE = 1;
constexpr int SEARCH_EXACT = 2;
constexpr int SEARCH_REGEX = 3;

// The sections of the file.
constexpr const char* SETTINGS_SECTION_DEFAULT = "Default";
constexpr const char* SETTINGS_SECTION_SERVERS = "Archies";  // one server per key, the keys free
constexpr const char* SETTINGS_SECTION_FTP = "FTP";
constexpr const char* SETTINGS_SECTION_RECENT = "Recent Searches";

// Every key of the settings file, by the index of its row in SETTING_KEYS.
enum SettingId : int {
    SET_ARCHIE, SET_HOST_STRUCT_LEN, SET_SEARCH_TYPE, SET_EXACT_FIRST, SET_MAX_HITS, SET_MAX_HITS_PM, SET_MAX_MATCH,
    SET_NON_PRIVP, SET_NUM_PRIVP, SET_USER_ID, SET_X_POS, SET_Y_POS, SET_X_SIZE, SET_Y_SIZE, SET_LIST_SIZES,
    SET_RECENT_SEARCHES,
    SET_FTP_COMMAND, SET_FTP_USER_NAME, SET_FTP_PASSWORD, SET_FTP_DIRECTORY, SET_PASSWORD_HOSTS,
    SET_DOWNLOAD, SET_DOWNLOAD_FOLDER, SET_ACTIVE_MODE, SET_CONNECT_TIMEOUT, SET_STALL_TIMEOUT, SET_MAX_DOWNLOAD_MIB,
    SET_DOWNLOAD_DEADLINE,
    SET_KEY_COUNT,
};

// A key: where it is, its default, and for an integer whether its value is
// checked against a range (the ones the protocol and the platform can carry)
// or, for a text, how many characters are read.
struct SettingKey {
    SettingId id;
    const char* section;
    const char* name;
    bool integer;
    int int_default;
    const char* text_default;  // texts: the default ("" for none or one computed when read)
    bool checked;              // integers: a value outside lowest..highest is refused
    long long lowest;
    long long highest;
    size_t text_max;  // texts: characters read at most
};

constexpr size_t SETTINGS_FOLDER_MAX = 1024;  // "DownloadFolder", "PasswordHosts"
constexpr size_t SETTINGS_LIST_SIZES_MAX = 64;

constexpr SettingKey int_key(SettingId id, const char* section, const char* name, int fallback) {
    return {id, section, name, true, fallback, "", false, 0, 0, 0};
}
constexpr SettingKey ranged_key(SettingId id, const char* name, int fallback, long long lowest, long long highest) {
    return {id, SETTINGS_SECTION_DEFAULT, name, true, fallback, "", true, lowest, highest, 0};
}
constexpr SettingKey text_key(SettingId id, const char* section, const char* name, const char* fallback, size_t most) {
    return {id, section, name, false, 0, fallback, false, 0, 0, most};
}

constexpr SettingKey SETTING_KEYS[] = {
    text_key(SET_ARCHIE, SETTINGS_SECTION_DEFAULT, "Archie", "", SETTINGS_FORM_TEXT_MAX),
    int_key(SET_HOST_STRUCT_LEN, SETTINGS_SECTION_DEFAULT, "GetHostStructLen", 1024),
    ranged_key(SET_SEARCH_TYPE, "SearchType", SEARCH_SUBSTRING, SEARCH_SUBSTRING, SEARCH_REGEX),
    int_key(SET_EXACT_FIRST, SETTINGS_SECTION_DEFAULT, "ExactFirst", 0),
    ranged_key(SET_MAX_HITS, "MaxHits", 20, 0, 32767),
    ranged_key(SET_MAX_HITS_PM, "MaxHitsPM", 20, 0, 32767),
    ranged_key(SET_MAX_MATCH, "MaxMatch", 20, 0, 32767),
    ranged_key(SET_NON_PRIVP, "NonPrivp", 2050, 0, 65535),
    ranged_key(SET_NUM_PRIVP, "NumPrivp", 20, -32768, 32767),
    text_key(SET_USER_ID, SETTINGS_SECTION_DEFAULT, "UserID", "nobody", SETTINGS_FORM_TEXT_MAX),
    int_key(SET_X_POS, SETTINGS_SECTION_DEFAULT, "XPos", 34),
    int_key(SET_Y_POS, SETTINGS_SECTION_DEFAULT, "YPos", 25),
    int_key(SET_X_SIZE, SETTINGS_SECTION_DEFAULT, "XSize", 580),
    int_key(SET_Y_SIZE, SETTINGS_SECTION_DEFAULT, "YSize", 476),
    text_key(SET_LIST_SIZES, SETTINGS_SECTION_DEFAULT, "ListSizes", "", SETTINGS_LIST_SIZES_MAX),
    // "Search1", "Search2" ...: the name is the prefix of the numbered keys.
    text_key(SET_RECENT_SEARCHES, SETTINGS_SECTION_RECENT, "Search", "", SEARCH_FOR_MAX),
    // The default command is the one that fits this machine (ftp_default_command).
    text_key(SET_FTP_COMMAND, SETTINGS_SECTION_FTP, "Command", "", SETTINGS_FTP_TEXT_MAX),
    text_key(SET_FTP_USER_NAME, SETTINGS_SECTION_FTP, "FtpUserName", "anonymous", SETTINGS_FTP_TEXT_MAX),
    // The default password is the caller's (the dialog's or the launcher's).
    text_key(SET_FTP_PASSWORD, SETTINGS_SECTION_FTP, "FtpPassword", "", SETTINGS_FTP_TEXT_MAX),
    text_key(SET_FTP_DIRECTORY, SETTINGS_SECTION_FTP, "FtpDirectory", ".", SETTINGS_FTP_TEXT_MAX),
    text_key(SET_PASSWORD_HOSTS, SETTINGS_SECTION_FTP, "PasswordHosts", "", SETTINGS_FOLDER_MAX),
    int_key(SET_DOWNLOAD, SETTINGS_SECTION_FTP, "Download", 1),
    text_key(SET_DOWNLOAD_FOLDER, SETTINGS_SECTION_FTP, "DownloadFolder", "", SETTINGS_FOLDER_MAX),
    int_key(SET_ACTIVE_MODE, SETTINGS_SECTION_FTP, "ActiveMode", 0),
    int_key(SET_CONNECT_TIMEOUT, SETTINGS_SECTION_FTP, "ConnectTimeout", 30),
    int_key(SET_STALL_TIMEOUT, SETTINGS_SECTION_FTP, "StallTimeout", 60),
    int_key(SET_MAX_DOWNLOAD_MIB, SETTINGS_SECTION_FTP, "MaxDownloadMiB", 4096),
    int_key(SET_DOWNLOAD_DEADLINE, SETTINGS_SECTION_FTP, "DownloadDeadline", 0),
};
static_assert(sizeof SETTING_KEYS / sizeof SETTING_KEYS[0] == SET_KEY_COUNT, "one row per key");

constexpr const SettingKey& setting_key(SettingId id) { return SETTING_KEYS[id]; }
constexpr const char* setting_name(SettingId id) { return SETTING_KEYS[id].name; }
constexpr int setting_default(SettingId id) { return SETTING_KEYS[id].int_default; }

// The value of a key, its default when the file has none (an integer's
// default also when the value has no number).
int setting_read_int(const std::string& path, SettingId id);
std::string setting_read_text(const std::string& path, SettingId id);
bool setting_write_int(const std::string& path, SettingId id, int value);
bool setting_write_text(const std::string& path, SettingId id, const std::string& value);

// The desktop program's server list while the settings file has no
// "Archies" section (the first start): our own server on loopback and the
// public Archie server known to be running. The first is chosen when no
// "Archie" value says otherwise.
constexpr const char* FIRST_RUN_SERVERS[] = {"localhost(1525)", "archie.serialport.org"};

struct Settings {
    std::vector<std::string> servers;
    bool servers_configured = false;  // the file has an "Archies" section, even an empty one
    std::string server;  // the "Archie" value, empty when none
    int host_struct_len = setting_default(SET_HOST_STRUCT_LEN);
    int search_type = setting_default(SET_SEARCH_TYPE);
    int exact_first = setting_default(SET_EXACT_FIRST);
    int max_hits = setting_default(SET_MAX_HITS);
    int max_hits_pm = setting_default(SET_MAX_HITS_PM);
    int max_match = setting_default(SET_MAX_MATCH);
    int non_privp = setting_default(SET_NON_PRIVP);
    int num_privp = setting_default(SET_NUM_PRIVP);
    std::string user_id = SETTING_KEYS[SET_USER_ID].text_default;
    int x_pos = setting_default(SET_X_POS);
    int y_pos = setting_default(SET_Y_POS);
    int x_size = setting_default(SET_X_SIZE);
    int y_size = setting_default(SET_Y_SIZE);
};

constexpr const char* FTP_PASSWORD_DIALOG_DEFAULT = "guestid@";
constexpr const char* FTP_PASSWORD_RETRIEVE_DEFAULT = "guestid";

// The FTP launcher's "Command" when the file has none: a terminal window
// running curl, which fetches the file by FTP into the FTP directory under
// its own name, reading the user name and password from a private file
// (%n). This is the form for a machine with xterm; ftp_default_command
// picks the one that fits this machine.
constexpr const char* FTP_CURL_ARGUMENTS = "--globoff --netrc-file %n --remote-name ftp://%h:%P%d/%f";
constexpr const char* FTP_DEFAULT_COMMAND = "xterm -e curl --globoff --netrc-file %n --remote-name ftp://%h:%P%d/%f";

struct FtpSettings {
    std::string command = FTP_DEFAULT_COMMAND;
    std::string user_name = SETTING_KEYS[SET_FTP_USER_NAME].text_default;
    std::string password;
    std::string directory = SETTING_KEYS[SET_FTP_DIRECTORY].text_default;
    // "PasswordHosts": the hosts the built-in download sends the user name
    // and password to, separated by blanks or commas; every other host is
    // asked as anonymous.
    std::string password_hosts;
};

// The host names of a "PasswordHosts" value.
std::vector<std::string> settings_host_list(const std::string& value);

// The server list the desktop program offers: the "Archies" entries, or
// FIRST_RUN_SERVERS while the file has no "Archies" section; and the server
// chosen at start: "Archie", or on such a first start the first of those.
std::vector<std::string> settings_offered_servers(const Settings& s);
std::string settings_offered_default(const Settings& s);

// "./vestigor.ini" when it can be read, else vestigor.ini in the user's
// configuration directory ($XDG_CONFIG_HOME, default ~/.config), which is
// also where a first write creates it. Only a regular file of text counts:
// each file that is there but is not one (a directory, a FIFO, a binary or
// unreadable file) is named with the reason in skipped, when given, as
// "PATH: REASON".
std::string LocateSettingsFile(std::vector<std::string>* skipped = nullptr);

// The values of section "Archies" in key order, empty values skipped and
// duplicates (compared without case) listed once.
std::vector<std::string> settings_server_list(const std::string& path);

Settings settings_load(const std::string& path);

// One entry of section "Archies": its key and its value (cut as the form
// reads it).
struct ServerEntry {
    std::string key;
    std::string value;
};
// The entries of "Archies" in file order, empty values skipped. On a first
// start (no such section) the first-run servers, under the keys that
// settings_add_server and the others would give them.
std::vector<ServerEntry> settings_server_entries(const std::string& path);
// The changes below write the file at once. On a first start they first
// write the first-run servers, so that the list keeps what it showed.
// Adds value under a new key ("Server1", "Server2", ...); the key, or empty
// when the file could not be written.
std::string settings_add_server(const std::string& path, const std::string& value);
// Gives key a new value.
bool settings_set_server(const std::string& path, const std::string& key, const std::string& value);
// Takes key out of the list.
bool settings_remove_server(const std::string& path, const std::string& key);
// Whether the offered server list holds entry (case ignored).
bool settings_server_known(const std::string& path, const std::string& entry);

// The sizes of the three result lists, side by side ("ListSizes", three
// widths in pixels separated by commas); empty when not stored or unusable.
std::vector<int> settings_list_sizes(const std::string& path);
bool settings_save_list_sizes(const std::string& path, const std::vector<int>& sizes);

// An integer setting whose number lies outside its range.
struct SettingsProblem {
    std::string key;    // as in SETTING_KEYS
    std::string value;  // as written in the file
    long long lowest = 0;
    long long highest = 0;
};

// The settings of section "Default" whose numbers lie outside their ranges
// (a value without a number reads as the default and is no problem here).
std::vector<SettingsProblem> settings_out_of_range(const std::string& path);
// "KEY=VALUE in PATH is out of range: it must be from LOWEST to HIGHEST".
std::string settings_problem_text(const SettingsProblem& problem, const std::string& path);
FtpSettings ftp_settings_load(const std::string& path, const char* password_default);
// One key of section "FTP" ("Command", "FtpUserName", "FtpPassword",
// "FtpDirectory"), at most 99 characters, or its default (for
// "FtpPassword": password_default).
std::string ftp_setting_load(const std::string& path, const char* key, const char* password_default);

// The results say whether every key was written; *error (when not null)
// gets the error number of the first write that failed.
bool settings_save_preferences(const std::string& path, const Settings& s, int* error = nullptr);
bool settings_save_ftp(const std::string& path, const FtpSettings& f);
bool settings_write_int(const std::string& path, const char* section, const char* key, int value);
// Several keys of one section in one write of the file.
bool settings_write_strings(const std::string& path, const char* section,
                            const std::vector<std::pair<std::string, std::string>>& entries);

// Why a file name that a server chose may not be saved without the user
// naming it: the settings file's name (compared without case), which the
// next run could read, or a hidden name (a leading '.'); nullptr when it
// may.
const char* settings_unasked_name_problem(const std::string& name);

// The warning for a settings file that holds a "FtpPassword" and that others
// may read (group or other permissions), naming the file; empty when there
// is nothing to warn about. The next write makes the file private.
std::string settings_password_exposure(const std::string& path);

// The built-in download (section "FTP" as well).

struct DownloadSettings {
    int use_download = setting_default(SET_DOWNLOAD);  // 1 Retrieve downloads the file, 0 it starts the FTP program
    std::string folder;  // empty means the desktop's download folder
    int active = setting_default(SET_ACTIVE_MODE);                 // 1 active FTP, 0 passive
    int connect_timeout_s = setting_default(SET_CONNECT_TIMEOUT);  // seconds
    int stall_timeout_s = setting_default(SET_STALL_TIMEOUT);      // seconds
    int max_size_mib = setting_default(SET_MAX_DOWNLOAD_MIB);      // larger files are refused
    int deadline_s = setting_default(SET_DOWNLOAD_DEADLINE);       // seconds for a whole download; 0: none
};

DownloadSettings download_settings_load(const std::string& path);
bool settings_save_download(const std::string& path, const DownloadSettings& d);
