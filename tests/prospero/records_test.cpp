/*
 * Exercises the record layer for links, attributes, filters and authenticators: field defaults
 * after allocation, the shared default strings, the release rules for pinned links and for caller
 * pointers, deep copies that must outlive their source, and the tables between names and codes.
 * Records are built by small helpers, chained with list_append and released through the matching
 * _free or _free_list call. Several checks rely on the sanitizer build to flag leaks or use after
 * free.
 */
#include <string>

#include "prospero/records.h"
#include "tests/support/capture.h"
#include "text/list.h"

namespace {

// Builds an ATR_SEQUENCE attribute whose tokens keep the order of words; tk_append returns the
// list head, which is stored back after each word.
ATTRIB* sequence_attr(const char* name, std::initializer_list<const char*> words) {
    ATTRIB* at = at_alloc();
    at->name = stcopy(name);
    at->avtype = ATR_SEQUENCE;
    for (const char* w : words) at->value.sequence = tk_append(w, at->value.sequence);
    return at;
}

VLINK* named_link(const char* name) {
    VLINK* vl = vl_alloc();
    vl->name = stcopy(name);
    return vl;
}

}  // namespace

// A fresh link is an 'L' link to a FILE target with host and hsoname types filled in, but with no
// name, host or hsoname and all counters zero. A fresh attribute has precedence 'O' and no value
// kind.
TEST(ProsperoRecords, NewLinkDefaults) {
    VLINK* vl = vl_alloc();
    EXPECT_EQ(vl->link_type, 'L');
    EXPECT_STREQ(vl->target, "FILE");
    EXPECT_STREQ(vl->host_type, "INTERNET-D");
    EXPECT_STREQ(vl->hsoname_type, "ASCII");
    EXPECT_EQ(vl->name, nullptr);
    EXPECT_EQ(vl->host, nullptr);
    EXPECT_EQ(vl->hsoname, nullptr);
    EXPECT_EQ(vl->pinned, 0);
    EXPECT_EQ(vl->expansion, 0);
    EXPECT_EQ(vl->remote_id, 0);
    EXPECT_EQ(vl->dest_exp, 0);
    vl_free(vl);
    ATTRIB* at = at_alloc();
    EXPECT_EQ(at->precedence, 'O');
    EXPECT_EQ(at->nature, 0);
    EXPECT_EQ(at->avtype, ATR_NONE);
    at_free(at);
}

// The default words and the usual attribute names are held as shared
// strings; a link that changes one gets a string of its own, and the next
// new link still has the default.
TEST(ProsperoRecords, SharedWordsStayAsTheyAre) {
    VLINK* vl = vl_alloc();
    EXPECT_TRUE(st_is_shared(vl->target));
    // The default target is the very string pr_shared_word returns, not an equal copy, so the
    // pointers compare equal.
    EXPECT_EQ(vl->target, pr_shared_word("FILE"));
    // stcopy_into gives the link its own string in place of the shared one; the shared default is
    // not written, as the next allocation checks.
    vl->target = stcopy_into("DIR", vl->target);
    EXPECT_FALSE(st_is_shared(vl->target));
    EXPECT_STREQ(vl->target, "DIR");
    vl_free(vl);
    VLINK* next = vl_alloc();
    EXPECT_STREQ(next->target, "FILE");
    vl_free(next);
    for (const char* word : {"DIRECTORY", "INTERNET-D", "ASCII", "SIZE", "UNIX-MODES", "LAST-MODIFIED",
                             "AR_H_IP_ADDR", "AR_H_LAST_MOD"}) {
        ASSERT_NE(pr_shared_word(word), nullptr) << word;
        EXPECT_STREQ(pr_shared_word(word), word);
    }
    // Lookup is by exact, case-sensitive match: a prefix, lower case or the empty string finds
    // nothing.
    EXPECT_EQ(pr_shared_word("SIZ"), nullptr);
    EXPECT_EQ(pr_shared_word("size"), nullptr);
    EXPECT_EQ(pr_shared_word(""), nullptr);
}

TEST(ProsperoRecords, PinnedLinksAreLeftAlone) {
    VLINK* pinned = named_link("B");
    pinned->pinned = 1;
    vl_free(pinned);
    EXPECT_STREQ(pinned->name, "B");  // untouched (the sanitizer build would flag a use after free)

    VLINK* list = nullptr;
    VLINK* a = named_link("A");
    VLINK* c = named_link("C");
    list_append(list, a);
    list_append(list, pinned);
    list_append(list, c);
    vl_free_list(list);  // releases A only
    EXPECT_STREQ(c->name, "C");
    // The pin is cleared and the pointer to c dropped before this release. c was left alive by the
    // list release and is released on its own.
    pinned->pinned = 0;
    pinned->next = nullptr;
    vl_free(pinned);
    vl_free(c);
}

TEST(ProsperoRecords, FilterReleaseEmptiesTheCallersPointer) {
    FILTER* list = nullptr;
    for (int i = 0; i < 3; ++i) {
        FILTER* f = fl_alloc();
        f->name = stcopy("AR_DOMAIN");
        f->args = tk_append("edu", nullptr);
        list_append(list, f);
    }
    FILTER* second = list->next;
    FILTER* one = list;
    list_remove(list, one);
    // fl_free sets the variable passed to it to null, and fl_free_list does the same for the head
    // below.
    fl_free(one);
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(list, second);
    EXPECT_TRUE(ListShapeOk(list));
    fl_free_list(list);
    EXPECT_EQ(list, nullptr);
}

