/*
 * Tests the directory grammar's LINK reader and writer. Each case feeds text through an INPUT,
 * from a string or from a packet chain, and the result is checked through the code read_link
 * returns, p_error_code and p_error_text, and the link it builds. Readers must give the same
 * result wherever packet boundaries fall, and must reject malformed LINK, ID, ATTRIBUTE and FILTER
 * lines with the expected code and message. A link written by write_link must read back with its
 * fields, attributes and filters intact. The grammar's field scans must agree with the reference
 * scanner formats.
 */
#include <string>
#include <vector>

#include "prospero/grammar.h"
#include "prospero/status.h"
#include "tests/support/capture.h"
#include "tests/support/packets.h"
#include "tests/support/scan_reference.h"
#include "text/lines.h"
#include "text/list.h"

namespace {

// Owns what parse_link produces. The destructor frees the link and the argument tokens, so each
// case releases its result even when an ASSERT ends the test early.
struct Parsed {
    int16_t code = 0;
    VLINK* link = nullptr;
    TOKEN* args = nullptr;
    std::string error;
    ~Parsed() {
        vl_free(link);
        tk_release_list(args);
    }
};

// Reads a reply whose first line is a LINK line.
void parse_link(const std::string& text, Parsed& out, bool with_args = false, int16_t origin = INPUT_ORIGIN_REPLY) {
    // The origin changes what is accepted: a LINK N line is rejected with 101 from a reply but
    // read with code 0 from INPUT_ORIGIN_FILE.
    INPUT in = in_from_string(text.c_str(), origin);
    const char* line = nullptr;
    const char* rest = nullptr;
    // Errors are cleared first, so the message copied into out.error comes from this parse alone.
    p_clear_errors();
    // A failing ASSERT here returns only from parse_link and leaves out at its defaults; the test
    // is still marked failed.
    ASSERT_EQ(in_line(&in, &line, &rest), 0);
    // Without an args pointer, an ARGS clause at the end of the line is refused as unknown tokens;
    // with one, the clause's words are collected there.
    out.code = read_link(&in, line, rest, 0, &out.link, with_args ? &out.args : nullptr);
    out.error = p_error_text;
}

// Renders a token list as bracketed words, with a null token as "[]". Example: the tokens a and "x
// y" give "[a][x y]", and an empty list gives "".
std::string words(const TOKEN* t) {
    std::string s;
    for (; t != nullptr; t = t->next) s += std::string("[") + (t->token ? t->token : "") + "]";
    return s;
}

// The text the writers produce for a link at a nesting level.
std::string written(const VLINK* vl, int nesting, const TOKEN* args = nullptr) {
    // The writer fills a fresh request's output. Every packet queued in to_send is concatenated in
    // order, so the text does not depend on where packets split. "LINK" is printed first because
    // write_link writes only what follows the keyword.
    RREQ* r = rreq_alloc();
    OUTPUT out;
    rreq_to_output(r, &out);
    out_printf(&out, "LINK");
    write_link(&out, vl, nesting, args);
    std::string text;
    for (const PACKET* p = r->to_send; p != nullptr; p = p->next) text.append(p->start, p->length);
    rreq_free(r);
    return text;
}

// Reads LINK descriptions one after another from in, as the directory
// query does: each link written back with its attributes, and the code and
// text of the first failure.
std::string read_descriptions(INPUT in) {
    std::string seen;
    // The guard of 100 links stops an input that never reaches its end. read_link consumes the ID
    // and ATTRIBUTE lines that follow each LINK line.
    for (int guard = 0; !in_at_end(&in) && guard < 100; ++guard) {
        const char* line = nullptr;
        const char* rest = nullptr;
        p_clear_errors();
        int16_t code = in_line(&in, &line, &rest);
        VLINK* vl = nullptr;
        if (code == 0) code = read_link(&in, line, rest, 0, &vl, nullptr);
        // The first failure is recorded with its code and p_error_text and ends the reading, so
        // the transcript also covers error paths.
        if (code != 0) {
            seen += "error " + std::to_string(code) + ": " + p_error_text + "\n";
            break;
        }
        // Each link is written back at level 1 so that its attributes appear in the transcript; at
        // level 0 they would be dropped.
        seen += written(vl, 1);
        vl_free(vl);
    }
    return seen;
}

}  // namespace

