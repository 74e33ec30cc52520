/*
 * Turns names and paths that come from a server into checked local names, remote paths and
 * host/port pairs. Each check returns NAME_OK or the first reason it refuses. parse_ftp_target
 * splits its text at the first colon and hands each side to split_host_port and check_remote_path.
 * name_check_text turns any result code into the words of a message.
 */
#include "download/names.h"

#include "client/host_port.h"
#include "client/settings.h"
#include "text/terminal.h"

namespace {

bool has_control(const std::string& s) { return terminal_control_in(s); }

}  // namespace

// The checks run in order on the part after the last '/', and the first one that fails decides the
// result: "dir/" leaves "" and gives NAME_EMPTY. *out is written only on success.
int safe_local_name(const std::string& server_name, std::string* out) {
    const size_t slash = server_name.rfind('/');
    const std::string name = slash == std::string::npos ? server_name : server_name.substr(slash + 1);
    if (name.empty()) return NAME_EMPTY;
    if (name == "." || name == "..") return NAME_DOT;
    if (has_control(name)) return NAME_CONTROL;
    if (name[0] == '-') return NAME_DASH;
    // size() counts octets, not characters, so a 200-letter UTF-8 name of two-octet letters (400
    // octets) is refused.
    if (name.size() > LOCAL_NAME_MAX) return NAME_TOO_LONG;
    *out = name;
    return NAME_OK;
}

int check_unasked_name(const std::string& name) {
    // A null problem text means the name is acceptable. Otherwise a leading '.' is reported as
    // NAME_HIDDEN ahead of NAME_SETTINGS.
    if (settings_unasked_name_problem(name) == nullptr) return NAME_OK;
    return !name.empty() && name[0] == '.' ? NAME_HIDDEN : NAME_SETTINGS;
}

int check_remote_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return NAME_NOT_ABSOLUTE;
    if (path.size() > REMOTE_PATH_MAX) return NAME_TOO_LONG;
    if (has_control(path)) return NAME_CONTROL;
    return NAME_OK;
}

int split_host_port(const std::string& text, std::string* host, int* port) {
    HostPort hp;
    // Any text that parse_host_port rejects is reported as a bad port, whatever part of it failed.
    if (!parse_host_port(text, &hp)) return NAME_BAD_PORT;
    const std::string& name = hp.host;
    const int number = hp.port != HOST_PORT_NONE ? hp.port : FTP_DEFAULT_PORT;
    if (!host_name_ok(name)) return NAME_BAD_HOST;
    *host = name;
    *port = number;
    return NAME_OK;
}

int parse_ftp_target(const std::string& where, std::string* host, int* port, std::string* path) {
    const size_t colon = where.find(':');
    // Without a colon there is no path part, so the text is refused as not absolute: "host:pub"
    // also fails, while "host:/pub/a" gives host "host" and path "/pub/a".
    if (colon == std::string::npos) return NAME_NOT_ABSOLUTE;
    if (const int r = split_host_port(where.substr(0, colon), host, port); r != NAME_OK) return r;
    const std::string p = where.substr(colon + 1);
    if (const int r = check_remote_path(p); r != NAME_OK) return r;
    *path = p;
    return NAME_OK;
}

const char* name_check_text(int code) {
    switch (code) {
        case NAME_OK: return "is fine";
        case NAME_EMPTY: return "is empty";
        case NAME_DOT: return "is \".\" or \"..\"";
        case NAME_CONTROL: return "holds a control character";
        case NAME_DASH: return "starts with '-'";
        case NAME_TOO_LONG: return "is too long";
        case NAME_NOT_ABSOLUTE: return "is not an absolute path";
        case NAME_BAD_HOST: return "is not a host name";
        case NAME_BAD_PORT: return "has a port outside 1 to 65535";
        case NAME_NOT_PLAIN: return "holds a '/'";
        case NAME_HIDDEN: return "starts with '.' (a hidden file)";
        case NAME_SETTINGS: return "is the settings file's name";
        default: return "is not usable";
    }
}
