/*
 * Tests the Archie query and the Prospero directory listing over the ardp transport, against
 * canned servers that record each request and answer with fixed text or per request number. The
 * ArchieQuery fixture clears the shared transport, resolver and error state before and after each
 * test, because the socket, host table, priority and error globals outlive a single query. Its
 * helpers start a query and re-enter it after each poll until it no longer answers AQ_PENDING,
 * either on the real clock or on a hand-moved one. Checks cover the exact request bytes, the
 * results list and its attributes, error codes and texts, forwarding, union links and host
 * resolution handed back to the caller. Separate tests cover restrictions, link host and path, and
 * replica flattening.
 */
#include <poll.h>

#include <string>
#include <vector>

#include "archie/archie.h"
#include "prospero/status.h"
#include "tests/support/canned_server.h"
#include "tests/support/capture.h"
#include "tests/support/fake_clock.h"
#include "text/lines.h"
#include "text/list.h"
#include "transport/net.h"

namespace {

// Every request begins with these two lines; a header-only query sends nothing more.
const char* const kHeader = "VERSION 5 aWdw(VESTIGOR_16_bit_1_1)\nAUTHENTICATE '' UNAUTHENTICATED nobody\n";

// Builds one LINK reply line; for example, link_line("a", "ftp.example", "/pub/a") gives "LINK L
// FILE a INTERNET-D ftp.example ASCII /pub/a 0\n".
std::string link_line(const std::string& name, const std::string& host, const std::string& path,
                      const char* target = "FILE") {
    return "LINK L " + std::string(target) + " " + name + " INTERNET-D " + host + " ASCII " + path + " 0\n";
}

class ArchieQuery : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared transport and error state from an earlier test would otherwise carry its socket,
        // hosts or errors into this one.
        ardp_reset_state();
        ardp_port_range = 0;
        p_clear_errors();
    }
    void TearDown() override {
        // Frees what the query built before the transport state is cleared.
        archie_query_reset(&q);
        ardp_reset_state();
    }

    // Like run, on the hand-moved clock: whenever nothing arrives for a
    // while, the clock jumps to the query's deadline, so that a query that
    // would time out does so at once.
    int16_t run_on_clock(ARCHIE_QUERY* query, uint16_t first_flags = AQ_KEEP_ORDER | AQ_NONBLOCKING,
                         uint16_t again_flags = AQ_NONBLOCKING) {
        int16_t r = archie_query(query, first_flags);
        // The 1000-round bound keeps a stuck query from hanging the test; the helper then returns
        // AQ_PENDING and the check fails.
        for (int rounds = 0; r == AQ_PENDING && rounds < 1000; ++rounds) {
            pollfd p{query->socket, POLLIN, 0};
            // A 200 ms poll with nothing to read moves the clock only forward, never past or back
            // from the deadline.
            if (poll(&p, 1, 200) == 0 && fake_now < query->deadline.sec) fake_now = query->deadline.sec;
            r = archie_query(query, again_flags);
        }
        return r;
    }

    // Starts the query with flags 3 and re-enters with 2 on readability or at
    // the deadline, as the desktop form does.
    int16_t run(ARCHIE_QUERY* query, uint16_t first_flags = AQ_KEEP_ORDER | AQ_NONBLOCKING) {
        int16_t r = archie_query(query, first_flags);
        for (int rounds = 0; r == AQ_PENDING && rounds < 1000; ++rounds) {
            pollfd p{query->socket, POLLIN, 0};
            const int32_t left = query->deadline.sec - ardp_clock();
            // Waits for readability at most until the deadline, in milliseconds: with 5 seconds
            // left it polls for 5000 ms, and once the deadline has passed it polls for 0 so the
            // re-entry sees the timeout.
            poll(&p, 1, left > 0 ? left * 1000 : 0);
            r = archie_query(query, AQ_NONBLOCKING);
        }
        return r;
    }

    std::vector<std::string> result_names() const {
        std::vector<std::string> names;
        // Walks the results by next; a link without a name is recorded as "".
        for (const VLINK* v = q.results; v != nullptr; v = v->next) names.emplace_back(v->name ? v->name : "");
        return names;
    }

    void search(const std::string& host, char type, const char* text) {
        // The host text is kept in the fixture so the pointer in q.host stays valid for the whole
        // query.
        host_ = host;
        q.host = host_.c_str();
        q.search_string = text;
        q.search_type = type;
        // These three limits of 20 appear in the request as MATCH(20,20,20,0,S).
        q.max_hits = q.max_match = q.max_hits_pm = 20;
    }

    // The query under test; TearDown resets it after each test.
    ARCHIE_QUERY q;
    std::string host_;
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(ArchieQuery, RequestBytes) {
    CannedServer server([](const std::string&, int) { return "NONE-FOUND\n"; });
    search(server.host_spec(), 'S', "emacs");
    EXPECT_EQ(run(&q), 0);
    archie_query_reset(&q);
    search(server.host_spec(), 'S', "emacs");
    // AQ_MOTD puts PARAMETER GET MOTD ahead of the DIRECTORY line.
    EXPECT_EQ(run(&q, AQ_KEEP_ORDER | AQ_NONBLOCKING | AQ_MOTD), 0);
    archie_query_reset(&q);
    // A header-only query sends just kHeader, as the third request shows.
    search(server.host_spec(), AQ_HEADER_ONLY, "");
    EXPECT_EQ(run(&q), 0);
    const V requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], std::string(kHeader) +
                               "DIRECTORY ASCII ARCHIE'/MATCH(20,20,20,0,S)/emacs'\nLIST ATTRIBUTES COMPONENTS\n");
    EXPECT_EQ(requests[1], std::string(kHeader) +
                               "PARAMETER GET MOTD\nDIRECTORY ASCII ARCHIE'/MATCH(20,20,20,0,S)/emacs'\n"
                               "LIST ATTRIBUTES COMPONENTS\n");
    EXPECT_EQ(requests[2], kHeader);
}

