// The limits the README tells are the limits in the code: each sentence is
// built from the constant it names and looked up in the README as written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "archie/archie.h"
#include "client/limits.h"
#include "tools/server/ardp_server.h"
#include "tools/server/index.h"
#include "tools/server/protocol.h"
#include "transport/ardp.h"

namespace {

// The README with every run of blanks and line ends made one blank, so that
// a sentence is found wherever its lines break.
std::string readme_text() {
    std::ifstream in(VESTIGOR_README);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string out;
    for (const char c : whole.str()) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

std::string n(long long value) { return std::to_string(value); }
std::string mib(size_t octets) { return n(static_cast<long long>(octets >> 20)) + " MiB"; }

}  // namespace

TEST(Readme, LimitsAreTheCodesLimits) {
    const std::string readme = readme_text();
    ASSERT_GT(readme.size(), 1000u) << "README not found at " << VESTIGOR_README;
    const std::string sentences[] = {
        "and a listing a regular file of at most " + mib(SERVER_MAX_LISTING_OCTETS) + " whose lines hold at most " +
            n(SERVER_MAX_LISTING_LINE) + " octets",
        "requests being reassembled to " + mib(SERVER_PARTIAL_OCTETS) + " and kept replies to " +
            mib(SERVER_CACHE_OCTETS) + " in all",
        "a reply to " + mib(SERVER_MAX_REPLY_OCTETS),
        "a request to " + n(SERVER_MAX_REQUEST_PACKETS) + " packets, " + n(SERVER_MAX_REQUEST_LINES) + " lines and " +
            n(SERVER_MAX_FILTER_WORDS) + " words per restriction, and a search to " + n(SERVER_QUERY_BUDGET_MS / 1000) +
            " seconds",
        "A reply is kept for re-sending for " + n(SERVER_KEEP_MS / 1000) + " seconds",
        "a search string of at most " + n(SEARCH_FOR_MAX) + " characters and a `--domain` or `--path` text of at most " +
            n(AQ_RESTRICT_VALUE_MAX) + " characters",
        "never reaches the server's " + n(SERVER_MAX_FILTER_WORDS) + " words",
        "A request follows at most " + n(ARDP_MAX_REDIRECTS) + " redirects",
        "Long replies go out " + n(SERVER_PACE_BURST) + " packets at a time with " + n(SERVER_PACE_GAP_MS) +
            " ms between bursts",
        "a token bucket of " + mib(SERVER_PEER_OCTETS_BURST) + " that refills at " + mib(SERVER_PEER_OCTETS_PER_SECOND) + "/s",
    };
    for (const std::string& s : sentences) EXPECT_NE(readme.find(s), std::string::npos) << s;
    // The client cannot send more words than the server takes.
    EXPECT_LE(static_cast<size_t>(AQ_RESTRICT_VALUE_MAX + 1) / 2, SERVER_MAX_FILTER_WORDS);
    EXPECT_EQ(SERVER_MAX_REQUEST_PACKETS, ARDP_MAX_REQUEST_PACKETS);
}
