/*
 * Builds a linked PACKET chain with one packet per piece of text, numbered from 1, and cuts a text
 * at given offsets to make those pieces.
 */
#include "tests/support/packets.h"

#include <cstring>

#include "text/list.h"

PACKET* chain_from_pieces(const std::vector<std::string>& pieces) {
    PACKET* chain = nullptr;
    int32_t seq = 0;
    for (const auto& piece : pieces) {
        PACKET* p = packet_alloc();
        // room keeps one octet for the terminating NUL; longer pieces are cut to fit.
        const size_t room = PACKET_DATA_SIZE - PACKET_TEXT_OFFSET - 1;
        const size_t n = piece.size() < room ? piece.size() : room;
        std::memcpy(p->text, piece.data(), n);
        p->text[n] = '\0';
        p->length = static_cast<int16_t>(n);
        p->seq = ++seq;
        list_append(chain, p);
    }
    return chain;
}

std::vector<std::string> cut_at(const std::string& text, const std::vector<size_t>& offsets) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t at : offsets) {
        // For example, offsets {2, 5} on "abcdefg" give "ab", "cde" and "fg"; n offsets always
        // make n + 1 pieces.
        pieces.push_back(text.substr(from, at - from));
        from = at;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}