TEST_F(ArchieQuery, OptionsComponentsAndServerFilters) {
    CannedServer server([](const std::string&, int) { return "SUCCESS\n"; });
    VLINK* dlink = vl_alloc();
    dlink->host = stcopy(server.host_spec().c_str());
    dlink->hsoname = stcopy("/pub");
    VDIR dir;
    // The flags become option words: LIST_EXPAND_FIELD with LIST_VERIFY is sent as EXPAND+VERIFY,
    // flags 0 as '', and the component follows COMPONENTS.
    EXPECT_EQ(p_get_dir(dlink, "*.txt", &dir, LIST_EXPAND_FIELD | LIST_VERIFY, nullptr), 0);
    EXPECT_EQ(dir.status, VDIR_LISTED);
    EXPECT_EQ(p_get_dir(dlink, nullptr, &dir, 0, nullptr), 0);
    ARCHIE_QUERY restricted;
    // The comma-separated value becomes the arguments "edu com" of one AR_DOMAIN filter.
    archie_restrict(&restricted, "AR_DOMAIN", "edu,com", ',');
    dlink->filters = fl_copy(restricted.restrictions, true);
    // With filters attached the option reads ATTRIBUTES+FILTER, a FILTER line follows, and the
    // component given here is not sent.
    EXPECT_EQ(p_get_dir(dlink, "ignored", &dir, LIST_ATTRIBUTES, nullptr), 0);
    archie_query_reset(&restricted);
    const V requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], std::string(kHeader) + "DIRECTORY ASCII '/pub'\nLIST EXPAND+VERIFY COMPONENTS *.txt\n");
    EXPECT_EQ(requests[1], std::string(kHeader) + "DIRECTORY ASCII '/pub'\nLIST '' COMPONENTS\n");
    EXPECT_EQ(requests[2], std::string(kHeader) +
                               "DIRECTORY ASCII '/pub'\nLIST ATTRIBUTES+FILTER COMPONENTS\n"
                               "FILTER DIRECTORY SERVER PRE PREDEFINED AR_DOMAIN ARGS edu com\n");
    vl_free(dlink);
}

TEST_F(ArchieQuery, MatchesWithAttributes) {
    CannedServer server([](const std::string&, int) {
        // The ATTRIBUTE lines attach to the LINK before them, so the first result carries five
        // attributes and the directory link none.
        return link_line("emacs-19.tar.gz", "ftp.gnu.example", "/pub/gnu/emacs-19.tar.gz") +
               "ATTRIBUTE LINK FIELD OWNER root\n"
               "ATTRIBUTE OBJECT INTRINSIC SIZE ASCII 1234567\n"
               "ATTRIBUTE OBJECT INTRINSIC UNIX-MODES ASCII -rw-r--r--\n"
               "ATTRIBUTE OBJECT INTRINSIC LAST-MODIFIED ASCII 19960615120000Z\n"
               "ATTRIBUTE OBJECT INTRINSIC AR_H_IP_ADDR ASCII 10.0.0.1\n" +
               link_line("emacs", "ftp.other.example", "ARCHIE/HOST/ftp.other.example/pub/emacs", "DIRECTORY") +
               "PARAMETER VALUE MOTD 'hello from the museum'\n";
    });
    search(server.host_spec(), 'S', "emacs");
    ASSERT_EQ(run(&q, AQ_KEEP_ORDER | AQ_NONBLOCKING | AQ_MOTD), 0);
    EXPECT_EQ(q.state, AQ_DONE);
    EXPECT_EQ(result_names(), (V{"emacs-19.tar.gz", "emacs"}));
    const VLINK* first = q.results;
    size_t n = 0;
    ASSERT_TRUE(ListShapeOk(first->attributes, &n));
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(first->attributes->next->name, "SIZE");
    // The attribute's value is a token sequence; SIZE is the second attribute and its first token
    // is the number as sent.
    EXPECT_STREQ(first->attributes->next->value.sequence->token, "1234567");
    ASSERT_NE(q.motd, nullptr);
    EXPECT_STREQ(q.motd, "hello from the museum");
    char host[64];
    // For a FILE link the host and path are the link's own; for the DIRECTORY link whose hsoname
    // starts with ARCHIE/HOST/ they are taken from the hsoname.
    EXPECT_STREQ(archie_link_host(first, host, sizeof host), "ftp.gnu.example");
    EXPECT_STREQ(archie_link_path(first), "/pub/gnu/emacs-19.tar.gz");
    EXPECT_STREQ(archie_link_host(first->next, host, sizeof host), "ftp.other.example");
    EXPECT_STREQ(archie_link_path(first->next), "/pub/emacs");
    // A search leaves query_link null; only a listing points it at the listed link.
    EXPECT_EQ(q.query_link, nullptr);
}