// Each text is read once from a string. It is then read from a chain cut at each single position,
// and from a chain of one character per packet, and all of these transcripts must match. The texts
// cover quotes, bad nesting marks, a line ending in CR, a quote left open and a missing final
// newline.
TEST(Grammar, DescriptionsReadTheSameWherePacketsEnd) {
    const std::string marks100(100, '>');
    const std::string texts[] = {
        "LINK L FILE emacs.tar.gz INTERNET-D ftp.example ASCII /pub/emacs.tar.gz 0\n"
        "ATTRIBUTE OBJECT INTRINSIC SIZE ASCII 1234\n"
        "ATTRIBUTE LINK FIELD OWNER root\n"
        "LINK L FILE 'a b' INTERNET-D 'h x' ASCII '/p q' 0\n"
        "ID REMOTE 77\n"
        "ATTRIBUTE OBJECT APPLICATION 'a name' ASCII 'v w' x\n"
        "ATTRIBUTEX OBJECT INTRINSIC SIZE ASCII 5\n"
        "  ATTRIBUTE OBJECT INTRINSIC SIZE ASCII 6  \n"
        "LINK L FILE n INTERNET-D h ASCII /p 0\n"
        "ATTRIBUTE OBJECT INTRINSIC CLOSURE LINK L DIRECTORY c INTERNET-D h2 ASCII /c 0\n"
        "ATTRIBUTE> OBJECT INTRINSIC SIZE ASCII 9\n"
        "ATTRIBUTE OBJECT INTRINSIC AFTER ASCII 10\r"
        "LINK L FILE last INTERNET-D h ASCII /l 0\n",
        "LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE>> OBJECT INTRINSIC SIZE ASCII 1\n",
        "LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE" + marks100 + " OBJECT INTRINSIC SIZE ASCII 1\n",
        "LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE OBJECT INTRINSIC SIZE ASCII 'open\n",
        "LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE OBJECT INTRINSIC SIZE ASCII 1",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string whole = read_descriptions(in_from_string(text.c_str(), INPUT_ORIGIN_REPLY));
        // A non-empty transcript keeps the comparisons below from matching trivially.
        ASSERT_FALSE(whole.empty());
        auto from_packets = [](const std::vector<std::string>& pieces) {
            PACKET* chain = chain_from_pieces(pieces);
            INPUT in;
            in_from_packets(&in, chain, nullptr);
            const std::string seen = read_descriptions(in);
            packet_list_free(chain);
            return seen;
        };
        // The cut position runs from 0 to the text's size inclusive, so the chain may also start
        // or end with an empty packet.
        for (size_t a = 0; a <= text.size(); ++a) ASSERT_EQ(from_packets(cut_at(text, {a})), whole) << "cut at " << a;
        std::vector<size_t> every;
        for (size_t a = 1; a < text.size(); ++a) every.push_back(a);
        ASSERT_EQ(from_packets(cut_at(text, every)), whole) << "one character per packet";
    }
}

