/*
 * Places links into a directory. vl_merge_attribs first turns the attributes parsed for a link
 * into its fields, its ID and its filters, and keeps the rest on the link. vl_insert_indexed then
 * either appends an ordinary link or keeps dir->links in vl_order order. In an unsorted directory
 * it makes a link equal in order to one already present a replica of it. Union links go to
 * ul_insert, which places them in dir->ulinks and marks or removes entries that lead to the same
 * place. An optional VL_INDEX, bound to one directory and ordered by VL_ORDER_LESS, replaces the
 * list walks.
 */
#include "prospero/vlinsert.h"

#include <cstring>
#include <new>

#include "prospero/status.h"
#include "text/diag.h"
#include "text/list.h"
#include "text/qformat.h"
#include "text/timestamp.h"

namespace {

// Only its address is used, as UL_FRONT; it is never put in a list.
VLINK front_marker;

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Octet-wise order of two strings; an absent string sorts before any other.
int compare(const char* a, const char* b) {
    // Two absent strings are equal. strcmp's result is reduced to -1, 0 or 1.
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    return sign(std::strcmp(a, b));
}

bool same(const char* a, const char* b) { return compare(a, b) == 0; }

// An 'I' link compares equal to an 'L' link in vl_same.
char comparable_type(char t) { return t == 'I' ? 'L' : t; }

// The one word of a one-word SEQUENCE value, or nothing.
const char* one_word(const ATTRIB* at) {
    if (at->avtype != ATR_SEQUENCE || at->value.sequence == nullptr || at->value.sequence->next != nullptr)
        return nullptr;
    return at->value.sequence->token;
}

int16_t illegal_value(const ATTRIB* at) {
    qformat(p_error_text, P_ERROR_TEXT_SIZE, "Illegal value for %s attribute", at->name ? at->name : "");
    return PFAILURE;
}

// Only "REMOTE n", exactly two words, is accepted: n becomes remote_id ("REMOTE 7" gives 7) and
// the attribute joins the link's ids. Anything else sets PARSE_ERROR, and the caller then releases
// the attribute.
int16_t merge_id(ATTRIB* at, VLINK* vl) {
    const TOKEN* words = at->avtype == ATR_SEQUENCE ? at->value.sequence : nullptr;
    const char* first = words != nullptr ? words->token : nullptr;
    if (first != nullptr && std::strcmp(first, "REMOTE") == 0 && words->next != nullptr &&
        words->next->next == nullptr && words->next->token != nullptr) {
        vl->remote_id = static_cast<int32_t>(pr_decimal(words->next->token));
        list_append(vl->ids, at);
        return PSUCCESS;
    }
    qformat(p_error_text, P_ERROR_TEXT_SIZE, "Unknown ID type: %'s",
            first != nullptr ? first : "zero-length ID types are not supported");
    p_error_code = PARSE_ERROR;
    return PARSE_ERROR;
}

// Sets a string field of the link from a one-word value.
bool set_word(char*& field, const ATTRIB* at) {
    // A value of more or fewer than one word is refused and leaves the field unchanged.
    const char* word = one_word(at);
    if (word == nullptr) return false;
    field = stcopy_into(word, field);
    return true;
}

// Merges one attribute; on success it is owned by the link or released.
int16_t merge_one(ATTRIB* at, VLINK* vl) {
    switch (at->precedence) {
        case ATR_PREC_ADD: case ATR_PREC_CACHED: case ATR_PREC_LINK:
        case ATR_PREC_OBJECT: case ATR_PREC_REPLACE:
            break;
        default:
            internal_error("vl_add_a", __LINE__, "Unknown value for at->precedence");
            return PFAILURE;
    }
    const char* name = at->name != nullptr ? at->name : "";
    // Only field attributes of LINK precedence can set link members. Every other attribute is kept
    // on the link's attribute list.
    if (at->nature != ATR_NATURE_FIELD || at->precedence != ATR_PREC_LINK) {
        list_append(vl->attributes, at);
        return PSUCCESS;
    }
    if (std::strcmp(name, "ID") == 0) return merge_id(at, vl);

    bool ok;
    if (std::strcmp(name, "NAME-COMPONENT") == 0) {
        ok = set_word(vl->name, at);
    } else if (std::strcmp(name, "TARGET") == 0) {
        ok = set_word(vl->target, at);
    } else if (std::strcmp(name, "HOST-TYPE") == 0) {
        ok = set_word(vl->host_type, at);
    } else if (std::strcmp(name, "HOST") == 0) {
        ok = set_word(vl->host, at);
    } else if (std::strcmp(name, "HSONAME-TYPE") == 0) {
        ok = set_word(vl->hsoname_type, at);
    } else if (std::strcmp(name, "HSONAME") == 0) {
        ok = set_word(vl->hsoname, at);
    } else if (std::strcmp(name, "LINK-TYPE") == 0) {
        const char* word = one_word(at);
        ok = word != nullptr && word[0] != '\0' && word[1] == '\0' && std::strchr("LUIN", word[0]) != nullptr;
        if (ok) vl->link_type = word[0];
    } else if (std::strcmp(name, "VERSION") == 0) {
        const char* word = one_word(at);
        ok = word != nullptr;
        if (ok) vl->version = static_cast<int16_t>(pr_decimal(word));
    } else if (std::strcmp(name, "DEST-EXP") == 0) {
        const char* word = one_word(at);
        ok = word != nullptr;
        if (ok) vl->dest_exp = time_from_stamp(word);
    } else if (std::strcmp(name, "FILTER") == 0) {
        ok = at->avtype == ATR_FILTER && at->value.filter != nullptr;
        if (ok) {
            list_append(vl->filters, at->value.filter);
            // The filter now belongs to the link. The value is emptied so the attribute released
            // below no longer names it.
            at->value.filter = nullptr;
            at->avtype = ATR_NONE;
        }
    } else {
        // Field attributes with other names are kept on the attribute list, like application
        // attributes.
        list_append(vl->attributes, at);
        return PSUCCESS;
    }
    // An illegal value leaves the attribute with the caller, which releases it.
    if (!ok) return illegal_value(at);
    at_free(at);
    return PSUCCESS;
}

}  // namespace