TEST_F(ArchieQuery, DirectoryListingOfALink) {
    CannedServer server([](const std::string& request, int) {
        EXPECT_NE(request.find("DIRECTORY ASCII ARCHIE'/HOST/ftp.example/pub'"), std::string::npos) << request;
        return link_line("a", "ftp.example", "/pub/a") + link_line("b", "ftp.example", "/pub/b");
    });
    // AQ_LIST_LINK lists the directory named by dir_link instead of searching, and the request
    // quotes its hsoname after ARCHIE.
    q.search_type = AQ_LIST_LINK;
    q.dir_link = vl_alloc();
    q.dir_link->host = stcopy(server.host_spec().c_str());
    q.dir_link->hsoname = stcopy("ARCHIE/HOST/ftp.example/pub");
    // ardp_priority is a global, so it is put back to 0 at once and later tests send with the
    // default.
    ardp_priority = 32765;
    EXPECT_EQ(run(&q), 0);
    ardp_priority = 0;
    EXPECT_EQ(result_names(), (V{"a", "b"}));
    EXPECT_EQ(q.query_link, q.dir_link);
}

TEST_F(ArchieQuery, RepliesThatEndTheQuery) {
    struct {
        const char* name;
        std::string reply;
        int16_t code;
        const char* error_text;
    } cases[] = {
        {"none found", "NONE-FOUND\n", 0, ""},
        {"not found", "FAILURE NOT-FOUND no such thing\n", 244, "no such thing"},
        {"malformed link", "LINK L FILE x\n", 252, "Too few arguments: LINK' L FILE x'"},
        {"unterminated quote", "LINK L FILE 'x\n", 101, "Read Prospero message with an unterminated quote"},
        {"server error", "ERROR bad request\n", 253, "bad request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = c.reply;
        CannedServer server([reply](const std::string&, int) { return reply; });
        archie_query_reset(&q);
        search(server.host_spec(), 'S', "x");
        EXPECT_EQ(run(&q), c.code);
        EXPECT_EQ(q.state, c.code == 0 ? AQ_DONE : c.code);
        EXPECT_EQ(p_error_code, c.code);
        EXPECT_STREQ(p_error_text, c.error_text);
        EXPECT_EQ(q.results, nullptr);
        EXPECT_EQ(q.dir.pending, nullptr);
    }
}

TEST_F(ArchieQuery, ForwardingIsFollowedTwentyTimes) {
    for (int forwards : {20, 21}) {
        SCOPED_TRACE(forwards);
        std::string self;
        CannedServer server([&self, forwards](const std::string&, int number) {
            // The server forwards to itself while the request number is below forwards, then
            // answers with a link.
            if (number < forwards)
                return "FORWARDED INTERNET-D " + self + " ASCII ARCHIE/MOVED/" + std::to_string(number) + " 0 0\n";
            return link_line("found", "h", "/x");
        });
        self = server.host_spec();
        archie_query_reset(&q);
        search(self, 'S', "x");
        const int16_t r = run(&q);
        const V requests = server.requests();
        if (forwards == 20) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(result_names(), V{"found"});
            // Twenty forwards are followed: 21 requests in all, the last naming MOVED/19.
            ASSERT_EQ(requests.size(), 21u);
            EXPECT_NE(requests[20].find("ARCHIE'/MOVED/19'"), std::string::npos);
        } else {
            // On the 21st forward the query stops with P_FORWARD_CHAIN_TOO_LONG instead of sending
            // a 22nd request.
            EXPECT_EQ(r, P_FORWARD_CHAIN_TOO_LONG);
            EXPECT_EQ(requests.size(), 21u);
        }
    }
}

