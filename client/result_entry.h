// One entry of a search result as the programs hand it on (to a download,
// the FTP launcher, an expansion): where it is and what it is, its host
// checked once when the record is made.
#pragma once

#include <string>

#include "client/host_port.h"
#include "prospero/records.h"

struct ResultEntry {
    std::string server;              // the Archie server that reported it; empty when not known
    std::string host;                // a host name or dotted address, checked, without port
    int port = HOST_PORT_NONE;       // the entry's own port ("host(port)"), none when it has none
    std::string directory = "/";     // "/" for the top
    std::string name;                // empty for a directory itself
    bool is_directory = false;

    // The directory joined with the name.
    std::string path() const;
    // The host as the lists write it: "host" or "host(port)".
    std::string host_text() const;
};

// Results of making a record.
constexpr int ENTRY_OK = 0;
constexpr int ENTRY_BAD_HOST = 1;  // not a host name
constexpr int ENTRY_BAD_PORT = 2;  // a "(port)" outside 1 to 65535

// The entry that the lists' texts name: host "name" or "name(port)", the
// directory ("/" for the top) and the file name in it.
int result_entry_from_texts(const std::string& host, const std::string& directory, const std::string& name,
                            ResultEntry* out);

// The entry a result link names, in the result tree's reading, reported by
// server.
int result_entry_of_link(const VLINK* link, const std::string& server, ResultEntry* out);