VLINK* const UL_FRONT = &front_marker;

int16_t vl_merge_attribs(ATTRIB* list, VLINK* vl) {
    while (list != nullptr) {
        ATTRIB* at = list;
        list = list->next;
        // The remaining head takes over the pointer back to the tail, so the rest stays a
        // well-formed list for at_free_list.
        if (list != nullptr) list->prev = at->prev;
        at->next = at->prev = nullptr;
        const int16_t code = merge_one(at, vl);
        if (code != PSUCCESS) {  // a failed attribute was not taken by the link
            // Attributes merged before the failure stay with the link.
            at_free(at);
            at_free_list(list);
            return code;
        }
    }
    return PSUCCESS;
}

int vl_order(const VLINK* a, const VLINK* b) {
    // An unnamed link sorts before a named one. Two names are compared unless both are empty; two
    // empty or two absent names fall through to host type, host, hsoname type and hsoname, in that
    // order.
    if (a->name != nullptr && b->name == nullptr) return 1;
    if (a->name == nullptr && b->name != nullptr) return -1;
    if (a->name != nullptr && (a->name[0] != '\0' || b->name[0] != '\0')) return compare(a->name, b->name);
    int c = compare(a->host_type, b->host_type);
    if (c == 0) c = compare(a->host, b->host);
    if (c == 0) c = compare(a->hsoname_type, b->hsoname_type);
    if (c == 0) c = compare(a->hsoname, b->hsoname);
    return c;
}

int vl_same(const VLINK* a, const VLINK* b) {
    return same(a->name, b->name) && same(a->target, b->target) && same(a->host_type, b->host_type) &&
           same(a->host, b->host) && same(a->hsoname_type, b->hsoname_type) &&
           same(a->hsoname, b->hsoname) && a->version == b->version && a->remote_id == b->remote_id &&
           comparable_type(a->link_type) == comparable_type(b->link_type);
}

int ul_same_place(const VLINK* a, const VLINK* b) {
    const bool same_place = same(a->host_type, b->host_type) && same(a->host, b->host) &&
                            same(a->hsoname_type, b->hsoname_type) && same(a->hsoname, b->hsoname);
    // Returns 0 for the same place, in the manner of a comparison rather than a truth value.
    return same_place ? 0 : 1;
}

bool VL_ORDER_LESS::operator()(const VLINK* a, const VLINK* b) const { return vl_order(a, b) < 0; }

