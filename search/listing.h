// The result listing text written to files and the clipboard, and the date
// format of the detail lines.
#pragma once

#include <string>

#include "prospero/records.h"

// "YYYYMMDDHHMMSS..." as "DD-Mon-YYYY HH:MM:SS"; a month outside 1..12 reads
// "XXX", characters missing from a short value read '?'.
std::string FormatDate(const char* value);

class ResultListing {
public:
    // clipboard: lines end in CR LF; otherwise in LF (the file variant).
    explicit ResultListing(bool clipboard) : clipboard_(clipboard) { start(); }
    void start();
    void AppendListing(const VLINK* link);
    const std::string& text() const { return text_; }

private:
    bool clipboard_;
    std::string last_host_;
    std::string last_location_;
    std::string text_;
};

// The whole listing of a result list in one call.
std::string listing_of(const VLINK* results, bool clipboard);
