/*
 * Tests merging attribute lists into a link and inserting links into a directory. vl_merge_attribs
 * moves link fields into the link and keeps other attributes; vl_insert places ordinary links in
 * name order, or appends them with VLI_NOSORT, and with replicas allowed makes a same-name link at
 * another host a replica. Union links ('U') go to ulinks via ul_insert at a chosen position. The
 * last test runs vl_insert and vl_insert_indexed on the same pseudo-random links and requires
 * identical results.
 */
#include <string>
#include <vector>

#include "prospero/status.h"
#include "prospero/vlinsert.h"
#include "tests/support/capture.h"
#include "text/list.h"

namespace {

ATTRIB* field(const char* name, std::initializer_list<const char*> words, char prec = 'L', char nature = 'F') {
    ATTRIB* at = at_alloc();
    at->precedence = prec;
    at->nature = nature;
    at->name = stcopy(name);
    at->avtype = ATR_SEQUENCE;
    for (const char* w : words) at->value.sequence = tk_append(w, at->value.sequence);
    return at;
}

ATTRIB* list_of(std::initializer_list<ATTRIB*> items) {
    ATTRIB* list = nullptr;
    for (ATTRIB* at : items) list_append(list, at);
    return list;
}

// Every link gets hsoname /x, so links differ in place only through their host; a null name stays
// null.
VLINK* mklink(const char* name, const char* host = "h", char type = 'L') {
    VLINK* vl = vl_alloc();
    vl->name = name ? stcopy(name) : nullptr;
    vl->host = stcopy(host);
    vl->hsoname = stcopy("/x");
    vl->link_type = type;
    return vl;
}

std::vector<std::string> names(const VLINK* list) {
    std::vector<std::string> out;
    for (const VLINK* v = list; v != nullptr; v = v->next) out.emplace_back(v->name ? v->name : "<absent>");
    return out;
}

// Its destructor releases both the links and ulinks lists, so tests do not free links an insert
// accepted.
struct Dir {
    VDIR dir;
    ~Dir() {
        vl_free_list(dir.links);
        vl_free_list(dir.ulinks);
    }
};

using V = std::vector<std::string>;

}  // namespace

TEST(MergeAttributes, LinkFieldsSetTheLinkOthersAreKept) {
    VLINK* vl = vl_alloc();
    ATTRIB* app = field("COMMENT", {"hi"}, 'O', 'A');
    // HOST goes into vl->host and its attribute is dropped, while OWNER and COMMENT stay in order;
    // app is the very object passed in, so kept attributes are moved, not copied.
    ASSERT_EQ(vl_merge_attribs(list_of({field("HOST", {"ftp.example"}), field("OWNER", {"root"}), app}), vl), 0);
    EXPECT_STREQ(vl->host, "ftp.example");
    EXPECT_EQ(names(nullptr), V{});
    ASSERT_NE(vl->attributes, nullptr);
    EXPECT_STREQ(vl->attributes->name, "OWNER");
    EXPECT_EQ(vl->attributes->next, app);
    EXPECT_TRUE(ListShapeOk(vl->attributes));

    FILTER* f = fl_alloc();
    f->name = stcopy("AR_DOMAIN");
    ATTRIB* filter_attr = at_alloc();
    filter_attr->precedence = 'L';
    filter_attr->nature = 'F';
    filter_attr->name = stcopy("FILTER");
    filter_attr->avtype = ATR_FILTER;
    filter_attr->value.filter = f;
    ASSERT_EQ(vl_merge_attribs(list_of({field("NAME-COMPONENT", {"n"}), field("LINK-TYPE", {"U"}),
                                        field("TARGET", {"DIRECTORY"}), field("HOST-TYPE", {"T"}),
                                        field("HSONAME-TYPE", {"HT"}), field("HSONAME", {"/p"}),
                                        field("VERSION", {"40000"}), field("DEST-EXP", {"19960615120000Z"}),
                                        field("ID", {"REMOTE", "40000"}), filter_attr}),
                               vl),
              0);
    EXPECT_STREQ(vl->name, "n");
    EXPECT_EQ(vl->link_type, 'U');
    EXPECT_STREQ(vl->target, "DIRECTORY");
    EXPECT_STREQ(vl->host_type, "T");
    EXPECT_STREQ(vl->hsoname_type, "HT");
    EXPECT_STREQ(vl->hsoname, "/p");
    // VERSION 40000 is stored as a signed 16-bit value, 40000 - 65536 = -25536, while remote_id
    // takes 40000 unchanged from the ID attribute.
    EXPECT_EQ(vl->version, -25536);
    EXPECT_EQ(vl->dest_exp, 834840000);
    EXPECT_EQ(vl->remote_id, 40000);
    ASSERT_NE(vl->ids, nullptr);
    EXPECT_STREQ(vl->ids->name, "ID");
    EXPECT_EQ(vl->filters, f);
    vl_free(vl);
}

