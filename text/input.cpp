#include "text/input.h"

#include <cstring>

#include "text/chars.h"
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

void in_next_packet(INPUT* in) { settle(in, in->packet->next); }

int in_bad_source(const char* message) {
    // The report names the character reader, whichever operation met the INPUT.
    return internal_error_direct("in_readc", __LINE__, message);
}

int in_readc_ahead(const INPUT* in, int n) {
    INPUT copy = *in;
    for (int i = 0; i < n; ++i) in_advance(&copy);
    return in_readc(&copy);
}

int64_t in_take(INPUT* in, char* dest, int64_t n) {
    int64_t taken = 0;
    while (taken < n) {
        if (in->sourcetype == SOURCE_PACKETS) {
            if (in->packet == nullptr) break;
            // Never empty: the read position rests on a packet with text.
            const size_t k = strnlen(in->packet_pos, static_cast<size_t>(n - taken));
            std::memcpy(dest + taken, in->packet_pos, k);
            taken += static_cast<int64_t>(k);
            in->packet_pos += k;
            in->offset += static_cast<uint32_t>(k);
            if (*in->packet_pos == '\0') settle(in, in->packet->next);
        } else if (in->sourcetype == SOURCE_STRING) {
            const size_t k = strnlen(in->string_pos, static_cast<size_t>(n - taken));
            std::memcpy(dest + taken, in->string_pos, k);
            taken += static_cast<int64_t>(k);
            in->string_pos += k;
            break;  // the string has ended or n characters were taken
        } else {
            in_bad_source("invalid in->iotype");
            break;
        }
    }
    return taken;
}

const char* in_first_word(const INPUT* in) {
    INPUT copy = *in;
    int c = in_readc(&copy);
    if (c == 0) return nullptr;
    int n = 0;
    // The word's characters in the current piece of text are taken straight
    // from it; a word that runs on into the next packet goes on below.
    const char* p = copy.sourcetype == SOURCE_PACKETS ? copy.packet_pos
                    : copy.sourcetype == SOURCE_STRING ? copy.string_pos
                                                       : nullptr;
    if (p != nullptr) {
        // Copied as it is measured: the words are short, and a copy of a
        // length known only at run time costs more than the loop.
        while (n < FIRST_WORD_SIZE - 1 && chars::in(chars::kFirstWord, p[n])) {
            first_word[n] = p[n];
            ++n;
        }
        if (n == FIRST_WORD_SIZE - 1 || p[n] != '\0') {
            first_word[n] = '\0';
            return first_word;
        }
        // n characters to the end of this piece: continue from there.
        if (n > 0) {
            in_take(&copy, first_word, n);
            c = in_readc(&copy);
        }
    }
    for (; c != 0 && c < 128 && !is_space(c) && n < FIRST_WORD_SIZE - 1; c = in_readc(&copy)) {
        first_word[n++] = static_cast<char>(c);
        in_advance(&copy);
    }
    first_word[n] = '\0';
    return first_word;
}
