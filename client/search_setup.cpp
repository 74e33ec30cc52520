/*
 * Turns the query form's values into an Archie query record, either for a search or for a listing
 * of one directory on a host.
 */
#include "client/search_setup.h"

#include "client/host_port.h"
#include "text/counted.h"

char SearchTypeChar(int search_type, int exact_first) {
    switch (search_type) {
        // The letter's case follows exact_first, and type 3 goes the other way round from types 0
        // and 1. Type 2 ignores exact_first, and an unknown type gives 0.
        case 0: return exact_first ? 's' : 'S';
        case 1: return exact_first ? 'c' : 'C';
        case 2: return '=';
        case 3: return exact_first ? 'R' : 'r';
        default: return 0;
    }
}

std::string cut_server_name(const std::string& entry) { return entry.substr(0, entry.find_first_of(" \t*")); }

bool server_port_valid(const std::string& server) {
    HostPort hp;
    return parse_host_port(server, &hp);
}

void fill_search_query(ARCHIE_QUERY* q, const SearchValues& v) {
    // host and search_string point into v's strings, so v must outlive the use of q.
    q->host = v.server.c_str();
    q->search_type = SearchTypeChar(v.search_type, v.exact_first);
    q->flags = AQ_KEEP_ORDER | AQ_NONBLOCKING;
    if (!v.domain.empty()) archie_restrict(q, "AR_DOMAIN", v.domain.c_str(), ',');
    if (!v.path.empty()) archie_restrict(q, "AR_PATHCOMP", v.path.c_str(), ' ');
    q->max_hits = static_cast<int16_t>(v.max_hits);
    q->max_match = static_cast<int16_t>(v.max_match);
    q->max_hits_pm = static_cast<int16_t>(v.max_hits_pm);
    q->offset = 0;
    q->search_string = v.search_for.c_str();
}

void fill_listing_query(ARCHIE_QUERY* q, const std::string& server, const std::string& host, const std::string& path) {
    VLINK* dir = vl_alloc();
    dir->target = stcopy_into("DIRECTORY", dir->target);
    dir->host = stcopy(server.c_str());
    dir->hsoname = stcopy(("ARCHIE/HOST/" + host + (path.empty() ? "/" : path)).c_str());
    // For host h and path "/pub/docs", the link's hsoname is "ARCHIE/HOST/h/pub/docs" and its name
    // is "docs". An empty path or "/" gives the name "/".
    const size_t slash = path.find_last_of('/');
    const std::string name = path.empty() || path == "/" ? "/" : path.substr(slash + 1);
    dir->name = stcopy(name.c_str());
    q->search_type = AQ_LIST_LINK;
    q->dir_link = dir;
    q->flags = AQ_KEEP_ORDER | AQ_NONBLOCKING;
}
