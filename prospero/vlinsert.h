// Merging attributes into a link, ordering links and inserting them into a
// directory.
#pragma once

#include <cstdint>

#include "prospero/records.h"

constexpr int VLI_NO_REPLICAS = 0;   // ordered; same name with another remote id refused
constexpr int VLI_ALLOW_REPLICAS = 1; // ordered; same name becomes a replica
constexpr int VLI_NOSORT = 2;        // append in reply order

// Position for ul_insert meaning "at the front of the union links".
extern VLINK* const UL_FRONT;

int16_t vl_merge_attribs(ATTRIB* list, VLINK* vl);
int16_t vl_insert(VLINK* vl, VDIR* dir, int mode);
int16_t ul_insert(VLINK* ul, VDIR* dir, VLINK* position);
int vl_order(const VLINK* a, const VLINK* b);
int vl_same(const VLINK* a, const VLINK* b);
int ul_same_place(const VLINK* a, const VLINK* b);