TEST_F(ArchieQuery, ReEntryWithoutNonBlockingWaits) {
    UdpPeer peer;
    search(peer.host_spec(), 'C', "x");
    // Flags 3 are the same as the fixture's starting flags, keep order and non-blocking.
    ASSERT_EQ(archie_query(&q, 3), AQ_PENDING);
    Datagram d;
    ASSERT_TRUE(peer.receive(&d));
    // The query works on the shared transport socket and has a deadline once its request is out.
    EXPECT_EQ(q.socket, ardp_socket);
    EXPECT_GT(q.deadline.sec, 0);
    EXPECT_EQ(archie_query(&q, AQ_NONBLOCKING), AQ_PENDING);  // nothing new is sent
    EXPECT_TRUE(peer.drain().empty());
    // The server's queue note reaches the record.
    ReplyHeader note{d.cid_net(), 0, 0, 1, 0, 0, 254, {0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x5A}};
    // The server's queue note arrives without results; the query stays pending and records the
    // position and expected time it carries.
    peer.send(reply_packet(note, ""), d.from);
    EXPECT_EQ(archie_query(&q, AQ_NONBLOCKING), AQ_PENDING);
    EXPECT_EQ(q.queue_pos, 4);
    EXPECT_EQ(q.expected_time, 90);
    peer.respond_in_background([](UdpPeer& self, const Datagram& got) {
        if (got.field(3) != 0) send_reply(self, got, "NONE-FOUND\n");
    });
    // The answer to the first request carries the link the query returns.
    send_reply(peer, d, link_line("late", "h", "/late"));
    // Without AQ_NONBLOCKING the call waits for the reply itself and returns 0, not AQ_PENDING.
    EXPECT_EQ(archie_query(&q, 0), 0);  // blocking from here on
    EXPECT_EQ(result_names(), V{"late"});
}

TEST_F(ArchieQuery, TypesWithoutAPathAreRefused) {
    // These search types are refused with PFAILURE before any socket is opened, so ardp_socket
    // stays -1.
    for (char type : {'\0', '\4', ' '}) {
        archie_query_reset(&q);
        search("127.0.0.1(9)", type, "x");
        EXPECT_EQ(archie_query(&q, 3), PFAILURE);
        EXPECT_EQ(q.state, PFAILURE);
        EXPECT_EQ(ardp_socket, -1);  // nothing was sent
    }
    archie_query_reset(&q);
    q.search_type = 'S';
    // With type 'S' and the host the reset left, the query fails with ARDP_BAD_HOSTNAME, whose
    // text p_error_message gives.
    EXPECT_EQ(archie_query(&q, 3), ARDP_BAD_HOSTNAME);
    EXPECT_STREQ(p_error_message(q.state), "Can't resolve hostname (ardp)");
}

TEST_F(ArchieQuery, UnionLinksAndComponentFilter) {
    std::string self;
    CannedServer server([&self](const std::string& request, int) -> std::string {
        if (request.find("/union-dir") != std::string::npos) return link_line("from-union.txt", "h", "/u/x");
        // Two union links: the DIRECTORY one is listed at /union-dir on the same server, the
        // OBJECT one is not expanded.
        return "LINK U DIRECTORY u1 INTERNET-D " + self + " ASCII /union-dir 0\n"
               "LINK U OBJECT u2 INTERNET-D " + self + " ASCII /union-obj 0\n" +
               link_line("keep.txt", "h", "/k") + link_line("drop.bin", "h", "/d");
    });
    self = server.host_spec();
    VLINK* dlink = vl_alloc();
    dlink->host = stcopy(self.c_str());
    dlink->hsoname = stcopy("/top");
    VDIR dir;
    // The component *.txt filters the links: keep.txt and the union's from-union.txt stay,
    // drop.bin goes, and with LIST_NOSORT the union's links follow the others.
    ASSERT_EQ(p_get_dir(dlink, "*.txt", &dir, LIST_EXPAND_FIELD | LIST_NOSORT, nullptr), 0);
    std::vector<std::string> names;
    for (const VLINK* v = dir.links; v != nullptr; v = v->next) names.emplace_back(v->name);
    EXPECT_EQ(names, (V{"keep.txt", "from-union.txt"}));
    ASSERT_NE(dir.ulinks, nullptr);
    EXPECT_EQ(dir.ulinks->expansion, UL_EXPANDED);
    // The union links are kept in ulinks with their outcome: the first expanded, the OBJECT link
    // marked UL_FAILED.
    EXPECT_EQ(dir.ulinks->next->expansion, UL_FAILED);
    // One request for /top and one for the union directory.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_STREQ(dlink->hsoname, "/union-dir");  // the link names the expanded union link
    vl_free_list(dir.links);
    vl_free_list(dir.ulinks);
    vl_free(dlink);
}

TEST_F(ArchieQuery, UnresolvedComponents) {
    CannedServer server([](const std::string&, int number) -> std::string {
        // The first reply leaves c and d unresolved; the later ones name five components.
        if (number == 0) return "UNRESOLVED c d\n";
        return "UNRESOLVED a b c d e\n";
    });
    VLINK* dlink = vl_alloc();
    dlink->host = stcopy(server.host_spec().c_str());
    dlink->hsoname = stcopy("/");
    TOKEN* acomp = tk_split_path("b/c/d");
    VDIR dir;
    // a with b/c/d is sent as a/b/c/d, and the unresolved rest "c d" replaces acomp, so it now
    // holds two tokens starting with c.
    EXPECT_EQ(p_get_dir(dlink, "a", &dir, 0, &acomp), 0);
    EXPECT_EQ(token_count(acomp), 2);
    EXPECT_STREQ(elt(acomp, 0), "c");
    EXPECT_EQ(server.requests()[0], std::string(kHeader) + "DIRECTORY ASCII '/'\nLIST '' COMPONENTS a/b/c/d\n");
    // The second call sends a/c/d, three components, and the reply's five are refused.
    EXPECT_EQ(p_get_dir(dlink, "a", &dir, 0, &acomp), PERR_BAD_RESPONSE);  // longer than what was sent
    tk_release_list(acomp);
    vl_free(dlink);
}