// The failing attribute sits between a good HOST and an OWNER: HOST is applied, the merge stops
// with the code, and OWNER is released. Only ID failures leave 101 in p_error_code; the others
// return 255 with it left at 0.
TEST(MergeAttributes, BadValuesStopTheMergeAndReleaseTheRest) {
    struct {
        std::vector<const char*> words;  // for the attribute under test
        const char* name;
        int16_t code;
        const char* text;
    } cases[] = {
        {{"X"}, "LINK-TYPE", 255, "Illegal value for LINK-TYPE attribute"},
        {{"a", "b"}, "HOST", 255, "Illegal value for HOST attribute"},
        {{"REMOTE"}, "ID", 101, "Unknown ID type: REMOTE"},
        {{"LOCAL", "3"}, "ID", 101, "Unknown ID type: LOCAL"},
        {{}, "ID", 101, "Unknown ID type: zero-length' ID types are not supported'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p_clear_errors();
        VLINK* vl = vl_alloc();
        ATTRIB* bad = field(c.name, {});
        for (const char* w : c.words) bad->value.sequence = tk_append(w, bad->value.sequence);
        // With no words the attribute has no value kind, reported with a quoted zero-length
        // message.
        if (c.words.empty()) bad->avtype = ATR_NONE;
        EXPECT_EQ(vl_merge_attribs(list_of({field("HOST", {"first"}), bad, field("OWNER", {"later"})}), vl), c.code);
        EXPECT_STREQ(p_error_text, c.text);
        EXPECT_STREQ(vl->host, "first");
        EXPECT_EQ(vl->attributes, nullptr);  // OWNER after the failure was released
        EXPECT_EQ(p_error_code, c.code == 101 ? 101 : 0);
        vl_free(vl);
    }
}

TEST(InsertLinks, AppendModeAndUnsortedFlag) {
    Dir d;
    // VDIR_UNSORTED records that appending broke name order: the first link into an empty list
    // clears it, and a after b sets it.
    d.dir.flags = VDIR_UNSORTED;
    EXPECT_EQ(vl_insert(mklink("b"), &d.dir, VLI_NOSORT), 0);
    EXPECT_EQ(d.dir.flags & VDIR_UNSORTED, 0);
    EXPECT_EQ(vl_insert(mklink("a"), &d.dir, VLI_NOSORT), 0);
    EXPECT_NE(d.dir.flags & VDIR_UNSORTED, 0);
    EXPECT_EQ(names(d.dir.links), (V{"b", "a"}));
}

TEST(InsertLinks, OrderedInsertion) {
    Dir d;
    for (const char* n : {"c", "a", "b"}) ASSERT_EQ(vl_insert(mklink(n), &d.dir, VLI_ALLOW_REPLICAS), 0);
    EXPECT_EQ(names(d.dir.links), (V{"a", "b", "c"}));
    VLINK* second_b = mklink("b", "other");
    ASSERT_EQ(vl_insert(second_b, &d.dir, VLI_ALLOW_REPLICAS), 0);
    EXPECT_EQ(names(d.dir.links), (V{"a", "b", "b", "c"}));
    // An equal name goes after the existing one, so the new b is third.
    EXPECT_EQ(d.dir.links->next->next, second_b);
    EXPECT_TRUE(ListShapeOk(d.dir.links));
    // A skipped link at the head does not take part in ordering.
    Dir s;
    ASSERT_EQ(vl_insert(mklink("m", "h", '-'), &s.dir, 1), 0);
    ASSERT_EQ(vl_insert(mklink("a"), &s.dir, 1), 0);
    EXPECT_EQ(names(s.dir.links), (V{"m", "a"}));
}

TEST(InsertLinks, DuplicatesAndReplicasInAnUnsortedDirectory) {
    Dir d;
    vl_insert(mklink("x"), &d.dir, VLI_NOSORT);
    vl_insert(mklink("y"), &d.dir, VLI_NOSORT);
    // The same name at the same host is refused even with replicas allowed.
    EXPECT_EQ(vl_insert(mklink("x"), &d.dir, VLI_ALLOW_REPLICAS), VL_INSERT_ALREADY_THERE);
    VLINK* r1 = mklink("x", "mirror1");
    VLINK* r2 = mklink("x", "mirror2");
    // The same name at other hosts becomes replicas of the first x, with remote_id -1 then -2 in
    // insertion order.
    EXPECT_EQ(vl_insert(r1, &d.dir, VLI_ALLOW_REPLICAS), 0);
    EXPECT_EQ(vl_insert(r2, &d.dir, VLI_ALLOW_REPLICAS), 0);
    EXPECT_EQ(r1->remote_id, -1);
    EXPECT_EQ(r2->remote_id, -2);
    EXPECT_EQ(d.dir.links->replicas, r1);
    EXPECT_TRUE(ListShapeOk(d.dir.links->replicas));
    EXPECT_EQ(names(d.dir.links), (V{"x", "y"}));

    VLINK* conflict = mklink("y", "elsewhere");
    EXPECT_EQ(vl_insert(conflict, &d.dir, VLI_NO_REPLICAS), VL_INSERT_CONFLICT);
    vl_free(conflict);  // neither inserted nor released by the insert
}

TEST(InsertLinks, OrderAndSameness) {
    VLINK* a = mklink("a");
    VLINK* b = mklink("b");
    VLINK* unnamed = mklink(nullptr);
    VLINK* empty1 = mklink("", "h1");
    VLINK* empty2 = mklink("", "h2");
    // vl_order compares names as unsigned octets, puts a missing name first and orders two empty
    // names by host.
    EXPECT_EQ(vl_order(a, b), -1);
    EXPECT_EQ(vl_order(b, a), 1);
    EXPECT_EQ(vl_order(a, unnamed), 1);
    EXPECT_EQ(vl_order(unnamed, a), -1);
    EXPECT_EQ(vl_order(empty1, empty2), -1);  // falls back to the hosts
    VLINK* high = mklink("\xE9");
    EXPECT_EQ(vl_order(a, high), -1);  // unsigned octets
    VLINK* i_type = mklink("a", "h", 'I');
    // vl_same treats types 'L' and 'I' alike but not a differing version.
    EXPECT_TRUE(vl_same(a, i_type));
    i_type->version = 2;
    EXPECT_FALSE(vl_same(a, i_type));
    // ul_same_place gives 0 for a and b, sharing host and hsoname, and 1 for a and empty1, whose
    // hosts differ.
    EXPECT_EQ(ul_same_place(a, b), 0);
    EXPECT_EQ(ul_same_place(a, empty1), 1);
    for (VLINK* v : {a, b, unnamed, empty1, empty2, high, i_type}) vl_free(v);
}

TEST(InsertUnionLinks, PositionsAndDuplicates) {
    Dir d;
    VLINK* u1 = mklink("u1", "h1", 'U');
    VLINK* u2 = mklink("u2", "h2", 'U');
    // A null position makes ul_insert append, giving u1 then u2.
    ASSERT_EQ(vl_insert(u1, &d.dir, 1), 0);  // a union link goes to ulinks
    ASSERT_EQ(ul_insert(u2, &d.dir, nullptr), 0);
    EXPECT_EQ(d.dir.links, nullptr);

    VLINK* stray = mklink("s", "hs", 'U');
    VLINK* not_in_list = mklink("n", "hn", 'U');
    // A position not in ulinks is refused and stray stays out, so it can be inserted after u1
    // next.
    EXPECT_EQ(ul_insert(stray, &d.dir, not_in_list), UL_INSERT_POS_NOTFOUND);
    EXPECT_EQ(names(d.dir.ulinks), (V{"u1", "u2"}));

    ASSERT_EQ(ul_insert(stray, &d.dir, u1), 0);
    EXPECT_EQ(names(d.dir.ulinks), (V{"u1", "s", "u2"}));

    // Same place as u2, which comes later and is not expanded: u2 is marked.
    VLINK* front = mklink("f", "h2", 'U');
    ASSERT_EQ(ul_insert(front, &d.dir, UL_FRONT), 0);
    EXPECT_EQ(u2->expansion, UL_DUPLICATE);
    EXPECT_EQ(names(d.dir.ulinks), (V{"f", "u1", "s", "u2"}));

    // Same place and same name as the earlier u1: refused and released.
    EXPECT_EQ(ul_insert(mklink("u1", "h1", 'U'), &d.dir, stray), UL_INSERT_ALREADY_THERE);

    // An earlier placeholder for the same place is replaced.
    stray->expansion = UL_PLACEHOLDER;
    VLINK* real = mklink("real", "hs", 'U');
    // real shares stray's place: stray, the placeholder, leaves the list, and real goes after u2,
    // marked UL_DUPLICATE.
    ASSERT_EQ(ul_insert(real, &d.dir, u2), 0);
    EXPECT_EQ(real->expansion, UL_DUPLICATE);
    EXPECT_EQ(names(d.dir.ulinks), (V{"f", "u1", "u2", "real"}));

    // A later link with the same name and place is superseded.
    VLINK* again = mklink("u2", "h2", 'U');
    u2->expansion = UL_EXPANDED;
    EXPECT_EQ(ul_insert(again, &d.dir, UL_FRONT), UL_INSERT_SUPERSEDING);
    EXPECT_TRUE(ListShapeOk(d.dir.ulinks));
    // not_in_list only served as a position and was never inserted, so the test releases it.
    vl_free(not_in_list);
}

namespace {

// Everything the insertion decides, element by element: name, host,
// remote id and type, with the replicas of each element.
std::string shape(const VLINK* list) {
    std::string out;
    for (const VLINK* v = list; v != nullptr; v = v->next) {
        out.append(v->name ? v->name : "<absent>").append("@").append(v->host ? v->host : "");
        out.append("#").append(std::to_string(v->remote_id)).append(1, v->link_type);
        for (const VLINK* r = v->replicas; r != nullptr; r = r->next)
            out.append(" [").append(r->host).append("#").append(std::to_string(r->remote_id)).append("]");
        out.append("\n");
    }
    return out;
}

}  // namespace

TEST(InsertLinks, IndexedInsertionDecidesAsTheWalkFromTheHead) {
    // Many links with few distinct names and places, so that equal names,
    // exact duplicates, replicas, refusals, skipped ('-') links, absent and
    // empty names all occur, in sorted and unsorted directories; midway the
    // list is emptied behind the index's back and refilled.
    const char* kNames[] = {"a", "b", "bb", "c", "", nullptr, "\xE9", "emacs-1", "emacs-10", "emacs-2"};
    const char* kHosts[] = {"h1", "h2", "h3"};
    // Repeated entries weight the draws: 'L' comes three times as often as 'I' or '-', and id 0
    // twice as often as 5 or 7.
    const char kTypes[] = {'L', 'L', 'L', 'I', '-'};
    const int32_t kIds[] = {0, 0, 5, 7};
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so each run sees the same 3000 links;
    // next(n) takes the upper bits modulo n.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (bool start_unsorted : {false, true}) {
        SCOPED_TRACE(start_unsorted ? "unsorted" : "sorted");
        Dir walked, indexed;
        VL_INDEX index;
        vl_index_attach(&index, &indexed.dir);
        if (start_unsorted) {
            for (const char* n : {"m", "d"}) {
                vl_insert(mklink(n), &walked.dir, VLI_NOSORT);
                vl_insert_indexed(mklink(n), &indexed.dir, VLI_NOSORT, &index);
            }
        }
        for (int i = 0; i < 3000; ++i) {
            if (i == 1500) {  // emptied as a new reply's first LINK line does
                for (Dir* d : {&walked, &indexed}) {
                    // The list is emptied without the index, yet later inserts must still match
                    // the walked directory.
                    vl_free_list(d->dir.links);
                    d->dir.links = nullptr;
                }
            }
            const char* name = kNames[next(10)];
            const char* host = kHosts[next(3)];
            const char type = kTypes[next(5)];
            const int32_t id = kIds[next(4)];
            // About one link in ten forbids replicas, so conflicts occur too.
            const int mode = next(10) == 0 ? VLI_NO_REPLICAS : VLI_ALLOW_REPLICAS;
            VLINK* a = mklink(name, host, type);
            VLINK* b = mklink(name, host, type);
            a->remote_id = b->remote_id = id;
            const int16_t ra = vl_insert(a, &walked.dir, mode);
            const int16_t rb = vl_insert_indexed(b, &indexed.dir, mode, &index);
            ASSERT_EQ(ra, rb) << "link " << i;
            // Only on a conflict does the link stay with the caller, so only then are both
            // released here.
            if (ra == VL_INSERT_CONFLICT) {
                vl_free(a);
                vl_free(b);
            }
        }
        // The final lists must agree in order, hosts, ids, types and replicas, and the flags must
        // match; over 100 entries shows a sizeable list was built.
        EXPECT_EQ(shape(indexed.dir.links), shape(walked.dir.links));
        EXPECT_EQ(indexed.dir.flags, walked.dir.flags);
        EXPECT_TRUE(ListShapeOk(indexed.dir.links));
        EXPECT_GT(names(indexed.dir.links).size(), 100u);
    }
}
