/*
 * Builds and runs Archie queries through the directory-listing call p_get_dir. archie_query turns
 * the search type into a path: a MATCH path carrying the limits, the host directory, or for
 * AQ_LIST_LINK a link the caller supplies. The restrictions are attached as server-side filters. A
 * query whose state is AQ_PENDING is continued by calling archie_query again; the host names it
 * needs are either resolved here through archie_resolver or handed back as AQ_RESOLVE for
 * archie_query_host_resolved. On success the links become results, with replicas flattened in;
 * archie_query_reset frees all that the query holds.
 */
#include "archie/archie.h"

#include <cstring>
#include <string>

#include "prospero/status.h"
#include "text/counted.h"
#include "text/list.h"
#include "text/qformat.h"
#include "transport/net.h"

// The resolver for the blocking lookups in archie_query; it is a variable, so another one can be
// set in its place.
ArchieResolver archie_resolver = net_resolve;

namespace {

constexpr const char* kHostDirectory = "ARCHIE/HOST";
// The length of kHostDirectory, so the prefix test also matches any hsoname that continues past
// ARCHIE/HOST.
constexpr size_t kHostDirectoryLength = 11;

bool is_match_type(char t) { return static_cast<unsigned char>(t) >= AQ_FIRST_MATCH_TYPE; }

std::string match_path(const ARCHIE_QUERY* q) {
    const char* format = "ARCHIE/MATCH(%d,%d,%d,%d,%c)/%s";
    const char* s = q->search_string != nullptr ? q->search_string : "";
    // Measured first with no buffer; the count includes the terminator, which the last resize
    // drops.
    const int32_t need = qformat(nullptr, 0, format, q->max_hits, q->max_match, q->max_hits_pm, q->offset,
                                 q->search_type, s);
    std::string path(static_cast<size_t>(need), '\0');
    qformat(path.data(), need, format, q->max_hits, q->max_match, q->max_hits_pm, q->offset, q->search_type, s);
    path.resize(static_cast<size_t>(need - 1));
    return path;
}

const char* component_pattern(const ARCHIE_QUERY* q) {
    return q->search_type == AQ_LIST_HOSTS ? q->search_string : nullptr;
}

void copy_motd(ARCHIE_QUERY* q) {
    if (p_motd != nullptr) q->motd = stcopy_into(p_motd, q->motd);
}

bool is_host_directory(const VLINK* vl) {
    return vl->target != nullptr && std::strcmp(vl->target, "DIRECTORY") == 0 && vl->hsoname != nullptr &&
           std::strncmp(vl->hsoname, kHostDirectory, kHostDirectoryLength) == 0;
}

}  // namespace

// Each link's replicas are moved to directly after it, ahead of its old successor and in their own
// order: A(a1,a2) then B becomes A, a1, a2, B. The moved replicas are not visited again.
void archie_flatten_replicas(VLINK*& results) {
    for (VLINK* vl = results; vl != nullptr;) {
        VLINK* successor = vl->next;
        VLINK* replicas = vl->replicas;
        vl->replicas = nullptr;
        for (VLINK* r = replicas; r != nullptr;) {
            VLINK* next = r->next;
            list_insert_before(results, successor, r);
            r = next;
        }
        vl = successor;
    }
}


int16_t archie_query(ARCHIE_QUERY* q, uint16_t flags) {
    p_clear_errors();
    if (q->state == AQ_PENDING) {
        // A pending query is continued: a call without AQ_NONBLOCKING makes the rest of it
        // blocking, but a call cannot make it nonblocking.
        if (!(flags & AQ_NONBLOCKING)) q->flags &= static_cast<uint16_t>(~AQ_NONBLOCKING);
    } else {
        q->state = AQ_PENDING;
        q->flags = flags;
        q->dir = VDIR{};
        const char type = q->search_type;
        std::string path;
        if (is_match_type(type)) {
            path = match_path(q);
        } else if (type == AQ_LIST_HOSTS) {
            path = kHostDirectory;
        } else if (type != AQ_HEADER_ONLY && type != AQ_LIST_LINK) {
            // No path exists for these types: refuse rather than ask for nothing.
            qformat(p_error_text, P_ERROR_TEXT_SIZE, "No search type selected (type %d)", type);
            p_error_code = PFAILURE;
            return q->state = PFAILURE;
        }
        if (type == AQ_LIST_LINK) {
            if (q->dir_link == nullptr) {
                p_error_code = ARDP_BAD_REQ;
                return q->state = ARDP_BAD_REQ;
            }
            q->query_link = q->dir_link;
        } else if (q->host == nullptr) {
            p_error_code = ARDP_BAD_HOSTNAME;
            return q->state = ARDP_BAD_HOSTNAME;
        } else {
            q->query_link = vl_alloc();
            q->query_link->host = stcopy(q->host);
            q->query_link->hsoname = stcopy(path.c_str());
            q->query_link->filters = fl_copy(q->restrictions, true);
        }
    }
    uint32_t dflags = (q->flags & AQ_MOTD) ? 0xE0 : 0x60;
    if (q->search_type == AQ_HEADER_ONLY) dflags |= LIST_NO_LIST;
    if (q->flags & AQ_NONBLOCKING) dflags |= LIST_ASYNC;

    int16_t r = p_get_dir(q->query_link, component_pattern(q), &q->dir, dflags, nullptr);
    // A host to resolve first: handed back when the caller asked for that,
    // else resolved here (blocking) and the query goes on.
    for (int lookups = 0; r == GETDIR_RESOLVE && lookups <= FORWARDS_ALLOWED + UNION_EXPANSIONS_ALLOWED; ++lookups) {
        if (q->flags & AQ_RESOLVE_ASYNC) return AQ_RESOLVE;
        const char* name = p_get_dir_host_to_resolve(&q->dir);
        HOST_ENTRY entry;
        const int error = name != nullptr ? archie_resolver(name, &entry) : NET_HOST_NOT_FOUND;
        archie_query_host_resolved(q, error == 0 ? &entry : nullptr, error);
        r = p_get_dir(q->query_link, component_pattern(q), &q->dir, dflags, nullptr);
    }
    if (r == GETDIR_RESOLVE) {  // more lookups than a query can need: give up on it
        p_get_dir_release(&q->dir);
        q->dir.status = ARDP_BAD_HOSTNAME;
        p_error_code = r = ARDP_BAD_HOSTNAME;
    }
    // Still waiting on the reply: the socket, queue place and times are copied for the caller, and
    // the query link is kept for the next call.
    if (r == GETDIR_PENDING) {
        q->socket = ardp_socket;
        if (q->dir.pending != nullptr && q->dir.pending->request != nullptr) {
            const RREQ* req = q->dir.pending->request;
            q->queue_pos = req->queue_pos;
            q->expected_time = req->expected_time;
            q->deadline = req->deadline;
        }
        if (q->motd == nullptr) copy_motd(q);
        return AQ_PENDING;
    }
    // An AQ_LIST_LINK query borrows dir_link, which reset frees, so only a link made here is
    // freed.
    if (q->search_type != AQ_LIST_LINK) {
        vl_free(q->query_link);
        q->query_link = nullptr;
    }
    copy_motd(q);
    if (r != PSUCCESS) return q->state = r;
    q->results = q->dir.links;
    // The links move to results, so that reset frees them only once.
    q->dir.links = nullptr;
    archie_flatten_replicas(q->results);
    p_error_code = 0;
    q->state = AQ_DONE;
    return PSUCCESS;
}