TEST(Grammar, LinkLines) {
    {
        Parsed p;
        // A quote may open in the middle of a word: /pub/a' 'b reads as "/pub/a b". With no
        // DEST-EXP clause, dest_exp stays 0.
        parse_link("LINK L FILE 'a b' INTERNET-D ftp.example ASCII /pub/a' 'b 0\n", p);
        ASSERT_EQ(p.code, 0);
        EXPECT_STREQ(p.link->name, "a b");
        EXPECT_STREQ(p.link->hsoname, "/pub/a b");
        EXPECT_STREQ(p.link->host, "ftp.example");
        EXPECT_EQ(p.link->version, 0);
        EXPECT_EQ(p.link->dest_exp, 0);
    }
    // Each row gives a text, whether an args list is passed, the expected code, the exact message
    // (null leaves it unchecked) and the rendered args. Extra trailing words are accepted with
    // code 0, and a version of 99999 is reported as too few arguments.
    struct {
        const char* text;
        bool args;
        int16_t code;
        const char* error;
        const char* args_seen;
    } cases[] = {
        {"LINK L FILE n INTERNET-D h ASCII\n", false, 101, "Too few arguments: LINK' L FILE n INTERNET-D h ASCII'", ""},
        {"LINK X FILE n INTERNET-D h ASCII /p 0\n", false, 101, "Illegal link type X specified: LINK' X FILE n INTERNET-D h ASCII /p 0'", ""},
        {"LINK N FILE n INTERNET-D h ASCII /p 0\n", false, 101, nullptr, ""},
        {"LINK U DIRECTORY n INTERNET-D h ASCII /p 0\n", false, 0, nullptr, ""},
        {"LINK L FILE n INTERNET-D h ASCII /p 0 SOMETHING else\n", false, 0, nullptr, ""},
        {"LINK L FILE n INTERNET-D h ASCII /p 0 DEST-EXP 19960615120000Z ARGS a b\n", false, 101,
         "Unknown tokens at end of LINK specification: LINK' L FILE n INTERNET-D h ASCII /p 0 DEST-EXP 19960615120000Z ARGS a b'", ""},
        {"LINK L FILE n INTERNET-D h ASCII /p 0 DEST-EXP 19960615120000Z ARGS a b\n", true, 0, nullptr, "[a][b]"},
        {"LINK L FILE n INTERNET-D h ASCII /p 0 DEST-EXP 19960615120000Z junk\n", true, 101, nullptr, ""},
        {"LINK L FILE n INTERNET-D h ASCII /p 99999\n", false, 101, "Too few arguments: LINK' L FILE n INTERNET-D h ASCII /p 99999'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        parse_link(c.text, p, c.args);
        EXPECT_EQ(p.code, c.code);
        // Every rejection leaves no link behind and sets p_error_code to 101.
        if (c.code != 0) {
            EXPECT_EQ(p.link, nullptr);
            EXPECT_EQ(p_error_code, 101);
        }
        if (c.error) EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(words(p.args), c.args_seen);
    }
    Parsed from_file;
    parse_link("LINK N FILE n INTERNET-D h ASCII /p 0\n", from_file, false, INPUT_ORIGIN_FILE);
    EXPECT_EQ(from_file.code, 0);
    Parsed with_time;
    parse_link("LINK L FILE n INTERNET-D h ASCII /p 3 DEST-EXP 19960615120000Z\n", with_time);
    ASSERT_EQ(with_time.code, 0);
    // DEST-EXP is read as UTC: 1996-06-15 is 9662 days after 1970-01-01, and 9662 × 86400 + 12 ×
    // 3600 gives 834840000.
    EXPECT_EQ(with_time.link->dest_exp, 834840000);
    EXPECT_EQ(with_time.link->version, 3);
}

TEST(Grammar, IdAndAttributeLines) {
    struct {
        const char* text;
        int16_t code;
        const char* error;
    } cases[] = {
        {"LINK L FILE n INTERNET-D h ASCII /p 0\nID REMOTE 12345\nID OTHER x y\nNEXT\n", 0, nullptr},
        {"LINK L FILE n INTERNET-D h ASCII /p 0\nID REMOTE 1 2\n", 101,
         "Malformed REMOTE ID type received; must be a single integer: ID REMOTE 1 2"},
        {"LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE> LINK FIELD OWNER root\n", 101,
         "ATTRIBUTE line sent with Nesting too deep; got 1, expected 0: ATTRIBUTE> LINK FIELD OWNER root"},
        {"LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE LINK ODD OWNER root\n", 101,
         "Only APPLICATION, INTRINSIC, and FIELD attribute value types exist -- Malformed ATTRIBUTE line: ATTRIBUTE LINK ODD OWNER root"},
        {"LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE OBJECT APPLICATION SIZE NUMBER 5\n", 101,
         "Unknown Attribute Value type: NUMBER"},
        {"LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE OBJECT\n", 101, "Malformed attribute line: ATTRIBUTE OBJECT"},
        {"LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE SIDEWAYS FIELD OWNER root\n", 101,
         "Malformed ATTRIBUTE line: ATTRIBUTE SIDEWAYS FIELD OWNER root"},
        {"LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE LINK FIELD LINK-TYPE X\n", 255,
         "Illegal value for LINK-TYPE attribute"},
    };
    // Only the first row succeeds. Its ID of another kind and its NEXT line neither fail the parse
    // nor replace the REMOTE id 12345. The bad LINK-TYPE value fails with 255 instead of 101.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        parse_link(c.text, p);
        EXPECT_EQ(p.code, c.code);
        if (c.error) EXPECT_EQ(p.error, c.error);
        if (c.code == 0) EXPECT_EQ(p.link->remote_id, 12345);
    }

    // A FIELD attribute without a value-type word reads the same as one marked SEQUENCE. An
    // APPLICATION attribute is stored with nature 'A'.
    Parsed typed, untyped, app;
    parse_link("LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE LINK FIELD OWNER SEQUENCE root\n", typed);
    parse_link("LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE LINK FIELD OWNER root\n", untyped);
    parse_link("LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE OBJECT APPLICATION SIZE SEQUENCE 1024\n", app);
    for (Parsed* p : {&typed, &untyped}) {
        ASSERT_EQ(p->code, 0);
        ASSERT_NE(p->link->attributes, nullptr);
        EXPECT_STREQ(p->link->attributes->name, "OWNER");
        EXPECT_EQ(p->link->attributes->avtype, ATR_SEQUENCE);
        EXPECT_EQ(words(p->link->attributes->value.sequence), "[root]");
    }
    ASSERT_EQ(app.code, 0);
    ASSERT_NE(app.link->attributes, nullptr);
    EXPECT_EQ(app.link->attributes->nature, 'A');
    EXPECT_EQ(app.link->attributes->avtype, ATR_SEQUENCE);
    EXPECT_EQ(words(app.link->attributes->value.sequence), "[1024]");
}

