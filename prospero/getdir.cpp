/*
 * Lists a Prospero directory. p_get_dir builds a request with build_request and sends it where
 * where_to_send decides. Each reply line goes to dispatch, and after_reply then decides whether to
 * list a union link (another request) or finish. Between calls the query's state lives in
 * dir->pending, so with LIST_ASYNC a call can return GETDIR_PENDING or GETDIR_RESOLVE and the next
 * call with the same arguments resumes it. filter_copy and filter_cursor are file-wide and shared,
 * which allows only one query at a time.
 */
#include "prospero/getdir.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "prospero/grammar.h"
#include "prospero/request.h"
#include "prospero/status.h"
#include "prospero/vlinsert.h"
#include "text/blocks.h"
#include "text/diag.h"
#include "text/lines.h"
#include "text/list.h"
#include "text/qscan.h"
#include "text/regex.h"
#include "transport/net.h"

// Both hooks stay null until the application sets them; the reading loop tests each before calling
// it.
PumpStep pump_step = nullptr;
ReplyReading reply_reading = nullptr;

namespace {

// Buffer size for each of the four text fields of a FORWARDED line, passed to qsscanf as each
// field's limit.
constexpr int kForwardFieldSize = 416;

// The copy of the directory link's filters and the cursor over it, shared by
// all queries (one runs at a time).
FILTER* filter_copy = nullptr;
// Advanced past the server-side filters while a request is built and past the client-side ones in
// after_reply. Null means no filters are left.
FILTER* filter_cursor = nullptr;

// Links of type 'L' or 'I' go into dir->links through the index; any other type is handled as a
// union link by ul_insert.
bool is_ordinary(const VLINK* vl) { return vl->link_type == 'L' || vl->link_type == 'I'; }

// Null-safe. It matches only directory or hierarchy filters at the given location, so the loops
// that use it stop at the first other filter.
bool directory_filter(const FILTER* f, int16_t location) {
    return f != nullptr && f->execution_location == location && (f->type == FIL_DIRECTORY || f->type == FIL_HIERARCHY);
}

// The state is constructed in memory from block_take, so state_free can hand it back with
// block_delete.
GETDIR_STATE* state_new() {
    void* block = block_take(sizeof(GETDIR_STATE));
    if (block == nullptr) {
        internal_error("p_get_dir", __LINE__, "Out of Memory");
        return nullptr;
    }
    return new (block) GETDIR_STATE{};  // every member empty
}

// ardp_forget comes before rreq_free, so the transport's queues no longer hold the request when it
// is freed.
void release_request(GETDIR_STATE* st) {
    if (st->request == nullptr) return;
    ardp_forget(st->request);
    rreq_free(st->request);
    st->request = nullptr;
}

// components either borrows the caller's string or owns a copy, and the flag records which.
// Passing nullptr releases an owned copy and leaves no pointer.
void set_components(GETDIR_STATE* st, char* owned) {
    if (st->components_owned) st_release(st->components);
    st->components = owned;
    st->components_owned = owned != nullptr;
}

// Frees only what the state owns. dlink belongs to the caller, and current, expanding and
// insert_after point into the directory's lists. Clearing dir->pending makes the next p_get_dir
// start a new query.
void state_free(VDIR* dir) {
    GETDIR_STATE* st = dir->pending;
    if (st == nullptr) return;
    release_request(st);
    set_components(st, nullptr);
    st_release(st->first_host);
    block_delete(st);
    dir->pending = nullptr;
}

void empty_links(VDIR* dir) {
    vl_free_list(dir->links);
    vl_free_list(dir->ulinks);
    dir->links = dir->ulinks = nullptr;
}

// Joins the options with '+' and drops the leading one; with none it gives "''". ATTRIBUTES with
// VERIFY gives "ATTRIBUTES+VERIFY". An expand field of 7 sends EXPAND and 3 sends LEXPAND; other
// values send neither.
std::string options_text(uint32_t flags, const VLINK* dlink) {
    std::string o;
    if (flags & LIST_ATTRIBUTES) o += "+ATTRIBUTES";
    if ((flags & LIST_EXPAND_FIELD) == 7) o += "+EXPAND";
    if ((flags & LIST_EXPAND_FIELD) == 3) o += "+LEXPAND";
    if (flags & LIST_VERIFY) o += "+VERIFY";
    if (dlink->filters != nullptr && dlink->filters->execution_location == FIL_SERVER) o += "+FILTER";
    return o.empty() ? "''" : o.substr(1);
}

// copy_filters is true at the start of a query and on a forward, which takes a fresh filter copy
// and resets the cursor. A union expansion passes false and keeps the cursor where it stands.
void build_request(VDIR* dir, GETDIR_STATE* st, bool copy_filters) {
    VLINK* dlink = st->dlink;
    if (copy_filters) {
        fl_free_list(filter_copy);
        filter_copy = dlink->filters != nullptr ? fl_copy(dlink->filters, true) : nullptr;
        filter_cursor = filter_copy;
    }
    dir->status = GETDIR_PENDING;
    release_request(st);
    st->request = p__req_start(dlink->host);
    OUTPUT out;
    rreq_to_output(st->request, &out);
    if (st->flags & LIST_MOTD) out_printf(&out, "PARAMETER GET MOTD\n");
    // With LIST_NO_LIST the request carries at most the MOTD parameter.
    if (st->flags & LIST_NO_LIST) return;
    out_printf(&out, "DIRECTORY ASCII %'s\n", dlink->hsoname != nullptr ? dlink->hsoname : "");
    out_printf(&out, "LIST %s COMPONENTS", options_text(st->flags, dlink).c_str());
    if (st->components != nullptr) {
        out_printf(&out, " %'s", st->components);
        if (st->resolving && st->acomp != nullptr) {
            for (const TOKEN* t = *st->acomp; t != nullptr; t = t->next) {
                if (t->token == nullptr || t->token[0] == '\0') out_printf(&out, "/*");
                else out_printf(&out, "/%'s", t->token);
            }
        }
    }
    out_printf(&out, "\n");
    // Sends each leading server-side directory filter. The cursor stops at the first filter that
    // is not one, which after_reply then examines.
    for (; directory_filter(filter_cursor, FIL_SERVER); filter_cursor = filter_cursor->next) {
        out_printf(&out, "FILTER");
        write_filter(&out, filter_cursor, 0);
    }
}

// Unlike finish_query, this also stores the code in p_error_code.
int16_t end_query(VDIR* dir, int16_t code) {
    state_free(dir);
    dir->status = code;
    p_error_code = code;
    return code;
}

int16_t finish_query(VDIR* dir) {
    state_free(dir);
    dir->status = VDIR_LISTED;
    return PSUCCESS;
}

void debug_report() {
    if (debug_level != 0) error_report_debug("p_get_dir()", 0, nullptr);
}

// Removes the ordinary links whose names do not match components. next is saved first because vl
// is freed.
void drop_unmatched(VDIR* dir, const char* components) {
    for (VLINK* vl = dir->links; vl != nullptr;) {
        VLINK* next = vl->next;
        if (is_ordinary(vl) && !name_matches(vl->name, components)) {
            list_remove(dir->links, vl);
            vl_free(vl);
        }
        vl = next;
    }
}

enum class Step { Send, Read, AfterReply, Done };

// Compares the two names as ardp_host_name writes them, ignoring case.
bool same_host_name(const char* a, const char* b) {
    char na[ARDP_HOSTNAME_SIZE], nb[ARDP_HOSTNAME_SIZE];
    ardp_host_name(a, na, sizeof na);
    ardp_host_name(b, nb, sizeof nb);
    return strcasecmp(na, nb) == 0;
}

enum class Where { Usual, Resolved, Ask, Failed };

// Where the request goes. The server the query began with is reached as the
// caller arranged (its own resolution in resolved_host, or a dotted address);
// any other host named by a FORWARDED line or a union link is reached at its
// own address: a dotted address directly, a name through a resolution
// recorded with the transport, made here when the query may block and handed
// back to the caller (Ask) when it may not.
Where where_to_send(GETDIR_STATE* st, HOST_ENTRY* dotted, const HOST_ENTRY** entry, int* error) {
    const char* host = st->dlink->host;
    if (host == nullptr || host[0] == '\0') return Where::Usual;  // ardp_send reports it
    const bool is_address = ardp_host_is_address(host);
    // The starting host keeps the caller's route only when resolved_host is set or the host is a
    // dotted address; otherwise it is looked up like any other host.
    if (st->first_host != nullptr && same_host_name(host, st->first_host) && (resolved_host != nullptr || is_address))
        return Where::Usual;
    char name[ARDP_HOSTNAME_SIZE];
    ardp_host_name(host, name, sizeof name);
    // A dotted address gets a one-address IPv4 entry built in the caller's buffer, so *entry still
    // points to valid memory after the return.
    if (is_address) {
        *dotted = HOST_ENTRY{};
        dotted->addr_type = AF_INET;
        dotted->addr_length = sizeof(in_addr);
        dotted->addr_count = 1;
        net_parse_address(name, &dotted->addresses[0]);
        *entry = dotted;
        return Where::Resolved;
    }
    int found = ardp_host_find(name, entry, error);
    // An async query must not block on a lookup. It records the name for p_get_dir_host_to_resolve
    // and lets the caller resolve it.
    if (found == 0 && (st->flags & LIST_ASYNC)) {
        std::snprintf(st->resolve_name, sizeof st->resolve_name, "%s", name);
        return Where::Ask;
    }
    // A blocking query resolves the name itself, records the result or the failure with the
    // transport, and looks the name up again. Only a positive result counts as found.
    if (found == 0) {
        HOST_ENTRY resolved;
        const int rc = net_resolve(name, &resolved);
        if (rc == 0) ardp_host_add(name, &resolved);
        else ardp_host_failed(name, rc);
        found = ardp_host_find(name, entry, error);
    }
    return found > 0 ? Where::Resolved : Where::Failed;
}

// Handles one reply line. Returns Send when a new request was built
// (forwarding), Read to go on, or Done with *result set. Ordinary links go
// into the directory through index.
Step dispatch(VDIR* dir, GETDIR_STATE* st, INPUT* in, const char* line, const char* rest, VL_INDEX* index,
              int16_t* result) {
    const uint32_t flags = st->flags;
    // An ATTRIBUTE line and the attribute lines after it replace the directory's whole attribute
    // list; a read failure ends the query.
    if (std::strncmp(line, "ATTRIBUTE", 9) == 0) {
        ATTRIB* first = at_alloc();
        int16_t code = read_attribute(in, line, rest, 0, first);
        ATTRIB* more = nullptr;
        if (code == PSUCCESS) code = read_attributes(in, 0, &more);
        if (code != PSUCCESS) {
            at_free(first);
            debug_report();
            *result = end_query(dir, code);
            return Step::Done;
        }
        ATTRIB* list = nullptr;
        list_append(list, first);
        list_concat(list, more);
        at_free_list(dir->attributes);
        dir->attributes = list;
        return Step::Read;
    }
    if (std::strncmp(line, "FORWARDED", 9) == 0) {
        // Forwards are counted against FORWARDS_ALLOWED (20), so a loop of forwards ends with
        // P_FORWARD_CHAIN_TOO_LONG.
        if (st->forwards_left <= 0) {
            p_error_code = P_FORWARD_CHAIN_TOO_LONG;
            debug_report();
            *result = end_query(dir, P_FORWARD_CHAIN_TOO_LONG);
            return Step::Done;
        }
        --st->forwards_left;
        char host_type[kForwardFieldSize], host[kForwardFieldSize], hso_type[kForwardFieldSize],
            hsoname[kForwardFieldSize];
        int16_t version = 0, magic = 0;
        const int16_t n = qsscanf(line, "FORWARDED %!!s %'!!s %!!s %'!!s %d %d", host_type, kForwardFieldSize, host,
                                  kForwardFieldSize, hso_type, kForwardFieldSize, hsoname, kForwardFieldSize,
                                  &version, &magic);
        // At least the four text fields are required; version and magic may be missing.
        if (n < 4) {
            if (debug_level != 0) debug_message("p_get_dir(): Malformed FORWARDED line: %s", line);
            *result = end_query(dir, PERR_BAD_RESPONSE);
            return Step::Done;
        }
        // The caller's dlink is redirected to the forwarded host and name. Returning Send stops
        // reading the rest of this reply.
        st->dlink->host = stcopy_into(host, st->dlink->host);
        st->dlink->hsoname = stcopy_into(hsoname, st->dlink->hsoname);
        build_request(dir, st, true);
        return Step::Send;
    }
    if (std::strncmp(line, "LINK", 4) == 0) {
        if (flags & LIST_VERIFY) return Step::Read;
        // link_replies counts over the whole query. The first LINK or NONE-FOUND empties the old
        // lists, and links from later union expansions are added to them.
        if (st->link_replies == 0) empty_links(dir);
        ++st->link_replies;
        VLINK* vl = nullptr;
        if (read_link(in, line, rest, 0, &vl, nullptr) != PSUCCESS) {
            debug_report();
            *result = end_query(dir, PERR_BAD_RESPONSE);
            return Step::Done;
        }
        st->current = vl;
        // When not resolving, a non-matching ordinary link is dropped on arrival. While resolving,
        // filtering waits for drop_unmatched at the end.
        if (!st->resolving && is_ordinary(vl) && st->components != nullptr && !name_matches(vl->name, st->components)) {
            vl_free(vl);
            return Step::Read;
        }
        if (is_ordinary(vl)) {
            // A link the directory refuses without taking it is released here.
            const int mode = (flags & LIST_NOSORT) ? VLI_NOSORT : VLI_ALLOW_REPLICAS;
            if (vl_insert_indexed(vl, dir, mode, index) == VL_INSERT_CONFLICT)
                vl_free(vl);
        } else {
            // During an expansion, insert_after moves to each union link inserted, so the links
            // from the expansion keep their order after the expanded link.
            const int16_t r = ul_insert(vl, dir, st->insert_after);
            if (r == UL_INSERT_POS_NOTFOUND) vl_free(vl);
            else if (st->insert_after != nullptr && (r == PSUCCESS || r == UL_INSERT_SUPERSEDING)) st->insert_after = vl;
        }
        return Step::Read;
    }
    if (std::strncmp(line, "NONE-FOUND", 10) == 0) {
        if (flags & LIST_VERIFY) return Step::Read;
        if (st->link_replies == 0) empty_links(dir);
        ++st->link_replies;
        return Step::Read;
    }
    const char* unresolved_text = nullptr;
    // The unresolved components must be a suffix of those sent: n counts the unresolved ones and m
    // the sent ones. With 3 sent and 1 unresolved, the token at index 1 is copied into components
    // and the list is replaced by the unresolved one.
    if (line[0] == 'U' && qsscanf(line, "UNRESOLVED %r", &unresolved_text) == 1) {
        TOKEN* u = tk_split_components(unresolved_text);
        const int n = token_count(u);
        const int m = st->acomp != nullptr ? token_count(*st->acomp) : 0;
        if (m < n) {
            tk_release_list(u);
            if (debug_level != 0)
                debug_message("p_get_dir(): Received an UNRESOLVED response not a proper suffix of the acomp sent.  This is not legal: %s",
                              line);
            *result = end_query(dir, PERR_BAD_RESPONSE);
            return Step::Done;
        }
        if (m > n) {
            set_components(st, stcopy(elt(*st->acomp, m - n - 1)));
            tk_release_list(*st->acomp);
            *st->acomp = u;
        } else {
            tk_release_list(u);
        }
        st->unresolved = true;
        return Step::Read;
    }
    // Any other line is read as a status line; a code other than success ends the query with that
    // code.
    const int16_t code = read_status_line(line);
    if (code != PSUCCESS) {
        *result = end_query(dir, code);
        return Step::Done;
    }
    return Step::Read;
}

// Step E: after a reply. Returns Send when a union link is to be listed.
Step after_reply(VDIR* dir, GETDIR_STATE* st, int16_t* result) {
    // Resolution finished without an UNRESOLVED reply. The token's string moves into components,
    // and nulling it in the token keeps the release of the list from freeing it; the caller's list
    // pointer is cleared.
    if (st->resolving && !st->unresolved && st->acomp != nullptr && *st->acomp != nullptr) {
        TOKEN* last = (*st->acomp)->prev;
        set_components(st, last->token);
        last->token = nullptr;
        tk_release_list(*st->acomp);
        *st->acomp = nullptr;
        st->resolving = false;
    }
    const uint32_t flags = st->flags;
    // A verify query ends after its first reply.
    if (flags & LIST_VERIFY) {
        *result = finish_query(dir);
        return Step::Done;
    }
    // A find query stops as soon as it has any link and no filters are left.
    if ((flags & LIST_FIND) && dir->links != nullptr && filter_cursor == nullptr) {
        *result = finish_query(dir);
        return Step::Done;
    }
    // Each pass marks one unexpanded union link as either expanded or failed, so the search for
    // the next one ends. Only DIRECTORY or FILE targets are listed, and at most 100 per query.
    for (;;) {
        if ((flags & LIST_FIND) || ((flags & LIST_EXPAND_FIELD) != 0 && !(flags & LIST_VERIFY))) {
            VLINK* ul = dir->ulinks;
            while (ul != nullptr && ul->expansion != UL_NOT_EXPANDED) ul = ul->next;
            if (ul != nullptr) {
                const bool listable = ul->target != nullptr &&
                                      (std::strcmp(ul->target, "DIRECTORY") == 0 || std::strcmp(ul->target, "FILE") == 0);
                if (listable && st->expansions < UNION_EXPANSIONS_ALLOWED) {
                    ++st->expansions;
                    ul->expansion = UL_EXPANDED;
                    st->expanding = st->insert_after = ul;
                    // The expansion lists the union link's own host and name and keeps the filter
                    // cursor.
                    st->dlink->host = stcopy_into(ul->host, st->dlink->host);
                    st->dlink->hsoname = stcopy_into(ul->hsoname, st->dlink->hsoname);
                    st->resolving = false;
                    build_request(dir, st, false);
                    return Step::Send;
                }
                ul->expansion = UL_FAILED;
                continue;
            }
        }
        if (directory_filter(filter_cursor, FIL_CLIENT)) {
            filter_cursor = filter_cursor->next;  // applying it leaves the directory as it is
            continue;
        }
        break;
    }
    if (st->components != nullptr && st->components[0] != '\0') drop_unmatched(dir, st->components);
    *result = finish_query(dir);
    return Step::Done;
}

}  // namespace