// --- Long replies, other hosts, stale state ----------------------------------

TEST_F(ArchieQuery, MoreThanSixtyFiveThousandLinksAreAllKept) {
    // 70000 links is more than 65535, the largest unsigned 16-bit count, and every one must be
    // kept.
    constexpr int kLinks = 70000;
    std::string reply;
    for (int i = 0; i < kLinks; ++i) {
        const std::string n = std::to_string(i);
        reply.append("LINK L FILE n").append(n).append(" INTERNET-D h ASCII /n").append(n).append(" 0\n");
    }
    CannedServer server([&reply](const std::string&, int) { return reply; });
    FakeClock clock;
    search(server.host_spec(), 'S', "n");
    // Without AQ_NONBLOCKING the query blocks until done; FakeClock supplies the time it reads.
    EXPECT_EQ(archie_query(&q, AQ_KEEP_ORDER), 0);  // blocking, on the hand-moved clock
    size_t n = 0;
    ASSERT_TRUE(ListShapeOk(q.results, &n));
    EXPECT_EQ(n, static_cast<size_t>(kLinks));
    ASSERT_NE(q.results, nullptr);
    EXPECT_STREQ(q.results->name, "n0");
    // The head's prev points at the last link, so the tail is reached in one step: n69999 is the
    // 70000th.
    EXPECT_STREQ(q.results->prev->name, "n69999");
}

TEST_F(ArchieQuery, ForwardedToADottedAddressGoesThere) {
    // The first server is reached through the caller's own resolution, as the
    // search form and the command-line client do; the second is named by a
    // dotted address of its own.
    CannedServer second([](const std::string&, int) { return link_line("at-second", "h", "/x"); }, 1250,
                        "127.0.0.2");
    const std::string second_spec = second.host_spec();
    CannedServer first([&second_spec](const std::string&, int) {
        return "FORWARDED INTERNET-D " + second_spec + " ASCII ARCHIE/MOVED 0 0\n";
    });
    // The first server's address is supplied through resolved_host, so the name archie.example is
    // never looked up.
    HOST_ENTRY first_host;
    first_host.addr_type = AF_INET;
    first_host.addr_length = 4;
    first_host.addr_count = 1;
    net_parse_address("127.0.0.1", &first_host.addresses[0]);
    // resolved_host stands for the caller's own resolution of the first host.
    resolved_host = &first_host;
    FakeClock clock;
    search("archie.example(" + std::to_string(first.port()) + ")", 'S', "x");
    EXPECT_EQ(run_on_clock(&q), 0);
    EXPECT_EQ(result_names(), V{"at-second"});
    EXPECT_EQ(first.requests().size(), 1u);
    const V moved = second.requests();
    ASSERT_EQ(moved.size(), 1u);
    // The forward names a dotted address, so the second server receives the moved path without any
    // lookup.
    EXPECT_NE(moved[0].find("DIRECTORY ASCII ARCHIE'/MOVED'"), std::string::npos);
}

namespace {

// Every name fake_resolver is asked for, in order, so a test can check which lookups the query
// made.
std::vector<std::string> lookups;
int fake_resolver(const char* name, HOST_ENTRY* out) {
    lookups.emplace_back(name);
    *out = HOST_ENTRY{};
    if (std::string(name) != "mirror.example") return NET_HOST_NOT_FOUND;
    out->addr_type = AF_INET;
    out->addr_length = 4;
    out->addr_count = 1;
    net_parse_address("127.0.0.2", &out->addresses[0]);
    return 0;
}

}  // namespace

