// Merging attributes into a link, ordering links and inserting them into a
// directory.
#pragma once

#include <cstdint>
#include <set>

#include "prospero/records.h"

constexpr int VLI_NO_REPLICAS = 0;   // ordered; same name with another remote id refused
constexpr int VLI_ALLOW_REPLICAS = 1; // ordered; same name becomes a replica
constexpr int VLI_NOSORT = 2;        // append in reply order

// Position for ul_insert meaning "at the front of the union links".
extern VLINK* const UL_FRONT;

// Orders links as vl_order does.
struct VL_ORDER_LESS {
    bool operator()(const VLINK* a, const VLINK* b) const;
};

// The ordinary links of one directory (those of type '-' left out) in
// vl_order order, equal ones in list order, so that inserting a link in order
// costs a logarithmic search instead of a walk from the head. It serves one
// directory while its links change only through vl_insert_indexed, or are
// emptied; when the list no longer has the first and last element the index
// saw, the index is built again from the list.
struct VL_INDEX {
    VDIR* dir = nullptr;
    bool built = false;
    VLINK* first = nullptr;  // the list's first and last element when last seen
    VLINK* last = nullptr;
    std::multiset<VLINK*, VL_ORDER_LESS> links;
};

// Makes index serve dir; it is built on the first ordered insertion.
void vl_index_attach(VL_INDEX* index, VDIR* dir);

int16_t vl_merge_attribs(ATTRIB* list, VLINK* vl);
// Inserts a link; modes and results as described with the modes above.
int16_t vl_insert(VLINK* vl, VDIR* dir, int mode);
// The same insertion, finding the place through index (which must serve dir;
// no index walks the list as vl_insert does).
int16_t vl_insert_indexed(VLINK* vl, VDIR* dir, int mode, VL_INDEX* index);
int16_t ul_insert(VLINK* ul, VDIR* dir, VLINK* position);
int vl_order(const VLINK* a, const VLINK* b);
int vl_same(const VLINK* a, const VLINK* b);
int ul_same_place(const VLINK* a, const VLINK* b);