namespace {

// Elements of link type '-' are left out of the ordering and the index, and never count as equal
// to or later than a link.
bool ordered_element(const VLINK* e) { return e->link_type != '-'; }

void index_forget(VL_INDEX* index) {
    index->links.clear();
    index->built = false;
    index->first = index->last = nullptr;
}

void index_seen(VL_INDEX* index, const VDIR* dir) {
    index->first = dir->links;
    index->last = dir->links != nullptr ? dir->links->prev : nullptr;
}

// Brings the index up to date with the directory's list; false when it
// cannot serve (no memory for it), and the list is then walked.
bool index_ready(VL_INDEX* index, VDIR* dir) {
    if (index == nullptr) return false;
    if (index->dir != dir) {
        index_forget(index);
        index->dir = dir;
    }
    // The index is trusted while the list's head and tail are the ones it last saw. A change at
    // either end rebuilds it from the whole list.
    if (index->built && index->first == dir->links && (dir->links == nullptr || index->last == dir->links->prev))
        return true;
    index_forget(index);
    try {
        for (VLINK* e = dir->links; e != nullptr; e = e->next)
            if (ordered_element(e)) index->links.insert(e);
    } catch (const std::bad_alloc&) {
        // With no memory, the index is emptied and callers walk the list instead.
        index_forget(index);
        return false;
    }
    index->built = true;
    index_seen(index, dir);
    return true;
}

// Records a link that has just entered the directory's list.
void index_add(VL_INDEX* index, VDIR* dir, VLINK* vl) {
    if (!ordered_element(vl)) {
        // Unordered elements are not indexed, but the new tail is noted so the index still matches
        // the list.
        index_seen(index, dir);
        return;
    }
    try {
        index->links.insert(vl);  // after the equal ones, as in the list
        index_seen(index, dir);
    } catch (const std::bad_alloc&) {
        // Dropping the index makes the next index_ready rebuild it.
        index_forget(index);
    }
}

// The first element in list order that vl sorts before (an ordered list).
VLINK* first_after(VLINK* vl, VDIR* dir, VL_INDEX* index, bool indexed) {
    if (indexed) {
        // upper_bound skips every equal link, so a new link goes after its equals, as the list
        // walk does.
        const auto it = index->links.upper_bound(vl);
        return it == index->links.end() ? nullptr : *it;
    }
    for (VLINK* e = dir->links; e != nullptr; e = e->next)
        if (ordered_element(e) && vl_order(vl, e) < 0) return e;
    return nullptr;
}

// The first element in list order equal in order to vl.
VLINK* first_equal(VLINK* vl, VDIR* dir, VL_INDEX* index, bool indexed) {
    if (indexed) {
        const auto it = index->links.lower_bound(vl);
        return it != index->links.end() && vl_order(vl, *it) == 0 ? *it : nullptr;
    }
    for (VLINK* e = dir->links; e != nullptr; e = e->next)
        if (ordered_element(e) && vl_order(vl, e) == 0) return e;
    return nullptr;
}

}  // namespace

void vl_index_attach(VL_INDEX* index, VDIR* dir) {
    index_forget(index);
    index->dir = dir;
}

int16_t vl_insert(VLINK* vl, VDIR* dir, int mode) { return vl_insert_indexed(vl, dir, mode, nullptr); }

