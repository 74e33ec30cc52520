/*
 * Builds checked result records from list texts or from result links, and writes their host and
 * path back as text.
 */
#include "client/result_entry.h"

#include "client/links.h"

std::string ResultEntry::path() const { return join_path(directory, name); }

std::string ResultEntry::host_text() const { return host_port_text(HostPort{host, port}); }

int result_entry_from_texts(const std::string& host, const std::string& directory, const std::string& name,
                            ResultEntry* out) {
    HostPort hp;
    // A text that does not parse is reported as a bad port. out is written only on success, since
    // the record is built in a local first.
    if (!parse_host_port(host, &hp)) return ENTRY_BAD_PORT;
    if (!host_name_ok(hp.host)) return ENTRY_BAD_HOST;
    ResultEntry e;
    e.host = hp.host;
    e.port = hp.port;
    e.directory = directory.empty() ? "/" : directory;
    e.name = name;
    *out = std::move(e);
    return ENTRY_OK;
}

int result_entry_of_link(const VLINK* link, const std::string& server, ResultEntry* out) {
    const LinkParts parts = tree_link_parts(link);
    ResultEntry e;
    if (const int r = result_entry_from_texts(parts.host, parts.directory, parts.name, &e); r != ENTRY_OK) return r;
    e.server = server;
    e.is_directory = IsDirectoryLink(link);
    *out = std::move(e);
    return ENTRY_OK;
}
