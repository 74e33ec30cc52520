/*
 * Splits a result link into host, directory, entry name, kind and path, under the tree's reading
 * and the listing's. The view functions do the tree's work on the link's own strings, the string
 * versions copy them, and tree_link_parts and PathOfLink join them through join_path.
 * listing_link_parts reads through archie_link_host, archie_link_path and link_attribute instead.
 * SameHost, HostKey and AppendLower fold ASCII letters only.
 */
#include "client/links.h"

#include "archie/archie.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kArchieHostPrefix = "ARCHIE/HOST/";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// For a name ARCHIE/HOST/<host>/<path> with a non-empty host: the host and
// the path (which starts with '/'). False for any other name.
bool split_archie_host(std::string_view name, std::string_view* host, std::string_view* path) {
    if (name.substr(0, kArchieHostPrefix.size()) != kArchieHostPrefix) return false;
    const std::string_view rest = name.substr(kArchieHostPrefix.size());
    // For ARCHIE/HOST/ftp.x/pub/a, rest is "ftp.x/pub/a" and the slash at 5 splits it into host
    // "ftp.x" and path "/pub/a".
    const size_t slash = rest.find('/');
    // No '/' at all, or a '/' right after the prefix (an empty host), rejects the name.
    if (slash == std::string_view::npos || slash == 0) return false;
    *host = rest.substr(0, slash);
    *path = rest.substr(slash);
    return true;
}

// A null string reads as an empty view, so the prefix tests and rfind calls need no null checks of
// their own.
std::string_view text_of(const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); }

}  // namespace

std::string_view HostViewOfLink(const VLINK* link) {
    if (link == nullptr) return {};
    // The name is looked at before the target: only a name of that shape
    // makes the target matter, and a loop over many links has usually read
    // the name already, the target not.
    std::string_view host, path;
    if (split_archie_host(text_of(link->hsoname), &host, &path) && IsDirectoryLink(link)) return host;
    return text_of(link->host);
}

std::string_view DirectoryViewOfLink(const VLINK* link) {
    constexpr std::string_view kTop = "/";
    if (link == nullptr) return kTop;
    std::string_view name = text_of(link->hsoname);
    std::string_view host, path;
    if (split_archie_host(name, &host, &path)) name = path;
    else if (name.substr(0, kArchieHostPrefix.size()) == kArchieHostPrefix) return kTop;
    const size_t last = name.rfind('/');
    // A name with no '/' or only a leading one is at the top: "/pub/x" yields "/pub" and "/x"
    // yields "/".
    if (last == std::string_view::npos || last == 0) return kTop;
    return name.substr(0, last);
}

std::string_view EntryNameViewOfLink(const VLINK* link) {
    if (link == nullptr) return {};
    const std::string_view name = text_of(link->hsoname);
    const size_t last = name.rfind('/');
    // For "/pub/x.tar" the last '/' is at 4, giving "x.tar"; a name ending in '/' gives an empty
    // entry name.
    return last == std::string_view::npos ? name : name.substr(last + 1);
}

std::string HostOfLink(const VLINK* link) { return std::string(HostViewOfLink(link)); }

std::string DirectoryOfLink(const VLINK* link) { return std::string(DirectoryViewOfLink(link)); }

std::string EntryNameOfLink(const VLINK* link) { return std::string(EntryNameViewOfLink(link)); }

bool IsDirectoryLink(const VLINK* link) {
    return link != nullptr && link->target != nullptr && std::strcmp(link->target, "DIRECTORY") == 0;
}

std::string join_path(const std::string& directory, const std::string& name) {
    if (name.empty()) return directory;
    // Testing for "/" keeps the slash single: ("/", "x") gives "/x" and ("/pub", "x") gives
    // "/pub/x".
    return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string PathOfLink(const VLINK* link) { return join_path(DirectoryOfLink(link), EntryNameOfLink(link)); }

bool SameHost(const std::string& a, const std::string& b) {
    // Folding keeps the length, so texts of different lengths can never match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

void AppendLower(std::string& out, std::string_view text) {
    for (const char c : text) out += lower(c);
}

std::string HostKey(const std::string& host) {
    std::string key;
    key.reserve(host.size());
    AppendLower(key, host);
    return key;
}

LinkParts tree_link_parts(const VLINK* link) {
    LinkParts p;
    p.host = HostOfLink(link);
    p.directory = DirectoryOfLink(link);
    p.name = EntryNameOfLink(link);
    p.kind = IsDirectoryLink(link) ? "DIRECTORY" : "FILE";
    p.path = join_path(p.directory, p.name);
    return p;
}

const char* link_attribute(const VLINK* link, const char* name) {
    const char* value = nullptr;
    for (const ATTRIB* at = link->attributes; at != nullptr; at = at->next) {
        // Every match overwrites value, so the last attribute of the name wins; one that is not a
        // sequence, or has no first token, gives "".
        if (at->name == nullptr || std::strcmp(at->name, name) != 0) continue;
        value = (at->avtype == ATR_SEQUENCE && at->value.sequence != nullptr && at->value.sequence->token != nullptr)
                    ? at->value.sequence->token
                    : "";
    }
    return value;
}

LinkParts listing_link_parts(const VLINK* link) {
    constexpr int kHostBuffer = 100;
    LinkParts p;
    char host_buffer[kHostBuffer];
    p.host = archie_link_host(link, host_buffer, kHostBuffer);
    p.path = archie_link_path(link);
    p.name = link->name != nullptr ? link->name : "";
    const size_t cut = p.name.size() + 1;
    // The path is cut by the name's length plus one without comparing: path "/pub/x.tar" with name
    // "x.tar" loses 6 octets and gives "/pub", while a top-level "/x.tar" is no longer than the
    // cut and gives the empty directory.
    p.directory = p.path.size() > cut ? p.path.substr(0, p.path.size() - cut) : "";
    const char* target = link->target != nullptr ? link->target : "";
    // modes is nullptr without the attribute and "" for one without a string; both give "FILE"
    // unless the target names a directory.
    const char* modes = link_attribute(link, "UNIX-MODES");
    // A symbolic link (its mode begins with 'l') is told apart from a file.
    p.kind = std::strstr(target, "DIRECTORY") != nullptr       ? "DIRECTORY"
             : modes != nullptr && modes[0] == 'l' ? "LINK"
                                                     : "FILE";
    return p;
}
