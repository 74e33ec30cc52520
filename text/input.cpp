#include "text/input.h"

#include "text/diag.h"

namespace {

char first_word[FIRST_WORD_SIZE];

// Moves to the first packet, from p on, whose text is not empty; stays on the
// last packet's NUL when there is none.
void settle(INPUT* in, PACKET* p) {
    for (; p != nullptr; p = p->next) {
        if (p->text[0] != '\0') {
            in->packet = p;
            in->packet_pos = p->text;
            return;
        }
        in->packet_pos = p->text;
    }
    in->packet = nullptr;
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

INPUT in_from_string(const char* text, int16_t origin) {
    INPUT in;
    in.sourcetype = SOURCE_STRING;
    in.string_pos = text;
    in.origin = origin;
    return in;
}

void in_from_packets(INPUT* in, PACKET* chain, RREQ* owner) {
    *in = INPUT{};
    in->sourcetype = SOURCE_PACKETS;
    in->rreq = owner;
    in->origin = INPUT_ORIGIN_REPLY;
    in->packet_pos = chain != nullptr ? chain->text : "";
    settle(in, chain);
}

int in_readc(const INPUT* in) {
    switch (in->sourcetype) {
        case SOURCE_PACKETS:
            return static_cast<unsigned char>(*in->packet_pos);
        case SOURCE_STRING:
            return static_cast<unsigned char>(*in->string_pos);
        default:
            internal_error_direct("in_readc", __LINE__, "invalid in->iotype");
            return 255;
    }
}

void in_advance(INPUT* in) {
    switch (in->sourcetype) {
        case SOURCE_PACKETS:
            if (in->packet == nullptr) return;
            ++in->packet_pos;
            ++in->offset;
            if (*in->packet_pos == '\0') settle(in, in->packet->next);
            return;
        case SOURCE_STRING:
            if (*in->string_pos != '\0') ++in->string_pos;
            return;
        default:
            internal_error_direct("in_readc", __LINE__, "invalid in->iotype");
    }
}

int in_readc_ahead(const INPUT* in, int n) {
    INPUT copy = *in;
    for (int i = 0; i < n; ++i) in_advance(&copy);
    return in_readc(&copy);
}

bool in_at_end(const INPUT* in) {
    switch (in->sourcetype) {
        case SOURCE_PACKETS:
            return in->packet == nullptr;
        case SOURCE_STRING:
            return *in->string_pos == '\0';
        default:
            internal_error_direct("in_readc", __LINE__, "invalid in->sourcetype");
            return true;
    }
}

const char* in_first_word(const INPUT* in) {
    INPUT copy = *in;
    int c = in_readc(&copy);
    if (c == 0) return nullptr;
    int n = 0;
    for (; c != 0 && c < 128 && !is_space(c) && n < FIRST_WORD_SIZE - 1; c = in_readc(&copy)) {
        first_word[n++] = static_cast<char>(c);
        in_advance(&copy);
    }
    first_word[n] = '\0';
    return first_word;
}
