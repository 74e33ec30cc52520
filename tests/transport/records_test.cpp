/*
 * Tests for the ARDP request and packet records: their defaults on allocation, the handling of a
 * double free, the freeing of packet chains, connection-id numbering, the exact bytes of the
 * headers written in front of packet text, and the sequence-number index for early packets.
 * Headers are checked as the bytes between a packet's start and text pointers, so writing a header
 * must move start back while text stays put.
 */
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "tests/support/capture.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"
#include "text/list.h"

namespace {

// The header is whatever lies in front of the text, so this is empty until a header has been
// written.
std::vector<unsigned char> header_of(const PACKET* p) {
    return {reinterpret_cast<const unsigned char*>(p->start),
            reinterpret_cast<const unsigned char*>(p->text)};
}

// Copies the text without a terminating null and sets length to its character count, so a packet
// built from "DIRECTORY" has length 9 before any header.
PACKET* text_packet(const char* text) {
    PACKET* p = packet_alloc();
    size_t n = std::strlen(text);
    std::memcpy(p->text, text, n);
    p->length = static_cast<int16_t>(n);
    return p;
}

}  // namespace

TEST(ArdpRecords, NewRecordsHaveTheirDefaults) {
    // The process-wide priority is read when the request is allocated, and it is set back to 0 at
    // once so that later tests start with no priority.
    ardp_priority = 7;
    RREQ* r = rreq_alloc();
    ardp_priority = 0;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, RQ_NOT_SENT);
    EXPECT_EQ(r->priority, 7);
    EXPECT_EQ(r->timeout, 4);
    EXPECT_EQ(r->cur_timeout.sec, 4);
    EXPECT_EQ(r->retries, 3);
    EXPECT_EQ(r->retries_left, 3);
    EXPECT_EQ(r->deadline.sec, 0);
    EXPECT_EQ(r->received, nullptr);
    rreq_free(r);

    PACKET* p = packet_alloc();
    EXPECT_EQ(p->seq, 0);
    EXPECT_EQ(p->length, 0);
    // Text starts PACKET_TEXT_OFFSET bytes into the buffer, which leaves room in front of it for a
    // header; with no header yet, start, text and cursor all match.
    EXPECT_EQ(p->start, p->data + PACKET_TEXT_OFFSET);
    EXPECT_EQ(p->text, p->start);
    EXPECT_EQ(p->cursor, p->start);
    packet_free(p);
}

TEST(ArdpRecords, FreeingAFreeRequestIsAnInternalError) {
    DiagCapture diag;
    InternalErrorCapture errors;
    RREQ* r = rreq_alloc();
    rreq_free(r);
    EXPECT_EQ(errors.count(), 0);
    rreq_free(r);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_NE(errors.last().find("Attempt to free free RREQ"), std::string::npos);
    RREQ* again = rreq_alloc();  // the record is reused and initialised again
    EXPECT_EQ(again->status, RQ_NOT_SENT);
    rreq_free(again);
}

// With no handler installed, a double free must stop the process and print the same message that
// the capture sees in the test above.
TEST(ArdpRecordsDeathTest, FreeingAFreeRequestWithoutHandlerStops) {
    internal_error_handler = nullptr;
    RREQ* r = rreq_alloc();
    rreq_free(r);
    EXPECT_DEATH(rreq_free(r), "Attempt to free free RREQ");
}

TEST(ArdpRecords, RequestFreesItsChainsAndCountsBalance) {
    long before = packets_allocated;
    RREQ* r = rreq_alloc();
    for (int i = 0; i < 3; ++i) list_append(r->sent, packet_alloc());
    list_append(r->received, packet_alloc());
    list_append(r->to_send, packet_alloc());
    // Reply points at the same chain as received, yet the count returns exactly to its old value,
    // so those packets are released once and not twice.
    r->reply = r->received;
    EXPECT_EQ(packets_allocated, before + 5);
    rreq_free(r);
    EXPECT_EQ(packets_allocated, before);
}

TEST(ArdpRecords, ConnectionIdsWrapFrom65535ToOneAndAreInNetworkOrder) {
    // From 65534 the next ids are 65535, then 1 and 2; zero is skipped on the wrap, and each id
    // comes back in network byte order.
    ardp_cid_counter_set(65534);
    EXPECT_EQ(ardp_next_cid(), htons(65535));
    EXPECT_EQ(ardp_next_cid(), htons(1));
    EXPECT_EQ(ardp_next_cid(), htons(2));

    ardp_cid_counter_set(0);  // seeds again: a random start in 1..32768
    uint16_t first = ntohs(ardp_next_cid());
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 32768);
    EXPECT_EQ(ntohs(ardp_next_cid()), first + 1);
}

struct ShapeCase {
    const char* name;
    int16_t request_priority;
    int16_t process_priority;
    std::vector<unsigned char> expected;
};