TEST(Grammar, FilterValues) {
    Parsed p;
    parse_link(
        "LINK L FILE n INTERNET-D h ASCII /p 0\n"
        "ATTRIBUTE LINK FIELD FILTER FILTER DIRECTORY CLIENT PRE PREDEFINED AR_DOMAIN ARGS edu 'x y'\n",
        p);
    ASSERT_EQ(p.code, 0) << p.error;
    ASSERT_NE(p.link->filters, nullptr);
    const FILTER* f = p.link->filters;
    // DIRECTORY, CLIENT and PRE are stored as 1, 2 and 1. The quoted argument 'x y' stays a single
    // token.
    EXPECT_EQ(f->type, 1);
    EXPECT_EQ(f->execution_location, 2);
    EXPECT_EQ(f->pre_or_post, 1);
    EXPECT_STREQ(f->name, "AR_DOMAIN");
    EXPECT_EQ(words(f->args), "[edu][x y]");

    Parsed bad;
    parse_link(
        "LINK L FILE n INTERNET-D h ASCII /p 0\nATTRIBUTE LINK FIELD FILTER FILTER DIRECTORY CLIENT MID PREDEFINED x\n",
        bad);
    EXPECT_EQ(bad.code, 101);
    // rfind from position 0 checks only that the message starts with this prefix.
    EXPECT_EQ(bad.error.rfind("Unknown filter pre-or-post specification: ", 0), 0u) << bad.error;
    EXPECT_EQ(bad.link, nullptr);
}