TEST(ProsperoRecords, CopiesShareNothing) {
    VLINK* src = named_link("x");
    src->host = stcopy("h");
    src->version = 3;
    src->remote_id = 9;
    list_append(src->ids, sequence_attr("ID", {"REMOTE", "9"}));
    list_append(src->attributes, sequence_attr("OWNER", {"root"}));
    list_append(src->replicas, named_link("x"));
    for (const char* n : {"F1", "F2", "F3"}) {
        FILTER* f = fl_alloc();
        f->name = stcopy(n);
        f->link = named_link(n);
        f->type = FIL_DIRECTORY;
        list_append(src->filters, f);
    }

    // With false, replicas and attributes are not carried over, while host, version, remote_id,
    // the ID attributes and all three filters are, each filter with a new link object of its own.
    VLINK* copy = vl_copy(src, false);
    EXPECT_EQ(copy->replicas, nullptr);
    EXPECT_EQ(copy->attributes, nullptr);
    EXPECT_STREQ(copy->host, "h");
    EXPECT_EQ(copy->hsoname, nullptr);
    EXPECT_EQ(copy->version, 3);
    EXPECT_EQ(copy->remote_id, 9);
    size_t n;
    ASSERT_TRUE(ListShapeOk(copy->filters, &n));
    EXPECT_EQ(n, 3u);
    ASSERT_TRUE(ListShapeOk(copy->ids, &n));
    EXPECT_EQ(n, 1u);
    EXPECT_NE(copy->filters->link, src->filters->link);
    vl_free(src);  // releasing the source first: the copy must stand on its own
    // The head's prev reaches the last element, so F3 is read through the copy's back pointer
    // after the source is gone.
    EXPECT_STREQ(copy->filters->prev->name, "F3");
    EXPECT_STREQ(copy->ids->value.sequence->next->token, "9");
    vl_free(copy);

    ATTRIB* seq = sequence_attr("HOST", {"a", "b", "c"});
    // at_copy duplicates the whole token sequence; elt counts from zero, so index 2 is the third
    // word.
    ATTRIB* seq_copy = at_copy(seq);
    at_free(seq);
    ASSERT_TRUE(ListShapeOk(seq_copy->value.sequence, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(elt(seq_copy->value.sequence, 2), "c");
    at_free(seq_copy);

    ATTRIB* link_attr = at_alloc();
    link_attr->avtype = ATR_LINK;
    link_attr->value.link = named_link("closure");
    ATTRIB* list = nullptr;
    list_append(list, link_attr);
    list_append(list, sequence_attr("TTL", {"5"}));
    // at_copy_list copies every attribute, including the link-valued one, whose link must survive
    // the release of the original list.
    ATTRIB* list_copy = at_copy_list(list);
    at_free_list(list);
    ASSERT_TRUE(ListShapeOk(list_copy, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(list_copy->value.link->name, "closure");
    at_free_list(list_copy);

    VLINK* chain = nullptr;
    for (const char* nm : {"a", "b", "c"}) list_append(chain, named_link(nm));
    // With true the copy follows next through the whole chain of three.
    VLINK* chain_copy = vl_copy(chain, true);
    vl_free_list(chain);
    ASSERT_TRUE(ListShapeOk(chain_copy, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(chain_copy->prev->name, "c");
    vl_free_list(chain_copy);
}

// An avtype outside the known kinds makes at_free report an internal error whose text contains
// Illegal avtype. Both captures stay alive across the release.
TEST(ProsperoRecords, IllegalValueKindIsAnInternalError) {
    InternalErrorCapture errors;
    DiagCapture diag;
    ATTRIB* at = at_alloc();
    at->avtype = 7;
    at_free(at);
    EXPECT_NE(errors.last().find("Illegal avtype"), std::string::npos);
}

// Field names map to value kinds case-sensitively, and SIZE, which is not in that table, gives 0.
// The code name ASCII maps to 3, the number value_type_name turns into SEQUENCE. Codes or letters
// outside the tables give fixed placeholder texts rather than null.
TEST(ProsperoRecords, NameTables) {
    EXPECT_EQ(field_value_type("CLOSURE"), ATR_LINK);
    EXPECT_EQ(field_value_type("FILTER"), ATR_FILTER);
    EXPECT_EQ(field_value_type("HOST"), ATR_SEQUENCE);
    EXPECT_EQ(field_value_type("host"), 0);
    EXPECT_EQ(field_value_type("SIZE"), 0);
    EXPECT_STREQ(value_type_name(3), "SEQUENCE");
    EXPECT_EQ(value_type_code("ASCII"), 3);
    EXPECT_EQ(value_type_code("LINK"), 2);
    EXPECT_EQ(value_type_code("NUMBER"), 0);
    EXPECT_STREQ(value_type_name(9), "UNKNOWN-TYPE-NAME-PLEASE-COMPLAIN-TO-THE-MAINTAINER");
    EXPECT_EQ(precedence_code("OBJECT"), 'O');
    EXPECT_EQ(precedence_code("ADDITIONAL"), 'A');
    EXPECT_EQ(precedence_code("object"), 0);
    EXPECT_STREQ(precedence_name('R'), "REPLACEMENT");
    EXPECT_STREQ(precedence_name('Z'), "UNKNOWN-APPLIES-TO-VALUE-PLEASE-COMPLAIN-TO-THE-MAINTAINER");
}

TEST(ProsperoRecords, AuthenticatorRelease) {
    PAUTH* pa = pa_alloc();
    EXPECT_EQ(pa->type, 0);
    pa->type = PA_UNAUTHENTICATED;
    pa->authenticator = stcopy("nobody");
    pa->principals = tk_append("p", nullptr);
    pa_free(pa);  // the sanitizer build checks that nothing leaks
}
