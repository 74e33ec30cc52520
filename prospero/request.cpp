/*
 * Builds the text of an outgoing request. p__req_start writes the VERSION and AUTHENTICATE header
 * lines, and each later p__req_append or out_printf formats more text onto the end of the
 * request's packet list. Text that does not fit in the last packet is formatted whole into a
 * shared scratch string and then split across newly appended packets, so one line may straddle two
 * packets. An OUTPUT only names its request and records whether any write to it failed.
 */
#include "prospero/request.h"

#include <cstdarg>
#include <cstring>

#include "text/counted.h"
#include "text/diag.h"
#include "text/ini.h"
#include "text/list.h"
#include "text/qformat.h"

namespace {

// Holds the full formatted text when the last packet is too short. It grows to the longest such
// text seen so far and is kept between calls.
char* scratch = nullptr;

// Returns nothing, and appends nothing, when no packet can be allocated.
PACKET* new_packet(RREQ* r) {
    PACKET* p = packet_alloc();
    if (p != nullptr) list_append(r->to_send, p);
    return p;
}

}  // namespace

PAUTH* p__get_pauth(int kind, const char* /*hostname*/) {
    if (kind != PA_UNAUTHENTICATED) {
        debug_message("p__get_pauth(): Unknown authenticator type: %d", kind);
        internal_error("p__req", __LINE__, "Unknown authenticator type!");
        return nullptr;
    }
    PAUTH* pa = pa_alloc();
    if (pa == nullptr) return nullptr;
    pa->type = PA_UNAUTHENTICATED;
    // The user id comes from the settings file, is "nobody" when the file has no entry and is
    // limited to USER_ID_MAX octets.
    const std::string user = ini_read_string(REQUEST_SETTINGS_PATH, "Default", "UserID", "nobody", USER_ID_MAX);
    pa->authenticator = stcopy(user.c_str());
    return pa;
}

RREQ* p__req_start(const char* hostname) {
    RREQ* r = rreq_alloc();
    if (r == nullptr) {
        internal_error("p__req", __LINE__, "Out of memory!");
        return nullptr;
    }
    p__req_append(r, "VERSION %d %s", PROSPERO_VERSION, PROSPERO_CLIENT_ID);
    PAUTH* pa = p__get_pauth(PA_UNAUTHENTICATED, hostname);
    // When no authenticator can be made, the request goes out with the VERSION line alone.
    if (pa != nullptr) {
        p__req_append(r, "\nAUTHENTICATE '' UNAUTHENTICATED %'s", pa->authenticator ? pa->authenticator : "");
        for (const TOKEN* t = pa->principals; t != nullptr; t = t->next)
            p__req_append(r, " %'s", t->token ? t->token : "");
        pa_free(pa);
    }
    p__req_append(r, "\n");
    return r;
}

int16_t vp__req_append(RREQ* r, const char* format, va_list ap) {
    // Writes into the last packet, which is the head's prev, or starts the list when it is empty.
    PACKET* p = r->to_send != nullptr ? r->to_send->prev : new_packet(r);
    if (p == nullptr) return 255;
    va_list again;
    va_copy(again, ap);
    const int32_t room = PACKET_MAX_TEXT + 1 - p->length;
    // The count less one is the length of the whole text, even when only the part that fits the
    // room was written. For example, with 10 free octets and a 25-octet text, octets 0..9 stay in
    // this packet and octets 10..24 go to new packets.
    const int32_t whole = vqformat(p->cursor, room, format, ap) - 1;
    if (p->length + whole <= PACKET_MAX_TEXT) {
        p->length = static_cast<int16_t>(p->length + whole);
        p->cursor = p->start + p->length;
        va_end(again);
        return 0;
    }
    if (st_size(scratch) < whole + 1) {
        st_release(scratch);
        scratch = st_new(whole + 1);
        if (scratch == nullptr) {
            va_end(again);
            return 255;
        }
    }
    // ap was used up by the first pass, so the copy formats the same text again.
    vqformat(scratch, whole + 1, format, again);
    va_end(again);
    int32_t k = PACKET_MAX_TEXT - p->length;
    p->length = PACKET_MAX_TEXT;
    p->cursor = p->start + p->length;
    while (k < whole) {
        PACKET* q = new_packet(r);
        // Text already placed in packets stays there.
        if (q == nullptr) return 255;
        const int32_t n = whole - k < PACKET_MAX_TEXT ? whole - k : PACKET_MAX_TEXT;
        std::memcpy(q->start, scratch + k, static_cast<size_t>(n));
        q->start[n] = '\0';
        q->length = static_cast<int16_t>(n);
        q->cursor = q->start + n;
        k += n;
    }
    return 0;
}

int16_t p__req_append(RREQ* r, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int16_t rc = vp__req_append(r, format, ap);
    va_end(ap);
    return rc;
}

void rreq_to_output(RREQ* r, OUTPUT* out) {
    out->request = r;
    out->failed = false;
}

int16_t out_printf(OUTPUT* out, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int16_t rc = vp__req_append(out->request, format, ap);
    va_end(ap);
    if (rc != 0) out->failed = true;
    return rc;
}
