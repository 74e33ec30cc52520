// Builds reply packet chains from pieces of text, as the receive engine
// leaves them: text at the packet's text pointer, NUL-terminated.
#pragma once

#include <string>
#include <vector>

#include "transport/ardp.h"

PACKET* chain_from_pieces(const std::vector<std::string>& pieces);
// The text cut into pieces at the given offsets (ascending).
std::vector<std::string> cut_at(const std::string& text, const std::vector<size_t>& offsets);
