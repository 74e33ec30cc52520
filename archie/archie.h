// An Archie search or directory listing as a non-blocking directory query,
// and the rules that read a result link's host and path.
#pragma once

#include <cstdint>

#include "prospero/getdir.h"
#include "prospero/records.h"
#include "transport/ardp.h"

constexpr char AQ_LIST_LINK = 1;     // list dir_link
constexpr char AQ_LIST_HOSTS = 2;    // list ARCHIE/HOST with search_string as the pattern
constexpr char AQ_HEADER_ONLY = 3;   // send only the request header
constexpr char AQ_FIRST_MATCH_TYPE = 33;

constexpr uint16_t AQ_KEEP_ORDER = 0x01;
constexpr uint16_t AQ_NONBLOCKING = 0x02;
// With AQ_NONBLOCKING: when the query must go on to a host whose name is not
// resolved yet (a FORWARDED line or a union link naming another host), hand
// the name back (AQ_RESOLVE) instead of resolving it here, which would block.
constexpr uint16_t AQ_RESOLVE_ASYNC = 0x04;
constexpr uint16_t AQ_MOTD = 0x80;

constexpr int16_t AQ_NOT_STARTED = 0;
constexpr int16_t AQ_PENDING = -2;
constexpr int16_t AQ_DONE = -1;
// Returned (the state stays AQ_PENDING) when the query waits for the caller
// to resolve archie_query_host_to_resolve; nothing is in flight meanwhile.
constexpr int16_t AQ_RESOLVE = -3;

constexpr int AQ_RESTRICT_VALUE_MAX = 99;

struct ARCHIE_QUERY {
    const char* host = nullptr;
    const char* search_string = nullptr;
    FILTER* restrictions = nullptr;
    VLINK* dir_link = nullptr;
    int16_t max_hits = 100;
    int16_t max_match = 100;
    int16_t max_hits_pm = 100;
    int16_t offset = 0;
    char search_type = '=';
    uint16_t flags = 0;
    VLINK* results = nullptr;
    char* motd = nullptr;
    int16_t queue_pos = 0;
    int32_t expected_time = 0;
    ArdpTime deadline = {};
    int socket = -1;
    VDIR dir = {};
    VLINK* query_link = nullptr;
    int16_t state = AQ_NOT_STARTED;
};

int16_t archie_query(ARCHIE_QUERY* q, uint16_t flags);

// After AQ_RESOLVE: the host name (without port) to resolve, valid until the
// next call on q; nothing when the query is not waiting for one.
const char* archie_query_host_to_resolve(const ARCHIE_QUERY* q);
// Hands in the resolution of that name: its addresses (error 0), or the
// network error number of a failed lookup. The caller then calls
// archie_query(q, flags) again to resume; a failed lookup ends the query with
// code 3 (or, for a union link, leaves that link unexpanded).
void archie_query_host_resolved(ARCHIE_QUERY* q, const HOST_ENTRY* entry, int error);

// How archie_query resolves such a name itself when the caller did not ask
// for AQ_RESOLVE_ASYNC; replaceable (0, or the network error number).
using ArchieResolver = int (*)(const char* name, HOST_ENTRY* out);
extern ArchieResolver archie_resolver;
int16_t archie_restrict(ARCHIE_QUERY* q, const char* name, const char* value, char separator);
char* archie_link_host(const VLINK* vl, char* buffer, int size);
const char* archie_link_path(const VLINK* vl);
void archie_query_reset(ARCHIE_QUERY* q);
// Splices each link's replicas into the list right after it, in their order.
void archie_flatten_replicas(VLINK*& results);
