// The longest texts a search takes: the desktop form's controls and the
// command line's options accept no more.
#pragma once

#include <cstddef>

constexpr size_t SEARCH_FOR_MAX = 256;
constexpr size_t SERVER_MAX = 100;
constexpr size_t DOMAIN_MAX = 256;
constexpr size_t PATH_MAX_CHARS = 256;
