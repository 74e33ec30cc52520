/*
 * Lays the HOST_ENTRY record and the name out by plain byte copy, so the buffer needs no
 * alignment. host_buffer_write reports the size it needs even when the buffer is null or short, so
 * a caller can ask once with no buffer and again with enough room.
 */
#include "search/host_buffer.h"

#include <sys/socket.h>

#include <cstring>

size_t host_buffer_size(const std::string& name) { return sizeof(HOST_ENTRY) + name.size() + 1; }

size_t host_buffer_write(const HOST_ENTRY& entry, const std::string& name, unsigned char* buffer, size_t size) {
    const size_t needed = host_buffer_size(name);
    if (buffer != nullptr && size >= needed) {
        std::memcpy(buffer, &entry, sizeof entry);
        std::memcpy(buffer + sizeof entry, name.c_str(), name.size() + 1);
    }
    return needed;
}

bool host_buffer_read(const unsigned char* buffer, size_t size, HOST_ENTRY* out) {
    if (buffer == nullptr || size < sizeof(HOST_ENTRY)) return false;
    HOST_ENTRY entry;
    // The record is copied into a local before any field is read, because buffer need not be
    // aligned for HOST_ENTRY.
    std::memcpy(&entry, buffer, sizeof entry);
    if (entry.addr_type != AF_INET || entry.addr_length != static_cast<int16_t>(sizeof(in_addr)) ||
        entry.addr_count < 1 || entry.addr_count > HOST_MAX_ADDRESSES)
        return false;
    *out = entry;
    return true;
}