TEST_F(ArchieQuery, ForwardedToANamedHostIsResolvedFirst) {
    struct {
        const char* name;
        const char* forwarded_to;
        bool hand_back;    // the caller resolves (AQ_RESOLVE_ASYNC)
        int lookup_error;  // what the caller's lookup gives
        int16_t result;
    } cases[] = {
        {"resolved by the query", "mirror.example", false, 0, 0},
        {"resolved by the caller", "mirror.example", true, 0, 0},
        {"caller's lookup fails", "mirror.example", true, NET_HOST_NOT_FOUND, ARDP_BAD_HOSTNAME},
        {"query's lookup fails", "nowhere.example", false, 0, ARDP_BAD_HOSTNAME},
    };
    // The resolver is a global; it is put back to net_resolve after the cases.
    archie_resolver = fake_resolver;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lookups.clear();
        // Clears the host table so each case starts with mirror.example unknown and the lookup
        // under test really happens.
        ardp_hosts_clear();
        archie_query_reset(&q);
        CannedServer second([](const std::string&, int) { return link_line("at-second", "h", "/x"); }, 1250,
                            "127.0.0.2");
        const std::string to = std::string(c.forwarded_to) + "(" + std::to_string(second.port()) + ")";
        CannedServer first([&to](const std::string&, int) {
            return "FORWARDED INTERNET-D " + to + " ASCII ARCHIE/MOVED 0 0\n";
        });
        FakeClock clock;
        search(first.host_spec(), 'S', "x");
        // With AQ_RESOLVE_ASYNC the query hands the forwarded name back to the caller instead of
        // calling archie_resolver.
        const uint16_t flags = AQ_NONBLOCKING | (c.hand_back ? AQ_RESOLVE_ASYNC : 0);
        int16_t r = run_on_clock(&q, flags | AQ_KEEP_ORDER, flags);
        if (c.hand_back) {
            ASSERT_EQ(r, AQ_RESOLVE);
            EXPECT_EQ(q.state, AQ_PENDING);
            ASSERT_NE(archie_query_host_to_resolve(&q), nullptr);
            EXPECT_STREQ(archie_query_host_to_resolve(&q), c.forwarded_to);
            EXPECT_TRUE(second.requests().empty());  // nothing goes out before the name is known
            // Asking again before an answer returns AQ_RESOLVE once more and sends nothing.
            EXPECT_EQ(archie_query(&q, flags), AQ_RESOLVE);  // still waiting: asked again
            HOST_ENTRY entry;
            // In the failing case the entry is never filled; a null entry and the error go to
            // archie_query_host_resolved.
            const int error = c.lookup_error != 0 ? c.lookup_error : fake_resolver(c.forwarded_to, &entry);
            archie_query_host_resolved(&q, error == 0 ? &entry : nullptr, error);
            r = run_on_clock(&q, flags, flags);
        } else {
            // Without the hand-back the query calls the resolver itself, exactly once and for the
            // forwarded name.
            EXPECT_EQ(lookups, V{c.forwarded_to});
        }
        EXPECT_EQ(r, c.result);
        if (c.result == 0) {
            EXPECT_EQ(result_names(), V{"at-second"});
            EXPECT_EQ(second.requests().size(), 1u);
        } else {
            // A failed lookup ends the query with ARDP_BAD_HOSTNAME, leaves NET_HOST_NOT_FOUND in
            // last_net_error and never reaches the second server.
            EXPECT_EQ(last_net_error, NET_HOST_NOT_FOUND);
            EXPECT_TRUE(second.requests().empty());
        }
        EXPECT_EQ(first.requests().size(), 1u);
    }
    archie_resolver = net_resolve;
}

TEST_F(ArchieQuery, UnionLinkToAnotherHostIsListedThere) {
    CannedServer second([](const std::string&, int) { return link_line("from-second", "h", "/u/x"); }, 1250,
                        "127.0.0.2");
    const std::string second_spec = second.host_spec();
    CannedServer first([&second_spec](const std::string&, int) {
        return "LINK U DIRECTORY u1 INTERNET-D " + second_spec + " ASCII /union-dir 0\n" + link_line("here", "h", "/k");
    });
    HOST_ENTRY first_host;
    first_host.addr_type = AF_INET;
    first_host.addr_length = 4;
    first_host.addr_count = 1;
    net_parse_address("127.0.0.1", &first_host.addresses[0]);
    resolved_host = &first_host;
    FakeClock clock;
    VLINK* dlink = vl_alloc();
    // The first host is named, but resolved_host supplies its address, as in the forwarding test
    // above.
    dlink->host = stcopy(("archie.example(" + std::to_string(first.port()) + ")").c_str());
    dlink->hsoname = stcopy("/top");
    VDIR dir;
    ASSERT_EQ(p_get_dir(dlink, nullptr, &dir, LIST_EXPAND_FIELD | LIST_NOSORT, nullptr), 0);
    std::vector<std::string> names;
    for (const VLINK* v = dir.links; v != nullptr; v = v->next) names.emplace_back(v->name);
    EXPECT_EQ(names, (V{"here", "from-second"}));
    ASSERT_NE(dir.ulinks, nullptr);
    EXPECT_EQ(dir.ulinks->expansion, UL_EXPANDED);
    // The union link names the second server by its own address, so the listing is sent there,
    // once.
    EXPECT_EQ(second.requests().size(), 1u);
    vl_free_list(dir.links);
    vl_free_list(dir.ulinks);
    vl_free(dlink);
}