// A link with quotes in its name, a remote id, an expiry time, a sequence, a nested link and two
// filters is written at two levels. The level-1 text is then read back as a nested value.
TEST(Grammar, WritersAndReadersAgree) {
    VLINK* vl = vl_alloc();
    vl->name = stcopy("a name with 'quotes'");
    vl->host = stcopy("host.example");
    vl->hsoname = stcopy("/pub/x y/z");
    vl->target = stcopy_into("DIRECTORY", vl->target);
    vl->version = 7;
    vl->remote_id = 4242;
    vl->dest_exp = 834840000;
    // A filter given by a link with arguments, and a predefined one.
    FILTER* by_link = fl_alloc();
    by_link->type = FIL_HIERARCHY;
    by_link->execution_location = FIL_SERVER;
    by_link->pre_or_post = FIL_POST;
    by_link->link = vl_alloc();
    by_link->link->name = stcopy("filt");
    by_link->link->host = stcopy("fh");
    by_link->link->hsoname = stcopy("/f");
    // tk_append adds at the end of the list it is given, which is why the arguments read back as
    // "[one][two words]".
    by_link->args = tk_append("two words", tk_append("one", nullptr));
    FILTER* predefined = fl_alloc();
    predefined->type = FIL_DIRECTORY;
    predefined->execution_location = FIL_CLIENT;
    predefined->pre_or_post = FIL_PRE;
    predefined->name = stcopy("AR_PATHCOMP");
    predefined->args = tk_append("gnu", nullptr);
    // Attributes: a sequence, a nested link and the filters.
    auto attribute = [](char precedence, char nature, const char* name, uint8_t kind) {
        ATTRIB* at = at_alloc();
        at->precedence = precedence;
        at->nature = nature;
        at->name = stcopy(name);
        at->avtype = kind;
        return at;
    };
    ATTRIB* seq = attribute('O', 'A', "SIZE", ATR_SEQUENCE);
    seq->value.sequence = tk_append("1024", nullptr);
    ATTRIB* nested = attribute('L', 'I', "CLOSURE", ATR_LINK);
    nested->value.link = vl_alloc();
    nested->value.link->name = stcopy("inner");
    nested->value.link->remote_id = 9;
    ATTRIB* fattr = attribute('L', 'F', "FILTER", ATR_FILTER);
    fattr->value.filter = by_link;
    ATTRIB* fattr2 = attribute('L', 'F', "FILTER", ATR_FILTER);
    fattr2->value.filter = predefined;
    for (ATTRIB* at : {seq, nested, fattr, fattr2}) list_append(vl->attributes, at);

    // At level 0 the attributes stay unwritten; at level 1 they are written.
    const std::string level0 = written(vl, 0);
    // At level 0 only the LINK line and the remote id, written as an ID attribute, appear. Quotes
    // inside a quoted name are doubled, and the target is written as the link type's word.
    EXPECT_EQ(level0,
              "LINK L DIRECTORY a' name with ''quotes''' INTERNET-D host.example ASCII '/pub/x y/z' 7 DEST-EXP "
              "19960615120000Z\nATTRIBUTE LINK FIELD ID SEQUENCE REMOTE 4242\n");
    const std::string level1 = written(vl, 1);
    // Read back as the value of a LINK attribute at level 0: the link's own
    // attribute lines then carry one mark.
    const std::string reply = "LINK L FILE outer INTERNET-D h ASCII /o 0\nATTRIBUTE LINK FIELD CLOSURE LINK" +
                              level1.substr(4) + "NEXT\n";
    Parsed p;
    parse_link(reply, p);
    ASSERT_EQ(p.code, 0) << p.error << "\n" << reply;
    ASSERT_NE(p.link->attributes, nullptr);
    const VLINK* back = p.link->attributes->value.link;
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, vl->name);
    EXPECT_STREQ(back->hsoname, vl->hsoname);
    EXPECT_STREQ(back->target, "DIRECTORY");
    EXPECT_EQ(back->version, 7);
    EXPECT_EQ(back->remote_id, 4242);
    EXPECT_EQ(back->dest_exp, 834840000);
    ASSERT_NE(back->attributes, nullptr);
    EXPECT_STREQ(back->attributes->name, "SIZE");
    EXPECT_EQ(words(back->attributes->value.sequence), "[1024]");
    ASSERT_NE(back->attributes->next, nullptr);
    // The nested CLOSURE link follows SIZE in the attribute list, with its name and remote id
    // preserved.
    const VLINK* inner = back->attributes->next->value.link;
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(inner->name, "inner");
    EXPECT_EQ(inner->remote_id, 9);
    ASSERT_NE(back->filters, nullptr);
    EXPECT_EQ(back->filters->type, FIL_HIERARCHY);
    EXPECT_EQ(back->filters->pre_or_post, FIL_POST);
    ASSERT_NE(back->filters->link, nullptr);
    EXPECT_STREQ(back->filters->link->name, "filt");
    EXPECT_EQ(words(back->filters->args), "[one][two words]");
    ASSERT_NE(back->filters->next, nullptr);
    EXPECT_STREQ(back->filters->next->name, "AR_PATHCOMP");
    EXPECT_EQ(words(back->filters->next->args), "[gnu]");

    VLINK* unnamed = vl_alloc();
    // An empty link is written with its defaults: type L, target FILE, empty quoted strings and
    // version 0.
    EXPECT_EQ(written(unnamed, 0), "LINK L FILE '' INTERNET-D '' ASCII '' 0\n");
    vl_free(unnamed);
    vl_free(vl);
}

