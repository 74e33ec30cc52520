// Reading "ls -l" and "ls -lR" listings: one entry line at a time, and a
// whole recursive listing with its directory headers. The server indexes
// listings with it and the gatherer reads FTP LIST answers with it, so both
// understand the same lines.
//
// Entry lines are read with the dates of "ls -l" (Mon DD HH:MM, Mon DD
// YYYY) and of --time-style=full-iso, long-iso and iso, and with the sizes
// of -h (4.0K, 1.2M: kept as approximations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A line longer than this ends the reading of a listing: no listing made by
// ls holds one, so the file is not a listing.
constexpr size_t LISTING_MAX_LINE = 8192;
// How many skipped lines a report names (the count covers them all).
constexpr size_t LISTING_SKIPS_NAMED = 5;

struct ListingLine {
    std::string mode;  // "-rw-r--r--" and the like (ten characters)
    int64_t size = 0;
    bool size_approximate = false;  // written as 1.2M and the like
    int32_t mtime = 0;              // seconds since 1970, UTC
    std::string name;
    std::string target;  // of a symbolic link, when the line names one
};

// The next line of text from *at, without its '\n' and a '\r' before it;
// false at the end of text.
bool next_text_line(std::string_view text, size_t* at, std::string_view* line);

// Parses one long-format line; now is the year reference for dates without
// a year. False when it is not one, with why (when given) saying what is
// wrong in a few words.
bool parse_listing_line(std::string_view line, int32_t now, ListingLine* out, const char** why = nullptr);

struct SkippedLine {
    size_t line = 0;  // 1 is the first line
    std::string reason;
};

struct LoadReport {
    size_t entries = 0;
    size_t skipped = 0;                // lines or files not understood
    size_t hidden = 0;                 // dot files and dot folders of a tree left out
    std::vector<SkippedLine> first_skips;  // the first LISTING_SKIPS_NAMED of them
    std::string problem;               // why a load failed

    void skip(size_t line, std::string reason);
    // "lines 3 (no date), 9 (no name)" for the skipped lines named; empty
    // when none was skipped.
    std::string skipped_lines() const;
};

// The directory path of a header line ("./pub/gnu:" and "/pub/gnu:" give
// "/pub/gnu", ".:" and "/:" give "", the top); false when the line is no
// header.
bool listing_header(std::string_view line, std::string* path);

// Reads a recursive listing, calling entry(directory, line) for each entry in
// file order, directory being "" for the top or "/a/b". False, with the
// reason in report->problem, when a line is longer than LISTING_MAX_LINE.
// Entries named "." or ".." or holding '/' are skipped as lines that are no
// entries are, and counted in report.
using ListingEntry = std::function<void(const std::string& directory, const ListingLine& line)>;
bool read_listing(std::string_view text, int32_t now, const ListingEntry& entry, LoadReport* report);
