// robots.txt as vestigor-gather honours it: the group for its own name, or
// else the group for "*"; Allow and Disallow rules with '*' and a final '$';
// the longest rule that matches decides, Allow on a tie; Crawl-delay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr size_t GATHER_MOST_ROBOTS_OCTETS = 512 * 1024;  // read of a robots.txt
constexpr size_t GATHER_MOST_ROBOTS_RULES = 10000;

struct RobotsRules {
    std::vector<std::pair<bool, std::string>> rules;  // (allow, pattern)
    double crawl_delay = 0;

    // Whether path (as the address writes it, from '/') may be fetched.
    bool allowed(std::string_view path) const;
};

// Reads a robots.txt for the agent named product ("vestigor-gather").
RobotsRules read_robots(std::string_view text, std::string_view product);