TEST(ArdpHeaders, RequestPacketShapesByteForByte) {
    // Without priority the header is 9 bytes: its length, the connection id, the packet number 2,
    // the sent total 3 and received-through 5, each as two big-endian bytes. Any priority adds 6
    // bytes, ending with the priority itself, here 0x7FFD for 32765. A request's own nonzero
    // priority beats the process one, so "own wins" ends in 0, 1.
    const ShapeCase cases[] = {
        {"no priority", 0, 0, {9, 0x12, 0x34, 0, 2, 0, 3, 0, 5}},
        {"own priority", 32765, 0, {15, 0x12, 0x34, 0, 2, 0, 3, 0, 5, 0, 0, 2, 0, 0x7F, 0xFD}},
        {"process priority", 0, 32765, {15, 0x12, 0x34, 0, 2, 0, 3, 0, 5, 0, 0, 2, 0, 0x7F, 0xFD}},
        {"own wins", 1, 32765, {15, 0x12, 0x34, 0, 2, 0, 3, 0, 5, 0, 0, 2, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ardp_priority = c.process_priority;
        RREQ* r = rreq_alloc();
        r->priority = c.request_priority;
        r->cid = htons(0x1234);
        r->sent_total = 3;
        r->received_through = 5;
        PACKET* p = text_packet("DIRECTORY");
        p->seq = 2;
        list_append(r->sent, p);
        ASSERT_EQ(ardp_set_headers(r), 0);
        EXPECT_EQ(header_of(p), c.expected);
        // 9 text bytes plus the header, so 18 without priority and 24 with it.
        EXPECT_EQ(p->length, 9 + static_cast<int>(c.expected.size()));
        // Running again changes nothing.
        ASSERT_EQ(ardp_set_headers(r), 0);
        EXPECT_EQ(header_of(p), c.expected);
        EXPECT_EQ(p->length, 9 + static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::memcmp(p->text, "DIRECTORY", 9), 0);
        rreq_free(r);
    }
    ardp_priority = 0;
}

TEST(ArdpHeaders, RerunCarriesTheNewReceivedThroughAndSwitchesShape) {
    RREQ* r = rreq_alloc();
    r->cid = htons(1);
    r->sent_total = 1;
    PACKET* p = text_packet("x");
    p->seq = 1;
    list_append(r->sent, p);
    ASSERT_EQ(ardp_set_headers(r), 0);
    // One text byte plus a 9-byte header; the second run adds a priority, which gives 1 + 15 = 16,
    // and it writes received-through 0x0102 as bytes 1 and 2.
    EXPECT_EQ(p->length, 10);
    r->received_through = 0x0102;
    r->priority = 5;
    ASSERT_EQ(ardp_set_headers(r), 0);
    EXPECT_EQ(p->length, 16);
    EXPECT_EQ(header_of(p)[7], 1);
    EXPECT_EQ(header_of(p)[8], 2);
    rreq_free(r);
}

TEST(ArdpHeaders, UnnumberedPacketGivesEightAndKeepsEarlierHeaders) {
    DiagCapture diag(1);
    RREQ* r = rreq_alloc();
    PACKET* a = text_packet("a");
    a->seq = 1;
    PACKET* b = text_packet("b");
    list_append(r->sent, a);
    list_append(r->sent, b);
    // A packet left at sequence 0 stops the run with ARDP_BAD_REQ; the packet before it keeps its
    // header (1 + 9 = 10), and the unnumbered one keeps its length of 1.
    EXPECT_EQ(ardp_set_headers(r), ARDP_BAD_REQ);
    EXPECT_EQ(a->length, 10);
    EXPECT_EQ(b->length, 1);
    EXPECT_TRUE(diag.contains("ardp: sequence number not set in packet"));
    rreq_free(r);
}

TEST(ArdpHeaders, StatusAndAbortShapes) {
    unsigned char out[ARDP_HDR_MAX];
    // A status header is 9 bytes: its length, the connection id, zeros, then the given value 7 in
    // the last byte. An abort header is 13 bytes and ends in 1.
    ASSERT_EQ(ardp_write_status_header(out, htons(0xBEEF), 7), 9);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 9),
              (std::vector<unsigned char>{9, 0xBE, 0xEF, 0, 0, 0, 0, 0, 7}));
    ASSERT_EQ(ardp_write_abort_header(out, htons(0xBEEF)), 13);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 13),
              (std::vector<unsigned char>{13, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(ArdpRecords, EarlyPacketIndexFindsTheNextNumberAcrossEveryBoundary) {
    // Numbers at the edges of a 64-bit word and of a summary word.
    const std::vector<int32_t> held = {1, 63, 64, 65, 4095, 4096, 40000, 65535};
    std::vector<PACKET> packets(held.size());
    SeqIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.first_above(0), nullptr);
    for (size_t i = 0; i < held.size(); ++i) {
        packets[i].seq = held[i];
        index.insert(held[i], &packets[i]);
    }
    EXPECT_FALSE(index.empty());
    struct {
        int32_t above;
        int32_t want;  // 0: none
    } cases[] = {{0, 1},        {1, 63},       {62, 63},     {63, 64},    {64, 65},    {65, 4095},
                 {100, 4095},   {4095, 4096},  {4096, 40000}, {39999, 40000}, {40000, 65535}, {65534, 65535},
                 {65535, 0},    {-1, 0}};
    // first_above looks for the smallest held number strictly above the one given, so 65535 finds
    // nothing; a negative start also finds nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.above);
        const PACKET* p = index.first_above(c.above);
        if (c.want == 0) {
            EXPECT_EQ(p, nullptr);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->seq, c.want);
        }
    }
    EXPECT_EQ(index.find(4096), &packets[5]);
    EXPECT_EQ(index.find(4097), nullptr);
    EXPECT_EQ(index.find(70000), nullptr);
    index.erase(4095);
    index.erase(4096);
    index.erase(4096);  // absent: nothing happens
    ASSERT_NE(index.first_above(65), nullptr);
    EXPECT_EQ(index.first_above(65)->seq, 40000);
    // Erasing every held number leaves the index empty again, including the 4095 and 4096 that
    // were already gone.
    for (int32_t n : held) index.erase(n);
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.first_above(0), nullptr);
}
