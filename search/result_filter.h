// The filter that narrows the result lists without asking the server again:
// a link stays when every blank-separated word of the filter occurs, case
// ignored, in its "host:directory/name".
#pragma once

#include <string>
#include <vector>

#include "prospero/records.h"

class ResultFilter {
public:
    // Longest filter text taken; the rest is ignored.
    static constexpr size_t kMaxText = 256;

    void Set(const std::string& text);
    bool Empty() const { return words_.empty(); }
    bool Matches(const VLINK* link) const;

private:
    std::vector<std::string> words_;  // in lower case
};
