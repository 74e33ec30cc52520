/*
 * Turns robots.txt text into the rules for one agent and tests paths against them. read_robots
 * scans lines, strips '#' comments and splits each into a key and a value. Consecutive User-agent
 * lines form a group that ends at its first rule line. Each rule goes into the set for our
 * product, the set for "*", or both. The product's set wins whenever any group named it.
 * RobotsRules::allowed then applies the longest matching pattern, with Allow winning a tie;
 * patterns are tested by matches, a wildcard matcher with a bounded step count.
 */
#include "tools/gather/robots.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tools/listing/ls_listing.h"

namespace {

// Crawl-delay is clamped, not refused: "Crawl-delay: 3600" gives 60.
constexpr double kMostCrawlDelay = 60;  // seconds; a larger one is taken as this
constexpr size_t kMostPatternSteps = 100000;

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Whether pattern ('*' any run, '$' at the end: the end of the path)
// matches the start of path. Bounded work: a pattern of many stars
// against a long path gives up (no match) rather than take long.
bool matches(std::string_view pattern, std::string_view path) {
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    // star is the pattern position of the last '*' and mark the path position it was tried from; a
    // mismatch lets that star absorb one more path octet. Example: "/a*c" against "/abc": the star
    // sits at p=2 with mark=2, 'c' fails against 'b', s becomes 3, 'c' matches, and the pattern's
    // end gives true.
    size_t p = 0, s = 0, star = std::string_view::npos, mark = 0, steps = 0;
    // Past kMostPatternSteps the loop ends and the rule counts as not matching the path.
    while (steps++ < kMostPatternSteps) {
        if (p == pattern.size()) {
            // Without '$' a pattern matches any path it is a prefix of; with '$' the path must be
            // used up, or else the last star is retried one octet further on.
            if (!anchored || s == path.size()) return true;
            if (star == std::string_view::npos) return false;
            p = star + 1;
            s = ++mark;
            continue;
        }
        if (pattern[p] == '*') {
            star = p++;
            mark = s;
            continue;
        }
        if (s < path.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
            continue;
        }
        if (star == std::string_view::npos || mark >= path.size()) return false;
        p = star + 1;
        s = ++mark;
    }
    return false;
}

}  // namespace

bool RobotsRules::allowed(std::string_view path) const {
    size_t best = 0;
    bool allow = true;
    for (const auto& [yes, pattern] : rules) {
        // Empty patterns are skipped, so "Disallow:" with no value allows everything.
        if (pattern.empty() || !matches(pattern, path)) continue;
        // Example: Disallow "/a" and Allow "/a/b" both match "/a/b/c"; the longer "/a/b" wins, so
        // the path is allowed. With no matching rule the result stays true.
        if (pattern.size() > best || (pattern.size() == best && yes)) {
            best = pattern.size();
            allow = yes;
        }
    }
    return allow;
}

RobotsRules read_robots(std::string_view text, std::string_view product) {
    RobotsRules mine, any;
    bool have_mine = false, have_any = false;
    // The group being read: whether it names us or "*", and whether its
    // agent lines are over (a rule line ends them).
    bool for_me = false, for_any = false, in_rules = false;
    // Only the first GATHER_MOST_ROBOTS_OCTETS of the file are read.
    text = text.substr(0, GATHER_MOST_ROBOTS_OCTETS);
    size_t at = 0;
    std::string_view line;
    while (next_text_line(text, &at, &line)) {
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        const auto is = [&](const char* k) {
            return key.size() == std::char_traits<char>::length(k) && strncasecmp(key.data(), k, key.size()) == 0;
        };
        if (is("user-agent")) {
            // A User-agent line after rules starts a new group; consecutive User-agent lines add
            // to the same group.
            if (in_rules) for_me = for_any = in_rules = false;
            if (value == "*") {
                for_any = true;
                have_any = true;
            } else if (!value.empty() && value.size() <= product.size() &&
                       strncasecmp(product.data(), value.data(), value.size()) == 0) {
                for_me = true;
                have_mine = true;
            }
        } else if (is("allow") || is("disallow")) {
            in_rules = true;
            // A group that names both us and "*" feeds both sets; rules past
            // GATHER_MOST_ROBOTS_RULES per set are dropped.
            for (RobotsRules* r : {for_me ? &mine : nullptr, for_any ? &any : nullptr})
                if (r != nullptr && r->rules.size() < GATHER_MOST_ROBOTS_RULES)
                    r->rules.emplace_back(is("allow"), std::string(value));
        } else if (is("crawl-delay")) {
            in_rules = true;
            // strtod reads the leading number and ignores trailing text, so "5 seconds" gives 5;
            // negative, infinite and NaN values leave the delay unchanged.
            const std::string v(value.substr(0, 32));
            char* stop = nullptr;
            errno = 0;
            const double d = std::strtod(v.c_str(), &stop);
            if (errno == 0 && stop != v.c_str() && std::isfinite(d) && d >= 0)
                for (RobotsRules* r : {for_me ? &mine : nullptr, for_any ? &any : nullptr})
                    if (r != nullptr) r->crawl_delay = std::min(d, kMostCrawlDelay);
        }
    }
    // A group naming us wins even when it holds no rules, and the "*" group is then ignored. With
    // neither kind of group, the default result allows every path and has no crawl delay.
    if (have_mine) return mine;
    if (have_any) return any;
    return {};
}