// compare_link_scan and compare_attribute_scan return an empty string when the grammar's field
// scan reads a text exactly as the matching scanner format does.
TEST(Grammar, FieldScansReadAsTheScannerFormats) {
    // Texts with and without quotes; words cut short, blanks of every kind,
    // overlong fixed-size words, numbers out of range, high octets.
    const std::string long40(40, 'P'), long39(39, 'P'), long12(12, 'N');
    // The version values 32767, 32768 and -32768 sit at the edges of int16_t. The other texts
    // probe trailing junk, vertical tabs and newlines as blanks, octets above 0x7F, doubled quotes
    // and quotes left open.
    const std::string link_texts[] = {
        "L FILE emacs.tar.gz INTERNET-D ftp.example ASCII /pub/emacs.tar.gz 0",
        "L FILE emacs.tar.gz INTERNET-D ftp.example ASCII /pub/emacs.tar.gz 0 DEST-EXP 19960101000000Z",
        "L FILE 'a b' INTERNET-D 'h''x' ASCII '/p q' 12 rest",
        "U DIRECTORY n H h A /x -5",
        "L FILE n H h A /x 32767\t \tR",
        "L FILE n H h A /x 32768",
        "L FILE n H h A /x -32768",
        "L FILE n H h A /x 12x",
        "L FILE n H h A /x",
        "L FILE n H h A",
        "L  FILE\tn H h A /x 1 ",
        "LFILE n H h A /x 1",
        "L FILE n\vH h A /x 1",
        "L FILE n\nH h A /x 1",
        "L FILE \xE9\xFF H h A /x 7",
        " L FILE n H h A /x 1",
        "L",
        "",
        "L FILE n H h A /x abc",
        "L FILE n H h A /x 1\v",
        "L FILE '' H '''' A 'x y' 1",
        "L FILE ''x H h'' A 'a'b'c' 1",
        "L FILE n H h A '/x''' 1",
        "L FILE n H h A ''' 1",
        "L FILE n H h A '/x 1",
        "L FILE n H 'h A /x 1",
        "L 'F' n 'H' h 'A' /x 1",
        "L FILE ''\t H h A /x 1",
        "L FILE n H h A ''",
        "L FILE n H h A '\n' 1",
    };
    for (const std::string& t : link_texts) EXPECT_EQ(scan_reference::compare_link_scan(t.c_str()), "") << t;

    // The 39- and 40-character first words and the 12-character second word probe the limits of
    // the fixed-size word fields, along with missing trailing fields and quoted keywords.
    const std::string attribute_texts[] = {
        "OBJECT INTRINSIC SIZE ASCII 1234",
        "LINK FIELD OWNER SEQUENCE root",
        "LINK FIELD OWNER root",
        "OBJECT APPLICATION 'a name' ASCII 'v w'",
        "OBJECT INTRINSIC SIZE",
        "OBJECT INTRINSIC SIZE ",
        "OBJECT INTRINSIC SIZE ASCII",
        "OBJECT INTRINSIC SIZE ASCII  ",
        "OBJECT INTRINSIC",
        "OBJECT",
        "",
        long40 + " INTRINSIC SIZE ASCII 1",
        long39 + " INTRINSIC SIZE ASCII 1",
        "OBJECT " + long12 + " SIZE ASCII 1",
        "OBJECT INTRINSI SIZE ASCII 1",
        "OBJECT\tINTRINSIC \t SIZE\tASCII\t\t1 2 3",
        "OBJECT INTRINSIC SIZE\vASCII 1",
        "OBJECT INTRINSIC SIZE ASCII\n1",
        "OBJECT INTRINSIC \xE9 ASCII \xFF",
        "OBJECT INTRINSIC '' 'AS''CII' 1",
        "OBJECT INTRINSIC N 'AS",
        "OBJECT INTRINSIC 'N ASCII 1",
        "OBJECT INTRINSIC N'' ''",
        "'OBJECT' 'INTRINSIC' N ASCII 1",
    };
    for (const std::string& t : attribute_texts)
        EXPECT_EQ(scan_reference::compare_attribute_scan(t.c_str()), "") << t;
}
