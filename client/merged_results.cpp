/*
 * Merges the link lists of the servers that answered into one list. The list is grouped by host
 * and then by directory, each in the order first met. Repeats are dropped, and every kept link
 * records the index of its answer in the input.
 */
#include "client/merged_results.h"

#include <map>
#include <set>
#include <tuple>

#include "client/listing.h"

std::vector<MergedLink> merge_answers(const std::vector<ServerAnswer>& answers) {
    struct Directory {
        std::vector<MergedLink> links;
    };
    struct Host {
        std::vector<Directory> directories;
        std::map<std::string, size_t> index;  // directory -> position
    };
    std::vector<Host> hosts;
    std::map<std::string, size_t> host_index;  // host as the listing shows it -> position
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    size_t total = 0;
    for (size_t s = 0; s < answers.size(); ++s) {
        if (!answers[s].answered) continue;
        for (const VLINK* link = answers[s].results; link != nullptr; link = link->next) {
            const ListingFields f = listing_fields(link);
            // For example, server 0 lists A:/x/f and B:/y/g, and server 1 lists B:/y/g and A:/z/h.
            // The result is A:/x/f, A:/z/h, B:/y/g, and B:/y/g stays tagged with server 0.
            if (!seen.emplace(f.host, f.location, f.name, f.kind).second) continue;
            const auto [h, new_host] = host_index.emplace(f.host, hosts.size());
            if (new_host) hosts.emplace_back();
            Host& host = hosts[h->second];
            const auto [d, new_directory] = host.index.emplace(f.location, host.directories.size());
            if (new_directory) host.directories.emplace_back();
            host.directories[d->second].links.push_back(MergedLink{link, s});
            ++total;
        }
    }
    std::vector<MergedLink> merged;
    // total counts only the kept links, so the reserve is exact.
    merged.reserve(total);
    for (const Host& host : hosts)
        for (const Directory& directory : host.directories)
            merged.insert(merged.end(), directory.links.begin(), directory.links.end());
    return merged;
}
