/*
 * Owns the transport's shared state and the allocation of packets and request records, recycling
 * both through free lists so that a long reply need not allocate per datagram. SeqIndex finds
 * received packets by sequence number through a two-level bitmap, one bit per number and one
 * summary bit per nonempty 64-bit word. Connection ids come from a counter seeded once per
 * process, and ardp_set_headers rewrites the header before the text of each sent packet.
 * ardp_reset_state frees every queued request and closes the socket, but the free lists and packet
 * cache survive it.
 */
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <new>

#include "text/diag.h"
#include "text/input.h"
#include "text/list.h"
#include "text/sanitizer.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"
#include "transport/net.h"

RREQ* active_queue = nullptr;
RREQ* complete_queue = nullptr;
int ardp_socket = -1;
uint16_t ardp_server_port = 0;
int16_t ardp_local_port = ARDP_DEFAULT_LOCAL_PORT;
int16_t ardp_port_range = ARDP_DEFAULT_PORT_RANGE;
int16_t ardp_priority = 0;
PACKET* ack_packet = nullptr;
int last_net_error = 0;
int32_t reply_total_shown = 0;
int32_t ardp_max_reply_packets = ARDP_MAX_REPLY_PACKETS;
// The first count of each pair is live objects and drops on free, even when the object is only
// cached; the second only grows.
long packets_allocated = 0, packets_allocated_total = 0;
long rreqs_allocated = 0, rreqs_allocated_total = 0;

namespace {

uint16_t cid_counter = 0;

// Freed requests are kept for reuse, which lets rreq_free recognise a record
// that is already free instead of touching released memory.
RREQ* free_rreqs = nullptr;

// Freed packets kept for the receive engine, which overwrites their data, so
// that a long reply does not allocate and clear a packet per datagram. Under
// the address sanitizer every packet is released, so that misuse shows.
constexpr bool kCachePackets = !ADDRESS_SANITIZER;
PACKET* packet_cache = nullptr;  // linked through next only
int packet_cache_size = 0;

void counted(PACKET* p) {
    // Headers are later written just before text, so PACKET_TEXT_OFFSET must leave room for the
    // longest request header.
    p->start = p->text = p->cursor = p->data + PACKET_TEXT_OFFSET;
    ++packets_allocated;
    ++packets_allocated_total;
}

}  // namespace

PACKET* packet_alloc() {
    auto* p = new (std::nothrow) PACKET;
    if (p == nullptr) return nullptr;
    counted(p);
    return p;
}

// Only this path takes from the cache; packet_alloc always allocates. A reused packet has only its
// numbers, links and first text octet reset, the rest of data keeps old bytes for the receiver to
// overwrite.
PACKET* packet_alloc_for_receive() {
    PACKET* p = packet_cache;
    if (p == nullptr) return packet_alloc();
    packet_cache = p->next;
    --packet_cache_size;
    p->seq = 0;
    p->length = 0;
    p->prev = p->next = nullptr;
    p->data[PACKET_TEXT_OFFSET] = '\0';
    counted(p);
    return p;
}

void packet_free(PACKET* p) {
    if (p == nullptr) return;
    --packets_allocated;
    // Past ARDP_PACKET_CACHE_MAX cached packets, further frees release memory instead.
    if (kCachePackets && packet_cache_size < ARDP_PACKET_CACHE_MAX) {
        p->prev = nullptr;
        p->next = packet_cache;
        packet_cache = p;
        ++packet_cache_size;
        return;
    }
    delete p;
}

void packet_list_free(PACKET* chain) { list_free(chain, packet_free); }

RREQ* rreq_alloc() {
    RREQ* r = free_rreqs;
    if (r != nullptr) {
        free_rreqs = r->next;
        *r = RREQ{};
    } else {
        r = new (std::nothrow) RREQ;
        if (r == nullptr) return nullptr;
    }
    // Each new record starts with the global priority as it stands now.
    r->priority = ardp_priority;
    ++rreqs_allocated;
    ++rreqs_allocated_total;
    return r;
}

void rreq_free(RREQ* r) {
    if (r == nullptr) return;
    // Freed records are never released, so checking status on a freed record reads valid memory
    // and reports the double free instead.
    if (r->status == RQ_FREE) {
        internal_error("ardp_rqa", __LINE__, "Attempt to free free RREQ");
        return;
    }
    r->status = RQ_FREE;
    packet_list_free(r->received);
    packet_list_free(r->to_send);
    packet_list_free(r->sent);
    // Clears every packet pointer, not only the three freed chains, so no link into a freed chain
    // stays behind.
    r->received = r->reply = r->received_last = r->to_send = r->sent = nullptr;
    r->out_of_order.clear();
    r->prev = nullptr;
    r->next = free_rreqs;
    free_rreqs = r;
    --rreqs_allocated;
}

PACKET* SeqIndex::find(int32_t seq) const {
    return seq >= 0 && static_cast<size_t>(seq) < at_.size() ? at_[static_cast<size_t>(seq)] : nullptr;
}

