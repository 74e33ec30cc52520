// What the query form does to the transport and to a query's pending
// directory-query state, gathered in one place.
#pragma once

#include <cstdint>

#include "archie/archie.h"
#include "transport/net.h"

// The transport request a pending query record holds, or null.
RREQ* query_request(const ARCHIE_QUERY* q);

// Frees every request on the transport's queues that none of the records in
// held[0..count) owns.
void transport_free_orphans(ARCHIE_QUERY* const* held, int count);

// Makes the transport ready for a new request: frees every request on its
// queues that none of the records in held[0..count) owns, copies the local
// port settings and the priority, forgets the packet count shown, and takes
// the server's address from host.
void transport_prepare(ARCHIE_QUERY* const* held, int count, int16_t local_port, int16_t port_range,
                       int16_t priority, const HOST_ENTRY* host);

// Gives up q's pending request: the server receives an abort packet when the
// request is still active, and the request is released through q's
// directory state. q keeps its other contents until it is reset.
void transport_abandon(ARCHIE_QUERY* q);

// Closes the transport socket (when open) and forgets the resolved address.
void transport_finish();
