// Arbitrary bytes through what the gatherer reads from the network and from
// its own files: an index page, an MLSD and a LIST answer, robots.txt, a
// state file and a sites line; and through the listing reader the server
// shares. The first octet picks the reader. Each must end, bounded, without
// a fault; what they give back must hold what they promise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/gather/crawl.h"
#include "tools/gather/robots.h"
#include "tools/gather/sites.h"
#include "tools/listing/ls_listing.h"

namespace {

constexpr int32_t kNow = 1797163200;  // 2026-12-13

void check_entries(const std::vector<GatheredEntry>& entries) {
    for (const GatheredEntry& e : entries)
        if (bad_name(e.name) != nullptr) __builtin_trap();  // a name no listing can hold
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<GatheredEntry> entries;
    PageSkips skips;
    switch (data[0] % 7) {
        case 0:
            read_index_page(text, "http://h.example/pub/", &entries, &skips);
            check_entries(entries);
            break;
        case 1:
            read_mlsd(text, &entries, &skips);
            check_entries(entries);
            break;
        case 2:
            read_list(text, kNow, &entries, &skips);
            check_entries(entries);
            break;
        case 3: {
            const RobotsRules r = read_robots(text, "vestigor-gather");
            (void)r.allowed(text.substr(0, 200));
            (void)r.allowed("/pub/");
            break;
        }
        case 4: {
            Site site;
            site.url = "ftp://h/pub/";
            const SiteTree tree = read_state("vestigor-gather state 1\tftp://h/pub/\n" + text, site);
            for (const auto& [path, folder] : tree) check_entries(folder.entries);
            // What is read back writes the same.
            if (read_state(state_text(site, tree), site).size() != tree.size()) __builtin_trap();
            break;
        }
        case 5: {
            Site site;
            std::string problem;
            if (parse_site_line(text, &site, &problem) && !site.url.empty() &&
                (site.path.empty() || site.path.front() != '/' || site.path.back() != '/'))
                __builtin_trap();
            break;
        }
        default: {
            LoadReport report;
            size_t seen = 0;
            read_listing(text, kNow, [&](const std::string&, const ListingLine& l) {
                if (l.name.empty() || l.name.find('/') != std::string::npos) __builtin_trap();
                ++seen;
            }, &report);
            if (seen != report.entries) __builtin_trap();
            break;
        }
    }
    return 0;
}
