/*
 * Tests the archive server layer by layer. One layer parses listing lines and builds an
 * ArchiveIndex from listing text or a directory walk. archive_search filters that index, and
 * handle_request turns request text into reply lines. The ARDP transport is driven through
 * ServerSide: a UdpPeer client sends datagrams, the server is pumped at a clock value the test
 * chooses, and the client drains what arrived. Most transport checks compare the packet numbers
 * received, so timing is exact and needs no waiting.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/tempdir.h"
#include "tests/support/udp_peer.h"
#include "tests/tools/fixture.h"
#include "tests/tools/server_side.h"
#include "text/timestamp.h"
#include "tools/server/ardp_server.h"
#include "tools/server/index.h"
#include "tools/server/index_backend.h"
#include "tools/server/protocol.h"
#include "transport/ardp_header.h"

namespace {

// A year-less listing time is resolved against this instant. With now at 1 March 1997, "Aug 1
// 12:30" would lie in the future and reads as 1996, while "Feb 28 23:59" reads as 1997, as the
// cases below expect.
const int32_t kNow = time_from_stamp("19970301000000Z");

// Two hosts are loaded in this order, and the search and protocol expectations list the museum
// host's hits before the mirror's.
ArchiveIndex museum() {
    ArchiveIndex index;
    LoadReport r;
    index.load_listing_text("ftp.museum.example", kMuseumListing, kNow, &r);
    index.load_listing_text("mirror.example.edu", kOtherListing, kNow, &r);
    return index;
}

// Keeps the hit order and any repeated name, so the same file name on two hosts appears twice.
std::vector<std::string> names(const ArchiveIndex& index, const std::vector<uint32_t>& hits) {
    std::vector<std::string> out;
    for (uint32_t i : hits) out.emplace_back(index.name_of(index.entries[i]));
    return out;
}

using V = std::vector<std::string>;

// The extra lines go before DIRECTORY. The LIST line may carry a name pattern in list_rest, such
// as " *.edu".
std::string request(const std::string& directory, const std::string& list_rest = "", const std::string& extra = "") {
    return "VERSION 5 aWdw(VESTIGOR_16_bit_1_1)\nAUTHENTICATE '' UNAUTHENTICATED nobody\n" + extra +
           "DIRECTORY ASCII " + directory + "\nLIST ATTRIBUTES COMPONENTS" + list_rest + "\n";
}

}  // namespace

TEST(ServerIndex, ListingLines) {
    struct {
        const char* line;
        bool ok;
        const char* name;
        int64_t size;
        const char* stamp;
    } cases[] = {
        {"-rw-r--r--   1 ftp ftp 1234 Jun 15  1996 a b.txt", true, "a b.txt", 1234, "19960615000000Z"},
        {"-rw-r--r-- 1 root 555 Aug  1 12:30 notes", true, "notes", 555, "19960801123000Z"},
        {"-rw-r--r-- 1 root 555 Feb 28 23:59 early", true, "early", 555, "19970228235900Z"},
        {"lrwxrwxrwx 1 a b 18 Jul  2  1996 emacs -> target", true, "emacs", 18, "19960702000000Z"},
        {"drwxr-xr-x 2 a b 512 Jan  3  1994 gnu", true, "gnu", 512, "19940103000000Z"},
        {"total 8", false, nullptr, 0, nullptr},
        {"junk line here and there and more", false, nullptr, 0, nullptr},
        {"-rw-r--r-- 1 a b 12 Foo 15 1996 x", false, nullptr, 0, nullptr},
        {"-rw-r--r-- 1 a b 12 Jun 15 1996", false, nullptr, 0, nullptr},
        {"-rw-r--r-- 1 a b 12 Jun 45 1996 x", false, nullptr, 0, nullptr},
    };
    // Only the return value is checked for lines that must be rejected; name, size and time are
    // compared only when parsing succeeds.
    for (const auto& c : cases) {
        ListingLine l;
        EXPECT_EQ(parse_listing_line(c.line, kNow, &l), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(l.name, c.name);
        EXPECT_EQ(l.size, c.size);
        // Each stamp is compared as text, so the year inferred from kNow is checked as well.
        EXPECT_STREQ(time_to_stamp(l.mtime), c.stamp) << c.line;
    }
}

TEST(ServerIndex, ListingsAndTrees) {
    ArchiveIndex index;
    LoadReport r;
    ASSERT_TRUE(index.load_listing_text("h", kMuseumListing, kNow, &r));
    // The expected counts come from kMuseumListing: nine entries and one skipped line.
    EXPECT_EQ(r.entries, 9u);
    EXPECT_EQ(r.skipped, 1u);  // the junk line
    ASSERT_EQ(index.hosts.size(), 1u);
    // Entries listed at the top of a listing carry the empty directory path; nested ones carry
    // paths such as /pub/gnu.
    EXPECT_EQ(index.dirs[index.entries[0].dir], "");
    const IndexEntry& gnu = index.entries[1];
    EXPECT_TRUE(gnu.is_dir);
    EXPECT_EQ(index.dirs[gnu.dir], "/pub");
    EXPECT_EQ(index.dirs[index.entries[4].dir], "/pub/gnu");
    // A listing file that cannot be read makes the load fail rather than add an empty host.
    EXPECT_FALSE(index.load_listing("h", "/no/such/listing", kNow, &r));

    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    dir.write("top.txt", "12345");
    dir.write("sub/inner.c", "x");
    // The link points outside the tree to check that the walk records it without following it.
    ASSERT_EQ(symlink("/etc", dir.file("sub/to-etc").c_str()), 0);
    ArchiveIndex tree;
    LoadReport t;
    ASSERT_TRUE(tree.load_tree("localhost", dir.path(), kNow, &t));
    EXPECT_EQ(t.entries, 4u);  // the link is an entry; /etc is not walked
    bool saw_top = false, saw_inner = false;
    for (const IndexEntry& e : tree.entries) {
        const std::string name(tree.name_of(e));
        if (name == "top.txt") {
            saw_top = true;
            EXPECT_EQ(e.size, 5);
            EXPECT_EQ(tree.dirs[e.dir], "");
            // modes is a table of mode texts and each entry holds an index into it; a regular
            // file's text begins with '-'.
            EXPECT_EQ(tree.modes[e.mode][0], '-');
        }
        if (name == "inner.c") {
            saw_inner = true;
            EXPECT_EQ(tree.dirs[e.dir], "/sub");
        }
    }
    EXPECT_TRUE(saw_top && saw_inner);
    // The host named localhost is recorded with address 127.0.0.1.
    EXPECT_EQ(tree.hosts[0].address, "127.0.0.1");
    // A regular file given as the root is refused.
    EXPECT_FALSE(tree.load_tree("x", dir.file("top.txt"), kNow, &t));
}

// A tree publishes what its owner means: no dot files or dot folders unless
// asked, each directory sorted and listed before its folders (as ls -lR
// lists), and a symbolic link as a link with its target.
TEST(ServerIndex, TreesAreSortedSkipHiddenNamesAndKeepLinkTargets) {
    TempDir dir;
    for (const char* folder : {"c", "b", ".dotdir"}) mkdir(dir.file(folder).c_str(), 0755);
    for (const char* file : {"z", "a.txt", ".hidden", "c/inner", "b/two", "b/.secret", ".dotdir/x"}) dir.write(file, "1");
    ASSERT_EQ(symlink("a.txt", dir.file("lnk").c_str()), 0);
    struct {
        bool include_hidden;
        V listed;  // directory/name in index order
        size_t hidden;
    } cases[] = {
        {false, {"/a.txt", "/b", "/c", "/lnk", "/z", "/b/two", "/c/inner"}, 3},
        {true,
         {"/.dotdir", "/.hidden", "/a.txt", "/b", "/c", "/lnk", "/z", "/.dotdir/x", "/b/.secret", "/b/two", "/c/inner"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.include_hidden);
        ArchiveIndex index;
        LoadReport r;
        ASSERT_TRUE(index.load_tree("localhost", dir.path(), kNow, &r, c.include_hidden));
        V listed;
        // The top directory's path is empty, so its entries read as "/a.txt", and nested ones as
        // "/b/two".
        for (const IndexEntry& e : index.entries) listed.push_back(index.dirs[e.dir] + "/" + std::string(index.name_of(e)));
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(r.entries, c.listed.size());
        EXPECT_EQ(r.hidden, c.hidden);
        EXPECT_EQ(r.skipped, 0u);
    }

    // The link's mode and target reach the reply.
    ArchiveIndex loaded;
    LoadReport r;
    ASSERT_TRUE(loaded.load_tree("localhost", dir.path(), kNow, &r));
    MemoryIndex index(std::move(loaded));
    RequestSummary summary;
    // MATCH(20,20,20,0,=) asks for an exact name with all three limits at 20 and no offset.
    const std::string reply =
        handle_request(index, ServerConfig{"archie.test", ""}, request("ARCHIE/MATCH(20,20,20,0,=)/lnk"), &summary);
    EXPECT_NE(reply.find("LINK L FILE lnk INTERNET-D localhost ASCII '/lnk' 0\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("ATTRIBUTE OBJECT INTRINSIC UNIX-MODES SEQUENCE lrwxrwxrwx\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("ATTRIBUTE OBJECT INTRINSIC LINK-TARGET SEQUENCE a.txt\n"), std::string::npos) << reply;
    const std::string file = handle_request(index, ServerConfig{"archie.test", ""},
                                            request("ARCHIE/MATCH(20,20,20,0,=)/a.txt"), &summary);
    // Only a link's reply carries LINK-TARGET; a plain file's reply does not.
    EXPECT_EQ(file.find("LINK-TARGET"), std::string::npos) << file;

    // A tree that is no readable directory says why.
    struct {
        std::string root;
        std::string problem;
    } refused[] = {
        {dir.file("absent"), "cannot read directory tree " + dir.file("absent") + ": No such file or directory"},
        {dir.file("z"), "directory tree " + dir.file("z") + " is not a directory: it is a regular file"},
    };
    for (const auto& c : refused) {
        ArchiveIndex none;
        LoadReport bad;
        EXPECT_FALSE(none.load_tree("x", c.root, kNow, &bad));
        EXPECT_EQ(bad.problem, c.problem);
    }
}

TEST(ServerSearch, MatchTypesLimitsAndRestrictions) {
    const ArchiveIndex index = museum();
    struct {
        char type;
        const char* text;
        int hits, match, per_match, offset;
        std::vector<std::string> domains, paths;
        V expected;
    } cases[] = {
        {'=', "emacs", 20, 20, 20, 0, {}, {}, {"emacs"}},
        {'S', "emacs", 20, 20, 20, 0, {}, {}, {"emacs-19.34.tar.gz", "emacs-19.34.README", "Emacs", "emacs", "xemacs.tar", "emacs-19.34.tar.gz"}},
        {'s', "emacs", 20, 20, 20, 0, {}, {}, {"emacs", "emacs-19.34.tar.gz", "emacs-19.34.README", "Emacs", "xemacs.tar", "emacs-19.34.tar.gz"}},
        {'C', "Emacs", 20, 20, 20, 0, {}, {}, {"Emacs"}},
        {'c', "emacs", 3, 20, 20, 0, {}, {}, {"emacs", "emacs-19.34.tar.gz", "emacs-19.34.README"}},
        {'r', "^e.*z$", 20, 20, 20, 0, {}, {}, {"emacs-19.34.tar.gz", "emacs-19.34.tar.gz"}},
        {'R', "emacs$", 20, 20, 20, 0, {}, {}, {"emacs"}},
        {'S', "emacs", 20, 20, 1, 0, {}, {}, {"emacs-19.34.tar.gz", "emacs-19.34.README", "Emacs", "emacs", "xemacs.tar"}},
        {'S', "emacs", 20, 2, 20, 0, {}, {}, {"emacs-19.34.tar.gz", "emacs-19.34.README", "emacs-19.34.tar.gz"}},
        {'S', "emacs", 20, 20, 20, 4, {}, {}, {"xemacs.tar", "emacs-19.34.tar.gz"}},
        {'S', "emacs", 20, 20, 20, 0, {"edu"}, {}, {"emacs-19.34.tar.gz"}},
        {'S', "emacs", 20, 20, 20, 0, {"museum.example", "nowhere"}, {"x11"}, {"xemacs.tar"}},
        {'S', "nothing-like-it", 20, 20, 20, 0, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + c.text);
        MatchQuery query;
        query.type = c.type;
        query.text = c.text;
        query.max_hits = c.hits;
        query.max_match = c.match;
        query.max_hits_pm = c.per_match;
        query.offset = c.offset;
        query.domains = c.domains;
        query.pathwords = c.paths;
        std::string error;
        EXPECT_EQ(names(index, archive_search(index, query, &error)), c.expected);
        EXPECT_EQ(error, "");
    }
    MatchQuery bad;
    bad.type = 'r';
    bad.text = "\\(";
    bad.max_hits = bad.max_match = bad.max_hits_pm = 20;
    std::string error;
    // A regular expression that fails to compile gives no hits. Its compile message is reported
    // through error.
    EXPECT_TRUE(archive_search(index, bad, &error).empty());
    EXPECT_EQ(error, "Unmatched \\(");
}

TEST(ServerProtocol, Answers) {
    MemoryIndex index(museum());
    ServerConfig config{"archie.test(1234)", "hello there"};
    struct {
        std::string request;
        std::vector<std::string> contains;
        int links;
    } cases[] = {
        {request("ARCHIE/MATCH(20,20,20,0,=)/README", "", "PARAMETER GET MOTD\n"),
         {"PARAMETER VALUE MOTD hello' there'\n",
          "LINK L FILE README INTERNET-D ftp.museum.example ASCII '/pub/README' 0\n",
          "ATTRIBUTE OBJECT INTRINSIC AR_H_IP_ADDR SEQUENCE 0.0.0.0\n",
          "ATTRIBUTE OBJECT INTRINSIC SIZE SEQUENCE 1200\n",
          "ATTRIBUTE OBJECT INTRINSIC UNIX-MODES SEQUENCE -rw-r--r--\n",
          "ATTRIBUTE OBJECT INTRINSIC LAST-MODIFIED SEQUENCE 19930214000000Z\n"},
         1},
        {request("ARCHIE/MATCH(20,20,20,0,=)/gnu"),
         {"LINK L DIRECTORY gnu INTERNET-D archie.test(1234) ASCII ARCHIE'/HOST/ftp.museum.example/pub/gnu' 0\n"}, 1},
        {request("ARCHIE/MATCH(20,20,20,0,=)/absent"), {"NONE-FOUND\n"}, 0},
        {request("ARCHIE/HOST"), {"LINK L DIRECTORY ftp.museum.example", "LINK L DIRECTORY mirror.example.edu"}, 2},
        {request("ARCHIE/HOST", " *.edu"), {"LINK L DIRECTORY mirror.example.edu"}, 1},
        {request("ARCHIE/HOST/ftp.museum.example/pub/gnu"), {"emacs-19.34.tar.gz", "Emacs"}, 4},
        {request("ARCHIE/HOST/ftp.museum.example/pub/gnu", " E*"), {"Emacs"}, 1},
        {request("ARCHIE/HOST/ftp.museum.example/"), {"LINK L DIRECTORY pub "}, 1},
        {request("ARCHIE/HOST/nowhere/pub"), {"FAILURE NOT-FOUND no host nowhere in this index\n"}, 0},
        {request("ARCHIE/HOST/ftp.museum.example/pub/none"), {"FAILURE NOT-FOUND no directory /pub/none on ftp.museum.example\n"}, 0},
        {request("SOMEWHERE/ELSE"), {"FAILURE NOT-FOUND"}, 0},
        {request("ARCHIE/MATCH(20,20,x)/y"), {"ERROR malformed match path"}, 0},
        {request("ARCHIE/MATCH(20,20,20,0,r)/\\("), {"ERROR Unmatched \\(\n"}, 0},
        {"VERSION 4 old\n", {"VERSION-NOT-SUPPORTED"}, 0},
        {"VERSION 5 x\nHELLO there\n", {"ERROR unknown request line: HELLO there\n"}, 0},
        {"VERSION 5 x\nDIRECTORY ASCII 'open\n", {"ERROR malformed request: Read Prospero message with an unterminated quote\n"}, 0},
        {"VERSION 5 x\nHELLO 'two\nlines'\n", {"ERROR unknown request line: HELLO 'two lines'\n"}, 0},
        {"VERSION 5 x\n", {"SUCCESS\n"}, 0},
        {request("ARCHIE/MATCH(20,20,20,0,S)/emacs", "",
                 "") + "FILTER DIRECTORY SERVER PRE PREDEFINED AR_DOMAIN ARGS edu\n",
         {"LINK L FILE emacs-19.34.tar.gz INTERNET-D mirror.example.edu"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        RequestSummary summary;
        const std::string reply = handle_request(index, config, c.request, &summary);
        for (const auto& piece : c.contains) EXPECT_NE(reply.find(piece), std::string::npos) << reply;
        EXPECT_EQ(summary.links, c.links) << reply;
    }
}


TEST(ServerArdp, ReassemblyRepliesAndResends) {
    ServerSide s;
    UdpPeer client;
    // The packets arrive out of order, and the first one arrives twice. After one pump the handler
    // must have seen the joined text exactly once.
    client.send(request_packet(7, 2, 2, "second"), s.addr);
    client.send(request_packet(7, 1, 2, "first "), s.addr);
    client.send(request_packet(7, 1, 2, "first "), s.addr);  // a duplicate
    s.pump();
    ASSERT_EQ(s.seen, V{"first second"});
    std::vector<Datagram> reply = client.drain();
    ASSERT_EQ(seqs(reply), (std::vector<int>{1, 2, 3}));
    // Field 5 is the reply's packet total and field 7 its received-through mark for the request.
    EXPECT_EQ(reply[0].field(5), 3);
    EXPECT_EQ(reply[0].field(7), 2);  // the request was received through packet 2
    EXPECT_EQ(reply[0].cid_net(), htons(7));
    // The last reply packet holds what is left after two full packets: 3000 - 2500 = 500 octets.
    EXPECT_EQ(reply[2].text().size(), 3000u - 2 * 1250u);

    // A status packet asks again for what is above its mark.
    client.send(Bytes{9, 0, 7, 0, 0, 0, 0, 0, 1}, s.addr);
    s.pump();
    EXPECT_EQ(seqs(client.drain()), (std::vector<int>{2, 3}));
    // A retransmitted request is answered from the cache (a round trip
    // later: packets 2 and 3 just went out again).
    client.send(request_packet(7, 1, 2, "first "), s.addr);
    s.pump(SERVER_MAX_ROUND_TRIP_MS);
    EXPECT_EQ(seqs(client.drain()), (std::vector<int>{1, 2, 3}));
    // The cached reply was resent without calling the handler again.
    EXPECT_EQ(s.seen.size(), 1u);
    // An abort forgets the request.
    client.send(Bytes{13, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, s.addr);
    s.pump();
    // cached() counts stored replies; the abort left none.
    EXPECT_EQ(s.server->cached(), 0u);
    // Junk is ignored.
    client.send(Bytes{}, s.addr);
    client.send(Bytes{40, 1, 2}, s.addr);
    client.send(Bytes{9, 0, 0, 0, 1}, s.addr);
    s.pump();
    // partial() counts requests still being reassembled; none of the junk started one.
    EXPECT_EQ(s.server->partial(), 0u);
    EXPECT_TRUE(client.drain().empty());
}

TEST(ServerArdp, FaultInjection) {
    struct {
        const char* name;
        FaultOptions faults;
        std::vector<int> seqs;
    } cases[] = {
        {"reorder", [] { FaultOptions f; f.reorder = true; return f; }(), {3, 2, 1}},
        {"duplicate", [] { FaultOptions f; f.duplicate_percent = 100; return f; }(), {1, 1, 2, 2, 3, 3}},
        {"drop all", [] { FaultOptions f; f.drop_percent = 100; return f; }(), {}},
        {"wait", [] { FaultOptions f; f.wait_seconds = 30; return f; }(), {0, 1, 2, 3}},
        {"queue", [] { FaultOptions f; f.queue_position = 4; f.queue_seconds = 90; return f; }(), {0, 1, 2, 3}},
        {"refuse", [] { FaultOptions f; f.refuse = true; return f; }(), {0}},
        {"ack", [] { FaultOptions f; f.ack = true; return f; }(), {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSide s(c.faults);
        UdpPeer client;
        client.send(request_packet(9, 1, 1, "q"), s.addr);
        s.pump();
        const std::vector<Datagram> got = client.drain();
        EXPECT_EQ(seqs(got), c.seqs);
        // The wait packet carries its seconds in field 9.
        if (std::string(c.name) == "wait") EXPECT_EQ(got[0].field(9), 30);
        if (std::string(c.name) == "queue") {
            ASSERT_EQ(got[0].header_length(), 20);
            EXPECT_EQ(got[0].bytes[12], 254);
            EXPECT_EQ(got[0].field(14), 4);
            EXPECT_EQ(got[0].field(18), 90);
        }
        if (std::string(c.name) == "refuse") EXPECT_EQ(got[0].bytes[12], 1);
        if (std::string(c.name) == "ack") {
            // With ack on, the last packet has a 12-octet header, and 0x80 is set in its octet 11.
            EXPECT_EQ(got[2].header_length(), 12);
            EXPECT_EQ(got[2].bytes[11], 0x80);
        }
    }
    // The delay holds the reply back until it is due.
    FaultOptions delayed;
    delayed.delay_ms = 500;
    ServerSide s(delayed);
    UdpPeer client;
    client.send(request_packet(9, 1, 1, "q"), s.addr);
    // Received at 1000 with a 500 ms delay, the reply falls due at 1500.
    s.pump(1000);
    EXPECT_TRUE(client.drain().empty());
    // run_due returns the next time something is due, or -1 once nothing is. At 1499 it sends
    // nothing and reports 1500; at 1500 it sends all three packets and reports -1.
    EXPECT_EQ(s.server->run_due(1499), 1500);
    EXPECT_EQ(s.server->run_due(1500), -1);
    EXPECT_EQ(client.drain().size(), 3u);
    // A redirect names the other server.
    FaultOptions moved;
    moved.redirect = true;
    moved.redirect_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    moved.redirect_to.sin_port = htons(4321);
    ServerSide r(moved);
    client.send(request_packet(9, 1, 1, "q"), r.addr);
    r.pump();
    const std::vector<Datagram> redirect = client.drain();
    ASSERT_EQ(redirect.size(), 1u);
    EXPECT_EQ(redirect[0].header_length(), 19);
    EXPECT_EQ(redirect[0].bytes[12], 4);
    // The redirect's 19-octet header carries the target port in field 17.
    EXPECT_EQ(redirect[0].field(17), 4321);
}


TEST(ServerArdp, OversizedRequestsGetAnError) {
    struct {
        const char* name;
        uint16_t total;
        bool refused;
    } cases[] = {
        {"far too many packets", 65000, true},
        {"one packet too many", SERVER_MAX_REQUEST_PACKETS + 1, true},
        {"the most accepted", SERVER_MAX_REQUEST_PACKETS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSide s;
        UdpPeer client;
        // The client sends at most 75 packets, so the 65000-packet case is refused from a window
        // of packets rather than from a complete request.
        const int sent = std::min<int>(c.total, 75);  // the client's window
        for (int seq = 1; seq <= sent; ++seq) client.send(request_packet(11, static_cast<uint16_t>(seq), c.total, "word "), s.addr);
        s.pump();
        const std::vector<Datagram> got = client.drain();
        if (c.refused) {
            ASSERT_EQ(got.size(), 1u);  // one answer, not one per packet
            EXPECT_EQ(got[0].field(3), 1);
            EXPECT_EQ(got[0].field(5), 1);
            // The received-through mark equals the total the client claimed, so the client has
            // nothing left to send.
            EXPECT_EQ(got[0].field(7), c.total);  // nothing more to send
            EXPECT_EQ(got[0].text(), "ERROR request too large: " + std::to_string(c.total) +
                                         " packets, this server accepts at most 64 packets (80000 octets of request text)\n");
            EXPECT_TRUE(s.seen.empty());
        } else {
            EXPECT_EQ(seqs(got), (std::vector<int>{1, 2, 3}));
            ASSERT_EQ(s.seen.size(), 1u);
            // Sixty-four packets of five octets each give 320 octets of joined text.
            EXPECT_EQ(s.seen[0].size(), 5u * SERVER_MAX_REQUEST_PACKETS);
        }
    }
    // A datagram longer than any request packet is not taken at all.
    ServerSide s;
    UdpPeer client;
    // The header plus SERVER_MAX_DATAGRAM octets of text is longer than any request packet, so the
    // datagram is dropped silently.
    client.send(request_packet(12, 1, 1, std::string(SERVER_MAX_DATAGRAM, 'a')), s.addr);
    s.pump();
    EXPECT_TRUE(client.drain().empty());
    EXPECT_TRUE(s.seen.empty());
    EXPECT_EQ(s.server->partial_octets(), 0u);
}

TEST(ServerArdp, PartialRequestsAndRepliesAreBoundedInOctets) {
    ServerLimits limits;
    limits.partial_octets = 64 * 1024;
    limits.cache_octets = 40 * 1024;
    limits.keep_ms = 1000;
    ServerSide s({}, limits);
    UdpPeer client;
    // Never-completed requests: the oldest give way.
    const std::string piece(1400, 'p');
    // Each cid arrives one millisecond later than the one before, so cid 1 is the oldest. Each
    // request lacks its second packet and never completes.
    for (uint16_t cid = 1; cid <= 200; ++cid) {
        client.send(request_packet(cid, 1, 2, piece), s.addr);
        s.pump(cid);
        ASSERT_LE(s.server->partial_octets(), limits.partial_octets);
    }
    EXPECT_GT(s.server->partial(), 10u);
    // With 1400 octets per piece, 65536 octets hold about 46 pieces. The range is wide enough to
    // allow per-request overhead.
    EXPECT_LT(s.server->partial(), 60u);
    // The first half of cid 1 was given up, so this packet cannot complete it. The handler sees
    // only cid 200's request.
    client.send(request_packet(1, 2, 2, "end"), s.addr);  // the first went long ago
    client.send(request_packet(200, 2, 2, "end"), s.addr);
    s.pump(300);
    ASSERT_EQ(s.seen.size(), 1u);
    EXPECT_EQ(s.seen[0], piece + "end");
    client.drain();
    // Replies: the oldest give way too.
    for (uint16_t cid = 300; cid < 330; ++cid) {
        client.send(request_packet(cid, 1, 1, "q" + std::to_string(cid)), s.addr);
        s.pump(400);
        ASSERT_LE(s.server->cache_octets(), limits.cache_octets);
    }
    client.drain();
    EXPECT_LT(s.server->cached(), 30u);
    client.send(status_packet(300, 0), s.addr);  // long gone: nothing
    s.pump(400);
    EXPECT_TRUE(client.drain().empty());
    client.send(status_packet(329, 1), s.addr);  // the newest is there
    s.pump(400);
    // Mark 1 resends packets 2 and 3 of the newest reply, which is still cached.
    EXPECT_EQ(seqs(client.drain()), (std::vector<int>{2, 3}));
    // Expiry gives everything back.
    s.server->expire(400 + limits.keep_ms + 1);
    EXPECT_EQ(s.server->partial(), 0u);
    EXPECT_EQ(s.server->cached(), 0u);
    EXPECT_EQ(s.server->partial_octets() + s.server->cache_octets(), 0u);
    EXPECT_TRUE(s.logged_with("holding 0 octets"));
}

TEST(ServerArdp, ARetransmissionIsToldFromANewRequestUnderTheSameId) {
    ServerSide s;
    UdpPeer client;
    client.send(request_packet(21, 1, 1, "first question"), s.addr);
    s.pump();
    client.send(request_packet(21, 1, 1, "first question"), s.addr);
    s.pump();
    // An identical request under the same id is a retransmission and does not reach the handler.
    EXPECT_EQ(s.seen, V{"first question"});
    client.send(request_packet(21, 1, 1, "second question"), s.addr);
    s.pump();
    // Different text under the same id is handled as a new request.
    EXPECT_EQ(s.seen, (V{"first question", "second question"}));
    // All three requests are answered with packets 1 to 3.
    EXPECT_EQ(seqs(client.drain()), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

TEST(ServerArdp, LongRepliesArePacedAndResentFromTheMark) {
    ServerLimits limits;
    limits.pace_burst = 32;
    limits.pace_gap_ms = 2;
    ServerSide s({}, limits);
    // 125000 octets at 1250 per packet make 100 packets.
    s.reply_size = 100 * 1250;  // a hundred packets
    UdpPeer client;
    client.send(request_packet(31, 1, 1, "q"), s.addr);
    s.pump(0);
    std::vector<int> got = seqs(client.drain());
    EXPECT_EQ(got, range(1, 32));  // one burst, then a pause
    // Nothing more is due at 1 ms; the next burst is due at 2 ms, one pace gap after the first.
    EXPECT_EQ(s.server->run_due(1), 2);
    EXPECT_TRUE(client.drain().empty());
    int64_t now = 2;
    // Follows each due time run_due reports until it returns -1. No burst may exceed 32 packets.
    for (int64_t next = s.server->run_due(now); next >= 0; next = s.server->run_due(now)) {
        const std::vector<int> more = seqs(client.drain());
        EXPECT_LE(more.size(), 32u);
        got.insert(got.end(), more.begin(), more.end());
        now = next;
    }
    const std::vector<int> rest = seqs(client.drain());
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, range(1, 100));

    // Later than an answer to the last burst's probe, the client reports
    // packets 1-40: only 41 on go again, in order and paced.
    now += SERVER_PROBE_ANSWER_MS + 1;
    client.send(status_packet(31, 40), s.addr);
    s.pump(now);
    got = seqs(client.drain());
    for (int64_t next = s.server->run_due(now); next >= 0; next = s.server->run_due(now)) {
        const std::vector<int> more = seqs(client.drain());
        got.insert(got.end(), more.begin(), more.end());
        now = next;
    }
    const std::vector<int> tail = seqs(client.drain());
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, range(41, 100));
    EXPECT_TRUE(s.logged_with("cid=31 resends packets 41-100 of 100"));

    // The same mark again and again: each packet goes out once per round
    // trip, however many reports ask for it.
    now += SERVER_MAX_ROUND_TRIP_MS;
    for (int round = 0; round < 3; ++round) {
        client.send(status_packet(31, 98), s.addr);
        s.pump(now);
        EXPECT_EQ(seqs(client.drain()), round == 0 ? (std::vector<int>{99, 100}) : std::vector<int>{})
            << "round " << round;
    }
    now += SERVER_MAX_ROUND_TRIP_MS;
    client.send(status_packet(31, 98), s.addr);
    s.pump(now);
    EXPECT_EQ(seqs(client.drain()), (std::vector<int>{99, 100}));
    // A mark at the end asks for nothing.
    client.send(status_packet(31, 100), s.addr);
    s.pump(now);
    EXPECT_TRUE(client.drain().empty());
}

TEST(ServerArdp, OctetsToOneNetworkAreBoundedByATokenBucket) {
    ServerLimits limits;
    limits.peer_octets_burst = 20000;
    limits.peer_octets_per_second = 10000;
    // trusted is emptied so that the loopback client is subject to the budget.
    limits.trusted.clear();
    limits.first_window_factor = 1000000;  // the first window holds the whole reply
    ServerSide s({}, limits);
    s.reply_size = 30 * 1250;
    UdpPeer client;
    client.send(request_packet(41, 1, 1, "q"), s.addr);
    s.pump(0);
    size_t octets = 0, packets = 0;
    for (const auto& d : client.drain()) {
        octets += d.bytes.size();
        ++packets;
    }
    EXPECT_LE(octets, 20000u);
    // The first pump sends no more than the 20000-octet burst. It stops at most one packet short
    // of it, about 1300 octets.
    EXPECT_GE(octets, 20000u - 1300u);
    // The budget is kept per /24 network, as the logged network shows.
    EXPECT_TRUE(s.logged_with("network 127.0.0.0/24 is over its budget of 20000 octets at once and 10000 per second"));
    // Then no more than the rate: at one second, the burst plus 10 000.
    int64_t now = 0;
    // Runs due sends only up to the one-second mark. By then at most 20000 + 10000 octets may have
    // gone out.
    while (now < 1000) {
        const int64_t next = s.server->run_due(now);
        if (next < 0 || next > 1000) break;
        now = next;
    }
    for (const auto& d : client.drain()) {
        octets += d.bytes.size();
        ++packets;
    }
    EXPECT_LE(octets, 30000u);
    EXPECT_GT(octets, 20000u);
    // octets_sent counts what the server sent, and it matches the octets the client received.
    EXPECT_EQ(s.server->octets_sent(), octets);
    // It all arrives in the end.
    while (true) {
        const int64_t next = s.server->run_due(now);
        if (next < 0) break;
        now = next;
        for (const auto& d : client.drain()) {
            octets += d.bytes.size();
            ++packets;
        }
    }
    packets += client.drain().size();
    // All thirty packets arrive once the bucket has refilled enough times.
    EXPECT_EQ(packets, 30u);
}

TEST(ServerSearch, CostlySearchesStopAtTheirBudget) {
    // Long names make the expression below take millions of steps per name.
    std::string listing = "/slow:\n";
    for (int i = 0; i < 200; ++i)
        listing += "-rw-r--r-- 1 a b 10 Jun 15  1996 " + std::string(200, 'a') + std::to_string(i) + "\n";
    ArchiveIndex index;
    LoadReport r;
    index.load_listing_text("slow.example", listing, kNow, &r);
    MatchQuery query;
    query.type = 'r';
    // No name holds a q, so every name fails only after the regex engine has tried the many ways
    // the four .* can split the name.
    query.text = ".*.*.*.*q";
    query.max_hits = query.max_match = query.max_hits_pm = 20;
    query.budget_ms = 50;
    std::string error;
    bool too_costly = false;
    EXPECT_TRUE(archive_search(index, query, &error, &too_costly).empty());
    EXPECT_TRUE(too_costly);
    EXPECT_EQ(error, "more than 50 ms of searching");

    RequestSummary summary;
    MemoryIndex served{ArchiveIndex(index)};
    const std::string reply = handle_request(served, ServerConfig{"h", ""},
                                             request("ARCHIE/MATCH(20,20,20,0,r)/.*.*.*.*q"), &summary);
    // handle_request applies its own budget, SERVER_QUERY_BUDGET_MS, and reports the cost as a
    // server failure rather than as an error.
    EXPECT_EQ(reply, "FAILURE SERVER-FAILED regular expression too costly: more than " +
                         std::to_string(SERVER_QUERY_BUDGET_MS) + " ms of searching; make it more specific\n");

    // A cheap search over the same index stays within it; an empty
    // expression is an error of its own, never an earlier one.
    query.type = 'r';
    // Only the name ending in a9 matches, which is entry 9. Entry 19 ends in a19, so it does not
    // match.
    query.text = "a9$";
    query.budget_ms = SERVER_QUERY_BUDGET_MS;
    too_costly = false;
    error.clear();
    EXPECT_EQ(archive_search(index, query, &error, &too_costly).size(), 1u);
    EXPECT_FALSE(too_costly);
    query.text = "";
    EXPECT_TRUE(archive_search(index, query, &error, &too_costly).empty());
    // The error names the empty expression even though error still held the result of the cheap
    // search.
    EXPECT_EQ(error, "empty regular expression");
}

TEST(ServerProtocol, RestrictionWordsAreBounded) {
    MemoryIndex index(museum());
    // Builds n restriction words: w0 to w(n-2), then x11 last, so the x11 match shows that every
    // word was taken.
    auto with_words = [](size_t n) {
        std::string words;
        for (size_t i = 0; i + 1 < n; ++i) {
            words += 'w';  // appended piece by piece: g++ -O3 misreads "w" + string
            words += std::to_string(i);
            words += ' ';
        }
        words += "x11";
        return request("ARCHIE/MATCH(20,20,20,0,S)/emacs") + "FILTER DIRECTORY SERVER PRE PREDEFINED AR_PATHCOMP ARGS " +
               words + "\n";
    };
    RequestSummary summary;
    std::string reply = handle_request(index, ServerConfig{"h", ""}, with_words(SERVER_MAX_FILTER_WORDS), &summary);
    EXPECT_NE(reply.find("LINK L FILE xemacs.tar"), std::string::npos) << reply;
    reply = handle_request(index, ServerConfig{"h", ""}, with_words(SERVER_MAX_FILTER_WORDS + 1), &summary);
    // One word over SERVER_MAX_FILTER_WORDS rejects the whole request.
    EXPECT_EQ(reply, "ERROR too many words in a restriction: at most 64\n");
}

namespace {

// A generated listing: n entries, fifty to a directory.
std::string generated_listing(int n) {
    // Ten stems and six endings cycle with i, and i itself is part of each name, so every name is
    // unique. For example, i = 21 gives gcc-21.README: stem 21 % 10 = 1, ending 21 % 6 = 3.
    const char* stems[] = {"emacs", "gcc", "xfig", "perl", "tex", "zlib", "bash", "make", "sed", "grep"};
    const char* ends[] = {".tar.gz", ".tar.Z", ".zip", ".README", ".c", ""};
    std::string text;
    for (int i = 0; i < n; ++i) {
        // A directory header starts every fiftieth entry, and every 5000 entries move to the next
        // area.
        if (i % 50 == 0) text += "\n/pub/area" + std::to_string(i / 5000) + "/dir" + std::to_string(i) + ":\n";
        text += "-rw-r--r--   1 ftp ftp " + std::to_string(1000 + i % 100000) + " Jun 15  1996 " + stems[i % 10] +
                "-" + std::to_string(i) + ends[i % 6] + "\n";
    }
    return text;
}

}  // namespace

TEST(ServerIndex, MemoryPerEntryStaysBounded) {
    constexpr int kEntries = 100000;
    constexpr size_t kMostPerEntry = 150;
    const std::string text = generated_listing(kEntries);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
    // The heap is measured only without AddressSanitizer and without clang, and the measurement
    // starts after the listing text exists. The count covers the index, not its input.
    const struct mallinfo2 before = mallinfo2();
#endif
    auto index = std::make_unique<ArchiveIndex>();
    LoadReport r;
    index->load_listing_text("ftp.big.example", text, kNow, &r);
    // finish() runs before heap_octets is read, so the estimate is of the finished index.
    index->finish();
    ASSERT_EQ(r.entries, static_cast<size_t>(kEntries));
    EXPECT_LE(index->heap_octets() / kEntries, kMostPerEntry);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
    const struct mallinfo2 after = mallinfo2();
    // Heap in use: octets held in arena blocks plus octets in mmapped blocks.
    const size_t used = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
    std::printf("index of %d entries: %zu octets on the heap, %zu per entry (estimate %zu)\n", kEntries, used,
                used / kEntries, index->heap_octets() / kEntries);
    EXPECT_LE(used / kEntries, kMostPerEntry);
#endif
    // The lookup by name still finds every entry of a name, in index order.
    const auto [from, to] = index->exact("gcc-21.README");
    ASSERT_EQ(to - from, 1);
    EXPECT_EQ(index->name_of(index->entries[*from]), "gcc-21.README");
    EXPECT_EQ(index->exact("no-such-name").first, index->exact("no-such-name").second);
    // A second entry with the same name, added after finish.
    index->add(0, 0, "gcc-21.README", false, 1, "-rw-r--r--", 0);
    const auto [again, end] = index->exact("gcc-21.README");
    ASSERT_EQ(end - again, 2);
    // Both entries are found, and their indexes are in ascending order.
    EXPECT_LT(again[0], again[1]);
}

// The entry record packs its fields into 28 octets: each still reads back
// whole at its extremes, and a name too long for it is not indexed.
TEST(ServerIndex, EntryFieldsReadBackWholeAtTheirExtremes) {
    struct {
        const char* name;
        std::string entry_name;
        bool is_dir;
        int64_t size;
        int32_t mtime;
        bool kept;
    } cases[] = {
        {"largest size, earliest time", "a", false, INT64_MAX, INT32_MIN, true},
        {"negative size, latest time, folder", "Folder", true, -1, INT32_MAX, true},
        {"longest name", std::string(INDEX_MAX_NAME, 'N'), false, 0, 0, true},
        {"a name too long", std::string(INDEX_MAX_NAME + 1, 'n'), false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveIndex index;
        // Every case adds one entry to a fresh index, so entries[0] and lower_name_of(0) refer to
        // it.
        const uint32_t h = index.host("h.example", kNow);
        index.add(h, index.dir("/d"), c.entry_name, c.is_dir, c.size, c.is_dir ? "drwxr-xr-x" : "-rw-r--r--",
                  c.mtime);
        // A name longer than INDEX_MAX_NAME adds no entry at all.
        ASSERT_EQ(index.entries.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        const IndexLink l = link_of(index, index.entries[0]);
        EXPECT_EQ(l.name, c.entry_name);
        EXPECT_EQ(index.lower_name_of(0), lower_case(c.entry_name));
        EXPECT_EQ(l.is_dir, c.is_dir);
        EXPECT_EQ(l.size, c.size);
        EXPECT_EQ(l.mtime, c.mtime);
        EXPECT_EQ(l.mode, c.is_dir ? "drwxr-xr-x" : "-rw-r--r--");
        EXPECT_EQ(l.dir, "/d");
    }
    // Mode texts are told apart up to the most an entry can number; later
    // ones read as the first.
    ArchiveIndex index;
    std::vector<std::string> texts;
    // INDEX_MAX_MODES + 1 texts are made, each distinct and each added once.
    for (size_t i = 0; texts.size() <= INDEX_MAX_MODES; ++i) texts.push_back("m" + std::to_string(i));
    const uint32_t h = index.host("h.example", kNow), top = index.dir("");
    for (const auto& t : texts) index.add(h, top, "x", false, 0, t, 0);
    EXPECT_EQ(index.modes.size(), INDEX_MAX_MODES);
    EXPECT_EQ(link_of(index, index.entries[INDEX_MAX_MODES - 2]).mode, texts[INDEX_MAX_MODES - 2]);
    // The table is already full when this entry is added, so its text reads as the first mode
    // text.
    EXPECT_EQ(link_of(index, index.entries[INDEX_MAX_MODES - 1]).mode, "----------");
}

TEST(ServerArdp, AReportDuringAPassRestartsItOnlyForWhatItAlreadySent) {
    // down(from, to) counts from from down to to. For example, down(100, 69) is 100, 99, …, 69: 32
    // packets.
    auto down = [](int from, int to) {
        std::vector<int> v = range(to, from);
        std::reverse(v.begin(), v.end());
        return v;
    };
    // A hundred packets, 32 to a burst; the report comes after the first burst.
    struct {
        const char* name;
        bool reorder;
        uint16_t mark;
        std::vector<int> after;  // what goes out after the report, up to the next pause
    } cases[] = {
        {"lacks a packet not yet sent: the pass goes on", false, 50, range(33, 64)},
        {"lacks a packet already sent: again from there", false, 10, range(11, 74)},
        {"last first, lacks one not yet sent: the pass goes on", true, 0, down(68, 37)},
        {"last first, lacks one already sent: again from the top", true, 80, down(100, 81)},
    };
    ServerLimits fixed;  // the pace neither grows nor backs off
    fixed.pace_min_burst = fixed.pace_max_burst = fixed.pace_burst = 32;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultOptions faults;
        faults.reorder = c.reorder;
        ServerSide s(faults, fixed);
        s.reply_size = 100 * 1250;
        UdpPeer client;
        client.send(request_packet(51, 1, 1, "q"), s.addr);
        s.pump(0);
        EXPECT_EQ(seqs(client.drain()), c.reorder ? down(100, 69) : range(1, 32));
        client.send(status_packet(51, c.mark), s.addr);
        s.pump(0);
        // Runs the burst due after the report; its packets are part of what the case expects.
        s.server->run_due(2);
        EXPECT_EQ(seqs(client.drain()), c.after);
    }
}

TEST(ServerArdp, AReplyIsKeptFromWhenItGoesOut) {
    FaultOptions late;
    late.delay_ms = 200000;  // longer than the keeping time
    ServerLimits limits;
    limits.keep_ms = 120000;
    ServerSide s(late, limits);
    UdpPeer client;
    client.send(request_packet(61, 1, 1, "q"), s.addr);
    s.pump(0);
    // 150000 is past the keeping time counted from receipt, yet the unsent reply stays cached.
    s.server->expire(150000);
    EXPECT_EQ(s.server->cached(), 1u);
    EXPECT_EQ(s.server->run_due(200000), -1);
    EXPECT_EQ(seqs(client.drain()), (std::vector<int>{1, 2, 3}));
    // Kept for the keeping time after that, for the client to ask again.
    s.server->expire(200000 + limits.keep_ms);
    client.send(status_packet(61, 1), s.addr);
    s.pump(200000 + limits.keep_ms);
    EXPECT_EQ(seqs(client.drain()), (std::vector<int>{2, 3}));
    s.server->expire(200000 + limits.keep_ms + 1);
    EXPECT_EQ(s.server->cached(), 0u);
}

TEST(ServerProtocol, AReplyIsNotMadePastTheLongestTheServerSends) {
    MemoryIndex index(museum());
    ServerConfig config{"h", ""};
    config.max_reply_octets = 1000;  // about three links
    RequestSummary summary;
    // The exact-match, host-list and directory-listing paths each check the reply size.
    for (const std::string directory : {"ARCHIE/MATCH(20,20,20,0,S)/e", "ARCHIE/HOST", "ARCHIE/HOST/ftp.museum.example/pub/gnu"}) {
        SCOPED_TRACE(directory);
        const std::string reply = handle_request(index, config, request(directory), &summary);
        if (directory == "ARCHIE/HOST") {  // two hosts fit
            EXPECT_EQ(summary.links, 2);
            continue;
        }
        EXPECT_EQ(reply, "ERROR reply too large: more than 1000 octets, this server sends at most 1000; narrow the request\n");
        // An oversized reply gives only the error and counts no links.
        EXPECT_EQ(summary.links, 0);
    }
}
