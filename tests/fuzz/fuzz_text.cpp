// Arbitrary bytes through the line reader (as a packet chain cut where the
// input says), the tokenisers and the scanner with the protocol's formats.
// Each line must read exactly as the plain reference reader reads it, and
// the grammar's field scans must agree with the scanner formats they stand
// for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/line_reference.h"
#include "tests/support/packets.h"
#include "tests/support/scan_reference.h"
#include "text/counted.h"
#include "text/lines.h"
#include "text/perr.h"
#include "text/qscan.h"
#include "text/terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first octet chooses where the text is cut into packets.
    const size_t step = 1 + data[0] % 64;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<size_t> cuts;
    for (size_t at = step; at < text.size(); at += step) cuts.push_back(at);
    PACKET* chain = chain_from_pieces(cut_at(text, cuts));
    INPUT in, reference;
    in_from_packets(&in, chain, nullptr);
    in_from_packets(&reference, chain, nullptr);
    for (int lines = 0; !in_at_end(&in) && lines < 10000; ++lines) {
        const char* line = nullptr;
        const char* rest = nullptr;
        const ReferenceLine want = reference_in_line(&reference);
        const int16_t code = in_line(&in, &line, &rest);
        if (code != want.code || in.offset != reference.offset || in_at_end(&in) != in_at_end(&reference) ||
            (code == 0 && (want.line != line || want.rest != rest)) || (code != 0 && want.error != p_error_text))
            __builtin_trap();
        if (code != 0) break;
        if (!scan_reference::compare_link_scan(rest).empty() ||
            !scan_reference::compare_attribute_scan(rest).empty())
            __builtin_trap();
        tk_release_list(tk_split_components(rest));
        tk_release_list(tk_split_path(rest));

        char word[415];
        char small[100];
        char big[300];
        int16_t n16;
        int32_t n32;
        const char* r = nullptr;
        char* grow = nullptr;
        qsscanf(line, "%'&s %r", &grow, &r);
        qsscanf(line, "%!!s %r", word, static_cast<int>(sizeof word), &r);
        qsscanf(line, "ATTRIBUTE%!!(>) %r", small, static_cast<int>(sizeof small), &r);
        qsscanf(line, "%*s %'$$[^\n\r]", big, static_cast<int>(sizeof big));
        qsscanf(line, "%*s %d %ld %'!!S", &n16, &n32, big, static_cast<int>(sizeof big));
        qsscanf(line, "%~%r%'*(^\n\r)%r", &r, &r);
        st_release(grow);
    }
    // Server text on its way to a terminal keeps no control character.
    if (terminal_control_in(terminal_escape(text)) || terminal_control_in(terminal_escape(text, true), true))
        __builtin_trap();
    // The string source sees the same bytes up to the first NUL.
    INPUT s = in_from_string(text.c_str(), 0);
    for (int lines = 0; !in_at_end(&s) && lines < 10000; ++lines) {
        const char* line = nullptr;
        const char* rest = nullptr;
        if (in_line(&s, &line, &rest) != 0) break;
    }
    packet_list_free(chain);
    return 0;
}
