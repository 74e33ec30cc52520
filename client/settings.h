// The settings file vestigor.ini: where it is, every key with its default,
// the loading at start and the two save routines.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

// The desktop program's server list while the settings file has no
// "Archies" section (the first start): our own server on loopback and the
// public Archie server known to be running. The first is chosen when no
// "Archie" value says otherwise.
constexpr const char* FIRST_RUN_SERVERS[] = {"localhost(1525)", "archie.serialport.org"};

struct Settings {
    std::vector<std::string> servers;
    bool servers_configured = false;  // the file has an "Archies" section, even an empty one
    std::string server;  // the "Archie" value, empty when none
    int host_struct_len = 1024;
    int search_type = SEARCH_SUBSTRING;
    int exact_first = 0;
    int max_hits = 20;
    int max_hits_pm = 20;
    int max_match = 20;
    int non_privp = 2050;
    int num_privp = 20;
    std::string user_id = "nobody";
    int x_pos = 34;
    int y_pos = 25;
    int x_size = 580;
    int y_size = 476;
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
    std::string user_name = "anonymous";
    std::string password;
    std::string directory = ".";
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

// The values of the integer settings that the protocol and the platform can
// carry: the search types, the limits of the match path (signed 16-bit, not
// negative), a UDP port, and the port range of 16-bit arithmetic.
struct SettingsRange {
    const char* key;
    long long lowest;
    long long highest;
};
constexpr SettingsRange SETTINGS_RANGES[] = {
    {"SearchType", SEARCH_SUBSTRING, SEARCH_REGEX},
    {"MaxHits", 0, 32767},
    {"MaxHitsPM", 0, 32767},
    {"MaxMatch", 0, 32767},
    {"NonPrivp", 0, 65535},
    {"NumPrivp", -32768, 32767},
};

// The range of an integer setting of SETTINGS_RANGES (key compared exactly).
const SettingsRange& settings_range(const char* key);

// An integer setting whose number lies outside its range.
struct SettingsProblem {
    std::string key;    // as in SETTINGS_RANGES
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
constexpr size_t SETTINGS_FOLDER_MAX = 1024;  // "DownloadFolder"

struct DownloadSettings {
    int use_download = 1;        // "Download": 1 Retrieve downloads the file, 0 it starts the FTP program
    std::string folder;          // "DownloadFolder": empty means the desktop's download folder
    int active = 0;              // "ActiveMode": 1 active FTP, 0 passive
    int connect_timeout_s = 30;  // "ConnectTimeout", seconds
    int stall_timeout_s = 60;    // "StallTimeout", seconds
    int max_size_mib = 4096;     // "MaxDownloadMiB": larger files are refused
    int deadline_s = 0;          // "DownloadDeadline", seconds for a whole download; 0: none
};

DownloadSettings download_settings_load(const std::string& path);
bool settings_save_download(const std::string& path, const DownloadSettings& d);
