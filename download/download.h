// One file fetched from an FTP host into a local folder, on a thread of its
// own: start it, read its progress whenever convenient, cancel it, and
// collect its result when it is done.
//
// The file is written to a temporary file in the target folder and renamed
// to its final name only when every byte has arrived; a failed or cancelled
// download removes the temporary file. An existing file is replaced only
// when the request says so (the caller asks the user first).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Results; 0 is success.
constexpr int DL_OK = 0;
constexpr int DL_BAD_NAME = 1;        // the local name or the remote path was refused
constexpr int DL_EXISTS = 2;          // the target file exists and overwrite was not allowed
constexpr int DL_FOLDER = 3;          // the target folder cannot be made or written
constexpr int DL_CONNECT_TIMEOUT = 4; // no answer from the host in time
constexpr int DL_STALLED = 5;         // the transfer stopped moving
constexpr int DL_SERVER = 6;          // the server refused (its text is in the message)
constexpr int DL_NETWORK = 7;         // any other failure of the connection
constexpr int DL_CANCELLED = 8;
constexpr int DL_WRITE = 9;           // writing the local file failed
constexpr int DL_TOO_LARGE = 10;      // more than the size announced, or than the largest size allowed
constexpr int DL_NO_SPACE = 11;       // the target's file system has no room for the file

constexpr int DL_DEFAULT_CONNECT_TIMEOUT_S = 30;
constexpr int DL_DEFAULT_STALL_TIMEOUT_S = 60;
constexpr int DL_TIMEOUT_MAX_S = 3600;
// The largest file taken unless the request says otherwise: 4 GiB.
constexpr int64_t DL_DEFAULT_MAX_SIZE = int64_t{4} << 30;
// Slower than this, averaged over the stall time-out, a transfer is a
// trickle and is stopped as stalled.
constexpr int64_t DL_MIN_RATE = 1;  // octets a second
// What a host not listed for the configured password gets instead.
constexpr const char* DL_ANONYMOUS_USER = "anonymous";
constexpr const char* DL_ANONYMOUS_PASSWORD = "guest@";

struct DOWNLOAD_REQUEST {
    std::string host;  // name or dotted address, without port
    int port = 21;
    std::string path;  // absolute remote path of the file
    std::string user = "anonymous";
    std::string password;  // never logged nor shown; messages carry "****" instead
    std::string folder;    // local folder, made when missing
    std::string local_name;  // empty: the last part of path, made safe
    bool overwrite = false;  // replace an existing file of that name
    bool active = false;     // active mode (the server connects back) instead of passive
    int connect_timeout_s = DL_DEFAULT_CONNECT_TIMEOUT_S;
    int stall_timeout_s = DL_DEFAULT_STALL_TIMEOUT_S;
    int deadline_s = 0;  // the whole transfer's longest time; 0: none
    int64_t max_size = DL_DEFAULT_MAX_SIZE;  // larger files are refused, and their transfer stopped
    // With password_hosts_only, user and password go only to the hosts of
    // password_hosts (names compared without case); any other host gets
    // DL_ANONYMOUS_USER and DL_ANONYMOUS_PASSWORD.
    bool password_hosts_only = false;
    std::vector<std::string> password_hosts;
};

struct DOWNLOAD_PROGRESS {
    int64_t received = 0;
    int64_t total = -1;        // -1 while the size is unknown
    double rate = 0;           // octets per second over the last few seconds
    int64_t seconds_left = -1; // -1 while it cannot be told
    bool done = false;
};

struct DOWNLOAD_RESULT {
    int code = DL_OK;
    std::string message;  // for the user; names the host; empty on success
    std::string path;     // the final file (on success) or the one that exists (DL_EXISTS)
    int64_t bytes = 0;
};

struct DOWNLOAD;

// Checks the request without touching the network: the local name (a name
// the server gives may be neither the settings file's nor a hidden one
// starting with '.'; only an explicit local_name may be), the remote path,
// and whether the target exists. DL_OK with *path set to the
// final file, or the refusal with its message.
DOWNLOAD_RESULT download_check(const DOWNLOAD_REQUEST& request);

// The user name and password the request sends to its host.
std::pair<std::string, std::string> download_account(const DOWNLOAD_REQUEST& request);

// Starts the download on its own thread. Temporary files of downloads that
// ended without cleaning up (".vestigor-*.part" older than a day) are
// removed from the folder first. done, when given, is called on
// that thread once the result is ready (the caller passes it on to its own
// thread). The record lives until download_finish.
DOWNLOAD* download_start(const DOWNLOAD_REQUEST& request, std::function<void()> done = {});

// Progress so far; safe from any thread while the download lives.
DOWNLOAD_PROGRESS download_progress(const DOWNLOAD* d);

// Asks the download to stop; it ends with DL_CANCELLED and leaves nothing
// behind, unless it had already finished.
void download_cancel(DOWNLOAD* d);

// Waits for the end, releases the record and gives the result.
DOWNLOAD_RESULT download_finish(DOWNLOAD* d);
