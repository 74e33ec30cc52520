/*
 * Turns a request's ending into text for the user. One function maps transport and protocol error
 * codes to a sentence that names the server or quotes the server's detail. The other formats a hit
 * count and warns when the Max Hits limit may have cut the results short.
 */
#include "search/outcome.h"

#include "prospero/status.h"
#include "search/settings.h"
#include "transport/ardp.h"

std::string plain_error_sentence(int code, int search_type, const std::string& server, const std::string& detail) {
    // An empty detail ends the sentence with a period, so "…the search." becomes "…the search: "
    // followed by the detail when there is one.
    const std::string quoted = detail.empty() ? std::string(".") : ": " + detail;
    switch (code) {
        case ARDP_TIMEOUT:
            return "The server " + server + " did not answer in time.";
        case ARDP_REFUSED:
            return "The server " + server + " refused the request.";
        case ARDP_BAD_HOSTNAME:
            return "The server " + server + " passed the search on to a host whose name could not be resolved.";
        case ARDP_NOT_SENT:
        case ARDP_UDP_CANT:
            return "The request could not be sent to " + server + ".";
        case PERR_PROTOCOL:
        case PERR_SERVER_FAILED:
        case PFAILURE:
        case PERR_UNIMPLEMENTED:
            if (search_type == SEARCH_REGEX) return "The server refused the regular expression" + quoted;
            return "The server could not carry out the search" + quoted;
        case PERR_NOT_AUTHORIZED:
            return "The server does not allow this search" + quoted;
        case PERR_NOT_FOUND:
            return "The server does not know what was asked for" + quoted;
        // Any other code, such as success, gives an empty string, so callers show no sentence.
        default:
            return {};
    }
}

std::string hits_text(long hits, int max_hits) {
    const std::string count = std::to_string(hits) + (hits == 1 ? " hit" : " hits");
    // A max_hits of zero or below counts as no limit. For example, hits 1 gives "1 hit." and 20
    // hits with max_hits 20 gives "20 hits: Max Hits (Advanced) reached; there may be more."
    if (max_hits <= 0 || hits < max_hits) return count + ".";
    return count + ": Max Hits (Advanced) reached; there may be more.";
}
