// Arbitrary bytes through the server's parsers: the listing reader, the
// request handler and the ARDP server side (answers go to a loopback sink).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/udp_peer.h"
#include "tests/tools/fixture.h"
#include "tools/server/ardp_server.h"
#include "tools/server/index.h"
#include "tools/server/protocol.h"

namespace {

// Builds an index from the fixture listing under the host name ftp.museum.example, giving
// 857000000 as the load time; the load report is not checked.
ArchiveIndex museum() {
    ArchiveIndex index;
    LoadReport r;
    index.load_listing_text("ftp.museum.example", kMuseumListing, 857000000, &r);
    return index;
}

// Held as a function-local static by the entry point, so the museum index, the server config and
// the sink socket are built once and shared by every input.
struct Harness {
    MemoryIndex index{museum()};
    ServerConfig config{"archie.test(1525)", "motd", SERVER_MAX_REPLY_OCTETS};
    int fd = -1;
    sockaddr_in sink{};
    Harness() {
        fd = loopback_socket(&sink);  // answers come back here
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness h;
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first octet picks the reader by its value modulo 3. In the last case its bits also shape
    // the server: the whole octet is the fault seed, bit 0x10 turns on duplicates and bit 0x20
    // makes the peer a stranger.
    switch (data[0] % 3) {
        case 0: {
            ArchiveIndex index;
            LoadReport r;
            index.load_listing_text("fuzz.example", text, 857000000, &r);
            break;
        }
        case 1: {
            RequestSummary summary;
            handle_request(h.index, h.config, text, &summary);
            break;
        }
        default: {
            FaultOptions faults;
            faults.seed = data[0];
            faults.duplicate_percent = data[0] & 0x10 ? 50 : 0;
            ServerLimits limits;
            if (data[0] & 0x20) {  // a stranger: first windows and a small budget
                limits.trusted.clear();
                limits.peer_octets_burst = 8192;
            }
            // Every request the ARDP server assembles is answered through the same handle_request
            // path as case 1, against the shared museum index.
            ArdpServer server(h.fd, [&](const ServedRequest& req) {
                RequestSummary summary;
                return handle_request(h.index, h.config, req.text, &summary);
            }, faults, limits);
            size_t at = 0;
            // Datagrams are framed as in the other fuzzers: one length octet, then at most that
            // many octets, with at most 64 datagrams. Example: the text "\x03abcd" gives the
            // datagram "abc"; then 'd' is read as a length of 100 with nothing left, which gives
            // an empty datagram.
            for (int n = 0; at < text.size() && n < 64; ++n) {
                const size_t len = static_cast<unsigned char>(text[at++]);
                const size_t take = len < text.size() - at ? len : text.size() - at;
                server.on_datagram(reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(take),
                                   h.sink, n);
                at += take;
                server.run_due(n);
            }
            // Reads the sink without blocking until it is empty, so answers from this input are
            // not left queued for the next one.
            char buf[2048];
            while (recv(h.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
            break;
        }
    }
    return 0;
}
