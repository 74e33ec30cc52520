/*
 * Ties query records to the transport's request queues. Requests no record holds are freed. A
 * query's pending request is aborted when still active and is released through its directory
 * state. The transport's settings live in globals, which transport_prepare sets and
 * transport_finish clears.
 */
#include "client/query_transport.h"

#include "prospero/getdir.h"
#include "transport/ardp.h"

namespace {

// Null slots in held are skipped, and the scan is linear in count.
bool held_by(RREQ* r, ARCHIE_QUERY* const* held, int count) {
    for (int i = 0; i < count; ++i)
        if (held[i] != nullptr && query_request(held[i]) == r) return true;
    return false;
}

// Frees the requests of queue (a transport queue) that no record holds.
void free_orphans(RREQ*& queue, ARCHIE_QUERY* const* held, int count) {
    RREQ* r = queue;
    while (r != nullptr) {
        // next is read before r can be freed.
        RREQ* next = r->next;
        if (!held_by(r, held, count)) {
            ardp_forget(r);
            rreq_free(r);
        }
        r = next;
    }
}

}  // namespace

RREQ* query_request(const ARCHIE_QUERY* q) {
    if (q == nullptr || q->dir.pending == nullptr) return nullptr;
    return q->dir.pending->request;
}

void transport_free_orphans(ARCHIE_QUERY* const* held, int count) {
    free_orphans(active_queue, held, count);
    free_orphans(complete_queue, held, count);
}

void transport_prepare(ARCHIE_QUERY* const* held, int count, int16_t local_port, int16_t port_range,
                       int16_t priority, const HOST_ENTRY* host) {
    transport_free_orphans(held, count);
    ardp_local_port = local_port;
    ardp_port_range = port_range;
    ardp_priority = priority;
    reply_total_shown = 0;
    resolved_host = host;
}

void transport_abandon(ARCHIE_QUERY* q) {
    RREQ* r = query_request(q);
    bool active = false;
    for (const RREQ* a = active_queue; a != nullptr && !active; a = a->next) active = a == r;
    // Only a request still on the active queue, with the socket open, is aborted. Any other
    // request is only released below.
    if (r != nullptr && active && ardp_socket >= 0) {
        // A request with gaps or an acknowledgement due is still active; the
        // transport aborts it as the first active request.
        if (r->status == RQ_ACTIVE) ardp_abort(r);
        else if (r == active_queue) ardp_abort(nullptr);
    }
    p_get_dir_release(&q->dir);
}

void transport_finish() {
    if (ardp_socket >= 0) net_close(ardp_socket);
    // Set to -1 so that later checks of ardp_socket >= 0 treat the socket as closed.
    ardp_socket = -1;
    resolved_host = nullptr;
}
