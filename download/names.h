// Names that come from a server (a file name in a search result, the last
// part of a remote path) before they name anything on this machine, and the
// HOST:PATH notation of a file on an FTP host.
#pragma once

#include <string>

#include "client/host_port.h"

// Results of the checks; 0 is success.
constexpr int NAME_OK = 0;
constexpr int NAME_EMPTY = 1;        // nothing left once directory parts are gone
constexpr int NAME_DOT = 2;          // "." or ".."
constexpr int NAME_CONTROL = 3;      // holds a control character (a line end, tab, DEL...)
constexpr int NAME_DASH = 4;         // starts with '-', would read as an option
constexpr int NAME_TOO_LONG = 5;     // longer than a file name may be
constexpr int NAME_NOT_ABSOLUTE = 6; // a remote path that does not start with '/'
constexpr int NAME_BAD_HOST = 7;     // a host that is empty or holds characters no host name has
constexpr int NAME_BAD_PORT = 8;     // a port outside 1 to 65535
constexpr int NAME_NOT_PLAIN = 9;    // a local name that holds a '/'
constexpr int NAME_HIDDEN = 10;      // starts with '.': a hidden file (.profile, .bash_login)
constexpr int NAME_SETTINGS = 11;    // the settings file's name, which the next run would read

// Longest local file name, in octets.
constexpr size_t LOCAL_NAME_MAX = 255;
// Longest remote path and host name taken.
constexpr size_t REMOTE_PATH_MAX = 4096;

constexpr int FTP_DEFAULT_PORT = 21;

// The local file name for a name or path given by a server: the part after
// the last '/', which must not be empty, "." or "..", hold a control
// character (below 0x20, or 0x7f), start with '-' or be longer than
// LOCAL_NAME_MAX. On success *out holds the name; the result is NAME_OK or
// the reason of the refusal. A control character is one of C0, DEL or C1
// (in one octet or in UTF-8).
int safe_local_name(const std::string& server_name, std::string* out);

// A name a server chose may be saved without the user naming it: not the
// settings file's name (compared without case) and not hidden (a leading
// '.'). NAME_OK, NAME_SETTINGS or NAME_HIDDEN.
int check_unasked_name(const std::string& name);

// A remote path is absolute and holds no control character (a line end
// would end the FTP command that carries it).
int check_remote_path(const std::string& path);

// "HOST:PATH", where HOST may end in "(PORT)" (the transport's notation) and
// PATH is absolute. Fills host, port (21 when none) and path.
int parse_ftp_target(const std::string& where, std::string* host, int* port, std::string* path);

// A host name or dotted address as a server may carry it in a result:
// "name" or "name(port)".
int split_host_port(const std::string& text, std::string* host, int* port);

// Why a name was refused, for a message ("starts with '-'" and the like).
const char* name_check_text(int code);
