// The result listing text written to files and the clipboard, and the date
// format of the detail lines.
#pragma once

#include <string>

#include "prospero/records.h"

// "YYYYMMDDHHMMSS..." as "DD-Mon-YYYY HH:MM:SS"; a month outside 1..12 reads
// "XXX", characters missing from a short value read '?'.
std::string FormatDate(const char* value);

// What the listing shows of one result link.
struct ListingFields {
    std::string host;       // the host it is on
    std::string location;   // its directory, empty for the top (shown as "/")
    const char* kind;       // "DIRECTORY", "LINK" (a symbolic link) or "FILE"
    std::string modes;      // the UNIX-MODES value, empty when none
    long size;              // the leading number of SIZE, 0 when none
    std::string date;       // LAST-MODIFIED as FormatDate shows it, empty when none
    std::string name;       // the entry's own name
};
ListingFields listing_fields(const VLINK* link);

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