TEST_F(ArchieQuery, UnionLinkToANamedHostWaitsForItsResolution) {
    for (const bool resolves : {true, false}) {
        SCOPED_TRACE(resolves ? "resolved" : "lookup failed");
        ardp_hosts_clear();
        CannedServer second([](const std::string&, int) { return link_line("from-second", "h", "/u/x"); }, 1250,
                            "127.0.0.2");
        const std::string second_spec = "mirror.example(" + std::to_string(second.port()) + ")";
        CannedServer first([&second_spec](const std::string&, int) {
            return "LINK U DIRECTORY u1 INTERNET-D " + second_spec + " ASCII /union-dir 0\n" +
                   link_line("here", "h", "/k");
        });
        FakeClock clock;
        VLINK* dlink = vl_alloc();
        dlink->host = stcopy(first.host_spec().c_str());
        dlink->hsoname = stcopy("/top");
        VDIR dir;
        // LIST_ASYNC makes p_get_dir return GETDIR_PENDING while replies are awaited and
        // GETDIR_RESOLVE when a union link names an unknown host.
        const uint32_t flags = LIST_EXPAND_FIELD | LIST_NOSORT | LIST_ASYNC;
        int16_t r = p_get_dir(dlink, nullptr, &dir, flags, nullptr);
        for (int rounds = 0; r == GETDIR_PENDING && rounds < 100; ++rounds) {
            pollfd p{ardp_socket, POLLIN, 0};
            poll(&p, 1, 200);
            r = p_get_dir(dlink, nullptr, &dir, flags, nullptr);
        }
        // The listing stops at the union link's host, and the directory stays GETDIR_PENDING
        // meanwhile.
        ASSERT_EQ(r, GETDIR_RESOLVE);
        EXPECT_EQ(dir.status, GETDIR_PENDING);
        ASSERT_NE(p_get_dir_host_to_resolve(&dir), nullptr);
        EXPECT_STREQ(p_get_dir_host_to_resolve(&dir), "mirror.example");
        EXPECT_EQ(p_get_dir(dlink, nullptr, &dir, flags, nullptr), GETDIR_RESOLVE);  // still unknown
        if (resolves) {
            HOST_ENTRY entry;
            entry.addr_type = AF_INET;
            entry.addr_length = 4;
            entry.addr_count = 1;
            net_parse_address("127.0.0.2", &entry.addresses[0]);
            // Adding the address to the host table, or below marking the lookup as failed, is what
            // the next call finds.
            ardp_host_add("mirror.example", &entry);
        } else {
            ardp_host_failed("mirror.example", NET_HOST_NOT_FOUND);
        }
        r = p_get_dir(dlink, nullptr, &dir, flags, nullptr);
        for (int rounds = 0; r == GETDIR_PENDING && rounds < 100; ++rounds) {
            pollfd p{ardp_socket, POLLIN, 0};
            poll(&p, 1, 200);
            r = p_get_dir(dlink, nullptr, &dir, flags, nullptr);
        }
        // A union link that cannot be reached is left unexpanded; the listing
        // itself succeeds.
        EXPECT_EQ(r, 0);
        // Once the name is settled, no host is left to resolve.
        EXPECT_EQ(p_get_dir_host_to_resolve(&dir), nullptr);
        std::vector<std::string> names;
        for (const VLINK* v = dir.links; v != nullptr; v = v->next) names.emplace_back(v->name);
        EXPECT_EQ(names, resolves ? (V{"here", "from-second"}) : (V{"here"}));
        ASSERT_NE(dir.ulinks, nullptr);
        EXPECT_EQ(dir.ulinks->expansion, resolves ? UL_EXPANDED : UL_FAILED);
        EXPECT_EQ(second.requests().size(), resolves ? 1u : 0u);
        vl_free_list(dir.links);
        vl_free_list(dir.ulinks);
        vl_free(dlink);
    }
}

TEST_F(ArchieQuery, MessageOfTheDayIsClearedWhenAQueryStarts) {
    CannedServer with([](const std::string&, int) {
        return "NONE-FOUND\nPARAMETER VALUE MOTD 'from the first server'\n";
    });
    CannedServer without([](const std::string&, int) { return std::string("NONE-FOUND\n"); });
    search(with.host_spec(), 'S', "x");
    // AQ_MOTD asks each server for its message; the first one sends one.
    ASSERT_EQ(run(&q, AQ_KEEP_ORDER | AQ_NONBLOCKING | AQ_MOTD), 0);
    ASSERT_NE(q.motd, nullptr);
    EXPECT_STREQ(q.motd, "from the first server");
    archie_query_reset(&q);
    search(without.host_spec(), 'S', "x");
    ASSERT_EQ(run(&q, AQ_KEEP_ORDER | AQ_NONBLOCKING | AQ_MOTD), 0);
    // A query to a server with no message leaves neither the query's copy nor the global p_motd
    // from the earlier query.
    EXPECT_EQ(q.motd, nullptr);
    EXPECT_EQ(p_motd, nullptr);
}

TEST_F(ArchieQuery, ASearchTooLongToSendIsRefusedAtOnce) {
    UdpPeer peer;
    FakeClock clock;
    const int32_t started = fake_now;
    const std::string huge(100000, 'a');
    search(peer.host_spec(), 'S', huge.c_str());
    // The limit in the message is 64 packets of 1250 octets, 80000 in all; 100000 characters
    // exceed it, so the query is refused before anything is sent.
    EXPECT_EQ(archie_query(&q, AQ_KEEP_ORDER | AQ_NONBLOCKING), ARDP_BAD_REQ);
    EXPECT_EQ(q.state, ARDP_BAD_REQ);
    char text[400];
    // error_text formats the current error, with its explanation, into the buffer.
    error_text(text, sizeof text, "", 0, nullptr);
    EXPECT_STREQ(text, "Inconsistent or unexpected form for request structure (ardp) - The request is too long to "
                       "send: more than 64 packets of 1250 octets\n");
    EXPECT_TRUE(peer.drain().empty());
    // The clock has not moved: the refusal waited for nothing.
    EXPECT_EQ(fake_now, started);
    // A long search that fits is sent.
    archie_query_reset(&q);
    // 5000 characters fit within the limit, so the request goes out and the query waits.
    const std::string longish(5000, 'b');
    search(peer.host_spec(), 'S', longish.c_str());
    EXPECT_EQ(archie_query(&q, AQ_KEEP_ORDER | AQ_NONBLOCKING), AQ_PENDING);
    Datagram d;
    EXPECT_TRUE(peer.receive(&d));
}

