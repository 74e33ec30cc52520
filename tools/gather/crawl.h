// Walking one site's tree into its folders' entries, and the listing and
// state files vestigor-gather writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gather/fetch.h"
#include "tools/gather/index_pages.h"
#include "tools/gather/sites.h"

constexpr size_t GATHER_MOST_PATH = 4096;  // octets of a folder's path walked into
constexpr size_t GATHER_MOST_NOTES = 20;   // notes kept for one site

// A folder as walked: its entries, and what tells whether it changed since
// (an HTTP ETag or Last-Modified, an FTP modification time).
struct GatheredFolder {
    std::string validator;  // "etag ...", "date ..." or "modify ..."; empty: none
    std::vector<GatheredEntry> entries;
};

// A site's folders by decoded path ("/pub/gnu/").
using SiteTree = std::map<std::string, GatheredFolder>;

struct GatherStats {
    int64_t folders = 0;    // folders walked
    int64_t fetched = 0;    // of them, listed anew
    int64_t unchanged = 0;  // of them, taken from the state (unchanged)
    int64_t entries = 0;
    int64_t skipped = 0;    // names and lines left out
    int64_t requests = 0;
    std::vector<std::string> notes;  // limits reached, folders left out, and why
    void note(std::string text);
};

using GatherProgress = std::function<void(const GatherStats&)>;

// Walks site. previous (may be empty) is the tree of the last run, with
// its validators; tree receives this run's. False, with the reason in
// problem, when the site failed (its start folder could not be listed, or
// the server stopped answering).
bool gather_site(const Site& site, const FetchOptions& options, const SiteTree& previous, SiteTree* tree,
                 GatherStats* stats, std::string* problem, const GatherProgress& progress);

// Where written text goes, a piece (a folder) at a time.
using TextSink = std::function<void(std::string_view)>;

// The ls -lR text of trees (one host's sites), dates in full-iso form.
void write_listing(const std::vector<const SiteTree*>& trees, const TextSink& out);
std::string listing_text(const std::vector<const SiteTree*>& trees);

// The state file of a site: its tree with the validators.
void write_state(const Site& site, const SiteTree& tree, const TextSink& out);
std::string state_text(const Site& site, const SiteTree& tree);
// Reads a state file back; an unknown or broken one gives an empty tree.
SiteTree read_state(const std::string& text, const Site& site);
// Reads a site's state file; an absent, unreadable or foreign one is none.
SiteTree load_state_file(const std::string& path, const Site& site);
// Where a site's state file lives in the output folder.
std::string state_path(const std::string& out_dir, const Site& site);

// Writes what produce gives its sink to path, through a temporary file in
// the same folder and a rename; false with the reason in problem.
bool replace_file(const std::string& path, const std::function<void(const TextSink&)>& produce,
                  std::string* problem);