// Counts the tokens by following next; a null list gives 0.
int token_count(const TOKEN* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

void p_get_dir_release(VDIR* dir) { state_free(dir); }

// Gives a name only while the query is pending and a name was recorded by the last send attempt.
const char* p_get_dir_host_to_resolve(const VDIR* dir) {
    if (dir->status != GETDIR_PENDING || dir->pending == nullptr || dir->pending->resolve_name[0] == '\0')
        return nullptr;
    return dir->pending->resolve_name;
}

int16_t p_get_dir(VLINK* dlink, const char* components, VDIR* dir, uint32_t flags, TOKEN** acomp) {
    GETDIR_STATE* st = nullptr;
    // A pending query resumes from its saved state. A call without LIST_ASYNC makes it blocking
    // from then on; this step never switches it back to async.
    if (dir->status == GETDIR_PENDING && dir->pending != nullptr) {
        st = dir->pending;
        if (!(flags & LIST_ASYNC)) st->flags &= ~LIST_ASYNC;
    } else {
        state_free(dir);  // a state left from an abandoned query
        st = state_new();
        if (st == nullptr) return PFAILURE;
        dir->pending = st;
        // A message of the day belongs to the server that sent it: a new
        // query starts without one.
        st_release(p_motd);
        p_motd = nullptr;
        // Names of other hosts are resolved afresh for each query, so that a
        // long-lived program does not keep stale addresses.
        ardp_hosts_clear();
        st->dlink = dlink;
        st->first_host = dlink->host != nullptr ? stcopy(dlink->host) : nullptr;
        // An empty components string counts as none, and a non-empty one is borrowed, not copied.
        st->components = (components != nullptr && components[0] != '\0') ? const_cast<char*>(components) : nullptr;
        st->acomp = acomp;
        st->flags = flags;
        st->forwards_left = FORWARDS_ALLOWED;
        if (dlink->filters != nullptr) {
            // Clears two bits of the expand field: 7 becomes 1, so options_text sends neither
            // EXPAND nor LEXPAND, while after_reply still treats the field as set.
            st->flags &= ~static_cast<uint32_t>(0x006);
            st->components = nullptr;
        }
        st->resolving = acomp != nullptr && *acomp != nullptr && dlink->filters == nullptr;
        build_request(dir, st, true);
    }

    for (;;) {
        // Sending and waiting.
        const int wait = (st->flags & LIST_ASYNC) ? ARDP_WAIT_NONE : ARDP_WAIT_BLOCK;
        int16_t r = 0;
        if (st->request->status == RQ_NOT_SENT) {
            // Cleared on every send attempt, so only a name from this attempt is reported.
            st->resolve_name[0] = '\0';
            HOST_ENTRY dotted;
            const HOST_ENTRY* entry = nullptr;
            int error = 0;
            switch (where_to_send(st, &dotted, &entry, &error)) {
                case Where::Usual:
                    r = ardp_send(st->request, st->dlink->host, nullptr, wait);
                    break;
                case Where::Resolved:
                    r = ardp_send_to_host(st->request, st->dlink->host, entry, wait);
                    break;
                case Where::Ask:
                    return GETDIR_RESOLVE;  // the state waits in dir->pending, status -2
                case Where::Failed:
                    last_net_error = error;
                    if (debug_level != 0) debug_message("p_get_dir(): Can't resolve host %s", st->dlink->host);
                    r = ARDP_BAD_HOSTNAME;
                    break;
            }
        } else {
            r = ardp_retrieve(st->request, wait);
        }
        // The state stays in dir->pending; the next call goes on waiting with ardp_retrieve.
        if ((st->flags & LIST_ASYNC) && r == ARDP_PENDING) return GETDIR_PENDING;
        st->unresolved = false;
        int16_t result = 0;
        Step step = Step::AfterReply;
        if (r != PSUCCESS) {
            if (debug_level != 0) debug_message("ardp_send failed: %d", r);
            // A failed send or retrieve ends the query unless it came from a union expansion. That
            // link is then marked failed, and after_reply moves on to the next one.
            if (st->expanding == nullptr) return end_query(dir, r);
            st->expanding->expansion = UL_FAILED;
        } else {
            // Reading the reply.
            if (reply_reading != nullptr) reply_reading();
            INPUT in;
            rreq_to_input(st->request, &in);
            VL_INDEX index;  // only this reply's links change the list meanwhile
            vl_index_attach(&index, dir);
            step = Step::Read;
            // User-interface messages are handled before item 0 and then every 64 items, at most
            // 100 each time.
            for (int64_t items = 0; step == Step::Read && !in_at_end(&in); ++items) {
                if (items % PUMP_ITEMS_PER_TURN == 0)
                    for (int i = 0; pump_step != nullptr && i < PUMP_STEPS_PER_TURN && pump_step(); ++i) {
                    }
                const char* line = nullptr;
                const char* rest = nullptr;
                const int16_t code = in_line(&in, &line, &rest);
                if (code != PSUCCESS) return end_query(dir, code);
                step = dispatch(dir, st, &in, line, rest, &index, &result);
            }
            // Reaching the end of the reply without a Send or Done goes on to after_reply.
            if (step == Step::Read) step = Step::AfterReply;
        }
        if (step == Step::AfterReply) step = after_reply(dir, st, &result);
        if (step == Step::Done) return result;
        // Step::Send: a new request was built; send it.
    }
}