TEST(ArchieHelpers, Restrictions) {
    ARCHIE_QUERY q;
    archie_restrict(&q, "AR_DOMAIN", "edu,com", ',');
    archie_restrict(&q, "AR_PATHCOMP", "gnu emacs", ' ');
    // Restrictions of one name join one filter: the three AR_DOMAIN calls add to the first, so two
    // filters result.
    archie_restrict(&q, "AR_DOMAIN", "a,,b,", ',');
    // A value longer than 99 characters is cut to 99, as the last token shows.
    archie_restrict(&q, "AR_DOMAIN", std::string(150, 'x').c_str(), ',');
    // Separator 0 keeps the whole value as one token, spaces included.
    archie_restrict(&q, "AR_PATHCOMP", "whole value", 0);
    size_t n;
    ASSERT_TRUE(ListShapeOk(q.restrictions, &n));
    ASSERT_EQ(n, 2u);
    const FILTER* domain = q.restrictions;
    EXPECT_EQ(domain->type, 1);
    EXPECT_EQ(domain->execution_location, 1);
    EXPECT_EQ(domain->pre_or_post, 1);
    V tokens;
    for (const TOKEN* t = domain->args; t != nullptr; t = t->next) tokens.emplace_back(t->token);
    // Empty pieces are kept: "a,,b," gives a, "", b and a trailing "".
    EXPECT_EQ(tokens, (V{"edu", "com", "a", "", "b", "", std::string(99, 'x')}));
    tokens.clear();
    for (const TOKEN* t = domain->next->args; t != nullptr; t = t->next) tokens.emplace_back(t->token);
    EXPECT_EQ(tokens, (V{"gnu", "emacs", "whole value"}));
    // The reset frees the restrictions and restores the defaults, search type '=' and 100 hits.
    archie_query_reset(&q);
    EXPECT_EQ(q.restrictions, nullptr);
    EXPECT_EQ(q.search_type, '=');
    EXPECT_EQ(q.max_hits, 100);
}

TEST(ArchieHelpers, LinkHostAndPath) {
    struct {
        const char* target;
        const char* host;
        const char* hsoname;
        const char* want_host;
        const char* want_path;
    } cases[] = {
        {"DIRECTORY", "archie.example", "ARCHIE/HOST/ftp.h/pub/gnu", "ftp.h", "/pub/gnu"},
        {"DIRECTORY", "archie.example", "ARCHIE/HOST/ftp.h", "ftp.h", ""},
        {"DIRECTORY", "archie.example", "ARCHIE/HOST", "", ""},
        {"FILE", "ftp.h", "/pub/file", "ftp.h", "/pub/file"},
        {"DIRECTORY", "ftp.h", "/pub/dir", "ftp.h", "/pub/dir"},
    };
    for (const auto& c : cases) {
        VLINK* vl = vl_alloc();
        vl->target = stcopy_into(c.target, vl->target);
        vl->host = stcopy(c.host);
        vl->hsoname = stcopy(c.hsoname);
        // The 8-byte buffer holds at most 7 characters and the terminator, so the expected host is
        // cut to 7 as well.
        char buf[8];
        EXPECT_STREQ(archie_link_host(vl, buf, sizeof buf), std::string(c.want_host).substr(0, 7).c_str());
        EXPECT_STREQ(archie_link_path(vl), c.want_path);
        vl_free(vl);
    }
}

TEST(ArchieHelpers, ReplicasAreFlattenedInPlace) {
    auto named = [](const char* n) {
        VLINK* v = vl_alloc();
        v->name = stcopy(n);
        return v;
    };
    VLINK* list = nullptr;
    VLINK* l1 = named("L1");
    VLINK* l2 = named("L2");
    list_append(list, l1);
    list_append(list, l2);
    list_append(l1->replicas, named("R1"));
    list_append(l1->replicas, named("R2"));
    list_append(l2->replicas, named("R3"));
    // Each link's replicas are spliced in right after it, in their order, and its replica list is
    // emptied: L1, R1, R2, L2, R3.
    archie_flatten_replicas(list);
    V names;
    for (const VLINK* v = list; v != nullptr; v = v->next) names.emplace_back(v->name);
    EXPECT_EQ(names, (V{"L1", "R1", "R2", "L2", "R3"}));
    EXPECT_TRUE(ListShapeOk(list));
    EXPECT_EQ(l1->replicas, nullptr);
    vl_free_list(list);
}