const char* archie_query_host_to_resolve(const ARCHIE_QUERY* q) {
    return q->state == AQ_PENDING ? p_get_dir_host_to_resolve(&q->dir) : nullptr;
}

void archie_query_host_resolved(ARCHIE_QUERY* q, const HOST_ENTRY* entry, int error) {
    const char* name = archie_query_host_to_resolve(q);
    if (name == nullptr) return;
    if (entry != nullptr && error == 0 && entry->addr_count > 0) ardp_host_add(name, entry);
    else ardp_host_failed(name, error != 0 ? error : NET_HOST_NOT_FOUND);
}

int16_t archie_restrict(ARCHIE_QUERY* q, const char* name, const char* value, char separator) {
    std::string work = value != nullptr ? value : "";
    // With a separator, the value is cut to AQ_RESTRICT_VALUE_MAX before it is split; with none,
    // it is added whole as one argument.
    if (separator != 0 && work.size() > AQ_RESTRICT_VALUE_MAX) work.resize(AQ_RESTRICT_VALUE_MAX);
    FILTER* fl = q->restrictions;
    while (fl != nullptr && !(fl->name != nullptr && std::strcmp(fl->name, name) == 0)) fl = fl->next;
    if (fl == nullptr) {
        fl = fl_alloc();
        fl->name = stcopy(name);
        fl->type = FIL_DIRECTORY;
        fl->execution_location = FIL_SERVER;
        fl->pre_or_post = FIL_PRE;
        list_append(q->restrictions, fl);
    }
    if (separator == 0) {
        fl->args = tk_append(work.c_str(), fl->args);
        return 0;
    }
    size_t from = 0;
    // "a,b,,c" with ',' gives a, b, an empty argument and c; an empty value still adds one empty
    // argument.
    for (size_t at = work.find(separator); at != std::string::npos; at = work.find(separator, from)) {
        fl->args = tk_append(work.substr(from, at - from).c_str(), fl->args);
        from = at + 1;
    }
    fl->args = tk_append(work.substr(from).c_str(), fl->args);
    return 0;
}

char* archie_link_host(const VLINK* vl, char* buffer, int size) {
    if (size < 1) return buffer;
    std::string host;
    if (is_host_directory(vl)) {
        // 12 skips ARCHIE/HOST and the character after it; the host runs up to the next slash, so
        // ARCHIE/HOST/h/pub gives h.
        const std::string rest = std::strlen(vl->hsoname) > 12 ? vl->hsoname + 12 : "";
        host = rest.substr(0, rest.find('/'));
    } else if (vl->host != nullptr) {
        host = vl->host;
    }
    qformat(buffer, size, "%s", host.c_str());
    return buffer;
}

const char* archie_link_path(const VLINK* vl) {
    if (is_host_directory(vl)) {
        // The path starts at the slash after the host, so ARCHIE/HOST/h/pub gives /pub; a host
        // with no slash after it gives the empty string.
        if (std::strlen(vl->hsoname) <= 12) return "";
        const char* slash = std::strchr(vl->hsoname + 12, '/');
        return slash != nullptr ? slash : "";
    }
    return vl->hsoname != nullptr ? vl->hsoname : "";
}

void archie_query_reset(ARCHIE_QUERY* q) {
    fl_free_list(q->restrictions);
    // A query link that is dir_link itself is freed only once, through dir_link's list.
    if (q->query_link != q->dir_link) vl_free(q->query_link);
    vl_free_list(q->dir_link);
    vl_free_list(q->results);
    st_release(q->motd);
    access_free_list(q->dir.access);
    file_info_free_list(q->dir.file_info);
    vl_free_list(q->dir.links);
    vl_free_list(q->dir.ulinks);
    at_free_list(q->dir.attributes);
    p_get_dir_release(&q->dir);
    *q = ARCHIE_QUERY{};
}
