/*
 * Checks how a request is composed into packets: the VERSION and AUTHENTICATE header lines written
 * by p__req_start, with the user name taken from a settings file in the working directory, and the
 * spreading of appended text over packets of at most 1250 octets. The helpers read each packet's
 * octets from start and length.
 */
#include <string>
#include <vector>

#include "prospero/request.h"
#include "tests/support/capture.h"
#include "tests/support/tempdir.h"

namespace {

std::vector<std::string> packet_texts(const RREQ* r) {
    std::vector<std::string> out;
    for (const PACKET* p = r->to_send; p != nullptr; p = p->next) out.emplace_back(p->start, p->length);
    return out;
}

std::string whole_text(const RREQ* r) {
    std::string all;
    for (const auto& t : packet_texts(r)) all += t;
    return all;
}

}  // namespace

TEST(RequestComposition, HeaderLinesByteForByte) {
    TempDir dir;
    // The settings file is read from the working directory, so the cases run inside a fresh
    // temporary one.
    InDirectory here(dir.path());
    struct {
        const char* settings;  // nullptr: no file
        const char* auth_line;
    } cases[] = {
        {nullptr, "AUTHENTICATE '' UNAUTHENTICATED nobody\n"},
        {"[Other]\nUserID=x\n", "AUTHENTICATE '' UNAUTHENTICATED nobody\n"},
        {"[default]\nuserid=jo\n", "AUTHENTICATE '' UNAUTHENTICATED jo\n"},
        {"[Default]\nUserID=Jo Smith\n", "AUTHENTICATE '' UNAUTHENTICATED Jo' Smith'\n"},
        {"[Default]\nUserID=o'neil\n", "AUTHENTICATE '' UNAUTHENTICATED o'''neil'\n"},
        {"[Default]\nUserID=\n", "AUTHENTICATE '' UNAUTHENTICATED ''\n"},
    };
    // Section and key names match without regard to case, and an unmatched section gives nobody. A
    // value with a space or quote is quoted from that character on, with inner quotes doubled:
    // o'neil becomes o'''neil'.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth_line);
        // Removing the file first keeps one case's settings out of the next.
        std::remove("vestigor.ini");
        if (c.settings) dir.write("vestigor.ini", c.settings);
        RREQ* r = p__req_start("archie.example");
        EXPECT_EQ(whole_text(r), std::string("VERSION 5 aWdw(VESTIGOR_16_bit_1_1)\n") + c.auth_line);
        EXPECT_EQ(r->status, RQ_NOT_SENT);
        rreq_free(r);
    }
}

// 1200 octets already present plus 100 fill the first packet to 1250 and leave 50 for a new one.
// An empty append still leaves one packet of length 0.
TEST(RequestComposition, TextIsSpreadOverPackets) {
    struct {
        size_t already;  // octets in the current packet before the append
        size_t appended;
        std::vector<size_t> sizes;
    } cases[] = {
        {0, 1250, {1250}},
        {0, 1251, {1250, 1}},
        {0, 3000, {1250, 1250, 500}},
        {1200, 100, {1250, 50}},
        {1250, 1, {1250, 1}},
        {0, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.already) + "+" + std::to_string(c.appended));
        RREQ* r = rreq_alloc();
        std::string expected;
        if (c.already > 0) {
            const std::string first(c.already, 'a');
            p__req_append(r, "%s", first.c_str());
            expected += first;
        }
        std::string text;
        for (size_t i = 0; i < c.appended; ++i) text += static_cast<char>('A' + i % 26);
        OUTPUT out;
        rreq_to_output(r, &out);
        EXPECT_EQ(out_printf(&out, "%s", text.c_str()), 0);
        expected += text;
        std::vector<size_t> sizes;
        for (const auto& t : packet_texts(r)) sizes.push_back(t.size());
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(whole_text(r), expected);
        // Every packet keeps its cursor at its end and a NUL just past its data.
        for (const PACKET* p = r->to_send; p != nullptr; p = p->next) {
            EXPECT_EQ(p->cursor, p->start + p->length);
            EXPECT_EQ(p->start[p->length], '\0');
        }
        EXPECT_TRUE(ListShapeOk(r->to_send));
        rreq_free(r);
    }
}

TEST(RequestComposition, QuotedArgumentsAcrossTheBoundary) {
    RREQ* r = rreq_alloc();
    // 1245 octets of fill leave room for exactly five, LIST and its space, so the quoted argument
    // starts the second packet; the joined text shows quoting unaffected by the split.
    const std::string fill(1245, 'f');
    p__req_append(r, "%s", fill.c_str());
    p__req_append(r, "LIST %'s COMPONENTS\n", "a b'c");
    EXPECT_EQ(whole_text(r), fill + "LIST a' b''c' COMPONENTS\n");
    rreq_free(r);
}