// Returns the packet with the lowest number strictly above seq. For seq 63 the search starts at
// bit 0 of word 1; if that word has no bits above the start, the summary words are scanned for the
// next nonempty word and its lowest bit picks the packet.
PACKET* SeqIndex::first_above(int32_t seq) const {
    if (count_ == 0 || seq < 0 || seq + 1 >= kNumbers) return nullptr;
    const int32_t from = seq + 1;
    int word = from / 64;
    const uint64_t here = bits_[static_cast<size_t>(word)] & (~uint64_t{0} << (from % 64));
    if (here != 0) return at_[static_cast<size_t>(word * 64 + std::countr_zero(here))];
    ++word;
    for (int s = word / 64; s < kSummaryWords && word < kWords; ++s) {
        uint64_t words = summary_[s];
        if (s == word / 64) words &= ~uint64_t{0} << (word % 64);
        if (words != 0) {
            const int w = s * 64 + std::countr_zero(words);
            return at_[static_cast<size_t>(w * 64 + std::countr_zero(bits_[static_cast<size_t>(w)]))];
        }
    }
    return nullptr;
}

void SeqIndex::insert(int32_t seq, PACKET* p) {
    if (seq < 0 || seq >= kNumbers) return;
    // Allocates the bitmap lazily, so an index never filled costs only its summary and counter.
    if (bits_.empty()) bits_.assign(kWords, 0);
    if (static_cast<size_t>(seq) >= at_.size()) at_.resize(static_cast<size_t>(seq) + 1, nullptr);
    const int word = seq / 64;
    bits_[static_cast<size_t>(word)] |= uint64_t{1} << (seq % 64);
    summary_[word / 64] |= uint64_t{1} << (word % 64);
    at_[static_cast<size_t>(seq)] = p;
    ++count_;
}

void SeqIndex::erase(int32_t seq) {
    if (find(seq) == nullptr) return;
    const int word = seq / 64;
    bits_[static_cast<size_t>(word)] &= ~(uint64_t{1} << (seq % 64));
    // Clearing the summary bit when a word empties keeps first_above from landing on a word with
    // no packets.
    if (bits_[static_cast<size_t>(word)] == 0) summary_[word / 64] &= ~(uint64_t{1} << (word % 64));
    at_[static_cast<size_t>(seq)] = nullptr;
    --count_;
}

void SeqIndex::clear() { *this = SeqIndex{}; }

void rreq_list_free(RREQ* list) { list_free(list, rreq_free); }

void ardp_cid_counter_set(uint16_t value) { cid_counter = value; }

uint16_t ardp_next_cid() {
    // A zero counter means unseeded, so setting it to 0 forces a reseed. The seed mixes time and
    // process id, and the start falls in 0 to 32767.
    if (cid_counter == 0) {
        std::srand(static_cast<unsigned>(std::time(nullptr)) + static_cast<unsigned>(getpid()));
        cid_counter = static_cast<uint16_t>(std::rand() & 0x7FFF);
    }
    // Zero is skipped when the counter wraps: 65535 steps to 1.
    if (++cid_counter == 0) ++cid_counter;
    return htons(cid_counter);
}

int16_t ardp_set_headers(RREQ* r) {
    // The record's own priority wins; zero falls back to the global one.
    const int16_t priority = r->priority != 0 ? r->priority : ardp_priority;
    for (PACKET* p = r->sent; p != nullptr; p = p->next) {
        const auto old_len = static_cast<int>(p->text - p->start);
        if (p->seq == 0) {
            if (debug_level >= 1) debug_message("ardp: sequence number not set in packet\n");
            return ARDP_BAD_REQ;
        }
        unsigned char header[ARDP_HDR_PRIORITY];
        const int new_len = ardp_write_request_header(header, r->cid, p->seq, r->sent_total,
                                                      r->received_through, priority);
        // The header length can change between 9 and 15 octets as priority changes, so start moves
        // and length is adjusted by the difference: 9 to 15 adds 6.
        p->start = p->text - new_len;
        for (int i = 0; i < new_len; ++i) p->start[i] = static_cast<char>(header[i]);
        p->length = static_cast<int16_t>(p->length + new_len - old_len);
    }
    return ARDP_SUCCESS;
}

void rreq_to_input(RREQ* r, INPUT* in) { in_from_packets(in, r->received, r); }

void ardp_reset_state() {
    // Each record is unlinked before it is freed, since rreq_free reuses its next link for the
    // free list.
    for (RREQ** queue : {&active_queue, &complete_queue}) {
        while (*queue != nullptr) {
            RREQ* r = *queue;
            list_remove(*queue, r);
            rreq_free(r);
        }
    }
    if (ardp_socket >= 0) net_close(ardp_socket);
    ardp_socket = -1;
    resolved_host = nullptr;
    ardp_hosts_clear();
    ardp_progress = nullptr;
    reply_total_shown = 0;
    last_net_error = 0;
    ardp_local_port = ARDP_DEFAULT_LOCAL_PORT;
    ardp_port_range = ARDP_DEFAULT_PORT_RANGE;
    ardp_priority = 0;
}