int16_t vl_insert_indexed(VLINK* vl, VDIR* dir, int mode, VL_INDEX* index) {
    if (vl->link_type == 'U') return ul_insert(vl, dir, nullptr);
    if (dir->links == nullptr) {
        // A directory holding a single link is sorted, whatever came before.
        dir->flags &= static_cast<uint16_t>(~VDIR_UNSORTED);
        list_append(dir->links, vl);
        if (index != nullptr) index_forget(index);  // built again when needed
        return PSUCCESS;
    }
    if (mode == VLI_NOSORT) {
        dir->flags |= VDIR_UNSORTED;
        list_append(dir->links, vl);
        if (index != nullptr) index_forget(index);
        return PSUCCESS;
    }
    const bool indexed = index_ready(index, dir);
    VLINK* equal = nullptr;
    // Only an unsorted directory is checked for an equal link. In a sorted one, the link is
    // inserted after its equals with no replica check.
    if (dir->flags & VDIR_UNSORTED) {
        equal = first_equal(vl, dir, index, indexed);
        if (equal == nullptr) {
            list_append(dir->links, vl);
            if (indexed) index_add(index, dir, vl);
            return PSUCCESS;
        }
    } else {
        // After the links equal to it in order.
        list_insert_before(dir->links, first_after(vl, dir, index, indexed), vl);
        if (indexed) index_add(index, dir, vl);
        return PSUCCESS;
    }
    // An identical link is released, and the caller's pointer is no longer valid.
    if (vl_same(vl, equal)) {
        vl_free(vl);
        return VL_INSERT_ALREADY_THERE;
    }
    // With VLI_NO_REPLICAS, an equal link is refused unless both carry the same non-zero remote
    // id; the link then stays with the caller.
    if (mode == VLI_NO_REPLICAS && (vl->remote_id != equal->remote_id || vl->remote_id == 0))
        return VL_INSERT_CONFLICT;
    // A replica without a remote id is numbered below every negative-id replica: with existing
    // replicas -1 and -2, 0 becomes -1 and then -3. A positive remote id is kept.
    if (vl->remote_id == 0) vl->remote_id = -1;
    for (const VLINK* r = equal->replicas; r != nullptr; r = r->next)
        if (r->remote_id < 0 && vl->remote_id < 1) --vl->remote_id;
    list_append(equal->replicas, vl);
    return PSUCCESS;
}

namespace {

void remove_and_free(VLINK*& list, VLINK* x) {
    list_remove(list, x);
    vl_free(x);
}

// Marks and removes union links after ul that lead to the same place.
int16_t later_duplicates(VLINK* ul, VDIR* dir) {
    // A same-place link that has not been expanded is marked duplicate; otherwise ul is marked
    // instead. A placeholder is then removed and the scan stops with success. One with ul's name
    // is removed and reported as superseded. Any other same-place link is left, and the scan goes
    // on.
    for (VLINK* r = ul->next; r != nullptr;) {
        VLINK* next = r->next;
        if (ul_same_place(r, ul) == 0) {
            if (r->expansion == UL_NOT_EXPANDED) r->expansion = UL_DUPLICATE;
            else ul->expansion = UL_DUPLICATE;
            if (r->expansion == UL_PLACEHOLDER) {
                remove_and_free(dir->ulinks, r);
                return PSUCCESS;
            }
            if (same(ul->name, r->name)) {
                remove_and_free(dir->ulinks, r);
                return UL_INSERT_SUPERSEDING;
            }
        }
        r = next;
    }
    return PSUCCESS;
}

}  // namespace

int16_t ul_insert(VLINK* ul, VDIR* dir, VLINK* position) {
    // With no position, or an empty list, the link is appended with no duplicate check.
    if (dir->ulinks == nullptr || position == nullptr) {
        list_append(dir->ulinks, ul);
        return PSUCCESS;
    }
    if (position == UL_FRONT) {
        // Inserted at the head, so every other union link comes later than it.
        list_insert_before(dir->ulinks, dir->ulinks, ul);
        return later_duplicates(ul, dir);
    }
    VLINK* e = dir->ulinks;
    // Only links up to and including position are checked for the same place. A match is settled
    // here, and the link goes to the end of the list, not after position.
    for (; e != nullptr; e = e->next) {
        if (ul_same_place(e, ul) == 0) {
            if (e->expansion == UL_PLACEHOLDER) {
                remove_and_free(dir->ulinks, e);
                ul->expansion = UL_DUPLICATE;
                list_append(dir->ulinks, ul);
                return PSUCCESS;
            }
            if (same(e->name, ul->name)) {
                vl_free(ul);
                // Same place and same name: ul is released, and the caller's pointer is no longer
                // valid.
                return UL_INSERT_ALREADY_THERE;
            }
            ul->expansion = UL_DUPLICATE;
            list_append(dir->ulinks, ul);
            return PSUCCESS;
        }
        if (e == position) break;
    }
    // position is not in the list, so ul is not inserted and stays with the caller.
    if (e == nullptr) return UL_INSERT_POS_NOTFOUND;
    // ul goes right after position, and later same-place links are then settled against it.
    list_insert_before(dir->ulinks, position->next, ul);
    return later_duplicates(ul, dir);
}
