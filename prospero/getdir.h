// Listing a Prospero directory: the request, the reply dispatch, forwarding,
// union-link expansion and component resolution, blocking or not.
#pragma once

#include <cstdint>

#include "prospero/records.h"
#include "transport/ardp.h"

constexpr uint32_t LIST_EXPAND_FIELD = 0x007;
constexpr uint32_t LIST_VERIFY = 0x008;
constexpr uint32_t LIST_FIND = 0x010;
constexpr uint32_t LIST_ATTRIBUTES = 0x020;
constexpr uint32_t LIST_NOSORT = 0x040;
constexpr uint32_t LIST_MOTD = 0x080;
constexpr uint32_t LIST_NO_LIST = 0x100;
constexpr uint32_t LIST_ASYNC = 0x200;

constexpr int16_t GETDIR_PENDING = -2;
// Only with LIST_ASYNC: the next request goes to a host whose name must be
// resolved first. p_get_dir_host_to_resolve names it; the caller resolves it
// without blocking, records the result with ardp_host_add (or
// ardp_host_failed) and calls p_get_dir again with the same arguments.
constexpr int16_t GETDIR_RESOLVE = -3;
constexpr int16_t VDIR_LISTED = -1;
constexpr int16_t FORWARDS_ALLOWED = 20;
constexpr int UNION_EXPANSIONS_ALLOWED = 100;  // union links one query may list
// While a reply is read, waiting user-interface messages are handled before
// its first item and then every PUMP_ITEMS_PER_TURN items (a line, or a link
// with the attribute lines that follow it), at most PUMP_STEPS_PER_TURN of
// them each time: a look for messages costs more than reading a link, and a
// few dozen links take some ten microseconds.
constexpr int PUMP_ITEMS_PER_TURN = 64;
constexpr int PUMP_STEPS_PER_TURN = 100;

struct GETDIR_STATE {
    VLINK* dlink;
    char* components;
    bool components_owned;
    TOKEN** acomp;
    uint32_t flags;
    int16_t forwards_left;
    int64_t link_replies;  // cannot wrap: far more than any reply can hold
    bool resolving;
    bool unresolved;
    VLINK* current;
    VLINK* expanding;
    VLINK* insert_after;
    RREQ* request;
    int expansions;
    char* first_host;  // the host the query began with (owned)
    char resolve_name[ARDP_HOSTNAME_SIZE];  // the name awaiting resolution, or empty
};

// Hooks the application installs; both do nothing until then. pump_step
// handles one waiting user-interface message and tells whether there was one.
using PumpStep = bool (*)();
using ReplyReading = void (*)();
extern PumpStep pump_step;
extern ReplyReading reply_reading;

int16_t p_get_dir(VLINK* dlink, const char* components, VDIR* dir, uint32_t flags, TOKEN** acomp);

// The host name a query that returned GETDIR_RESOLVE waits for, or nothing.
const char* p_get_dir_host_to_resolve(const VDIR* dir);

// Releases a pending query's state with its request (taken out of the
// transport's queues first).
void p_get_dir_release(VDIR* dir);

int token_count(const TOKEN* list);
