// A resolved host entry as it sits in the search's lookup buffer: the
// HOST_ENTRY record, then the looked-up name and its NUL.
#pragma once

#include <cstddef>
#include <string>

#include "transport/net.h"

// Bytes a buffer needs for the entry of name.
size_t host_buffer_size(const std::string& name);
// Writes the entry when it fits; returns the bytes needed either way.
size_t host_buffer_write(const HOST_ENTRY& entry, const std::string& name, unsigned char* buffer, size_t size);
// Reads the entry back; false when the buffer is too short or the entry is
// not an IPv4 entry with 1 to HOST_MAX_ADDRESSES addresses.
bool host_buffer_read(const unsigned char* buffer, size_t size, HOST_ENTRY* out);
