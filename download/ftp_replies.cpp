/*
 * Reads FTP control replies. reply_code_at_start tells whether a line opens with three digits and
 * a separator. size_in_reply takes the file size from a 213 reply, or from a "(N bytes)" note in a
 * 125 or 150 reply. Both readings go through number_at, which refuses input that is too long to
 * fit.
 */
#include "download/ftp_replies.h"

#include <cctype>

namespace {

// The decimal number at text[*at], moving *at past its digits; -1 when
// there are no digits or more than fit.
int64_t number_at(const std::string& text, size_t* at) {
    int64_t n = 0;
    const size_t first = *at;
    for (; *at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at])); ++*at) {
        const int digit = text[*at] - '0';
        // This test keeps n * 10 + digit within INT64_MAX before it is computed, so a number that
        // is too long gives -1 instead of overflowing.
        if (n > (INT64_MAX - digit) / 10) return -1;
        n = n * 10 + digit;
    }
    return *at > first ? n : -1;
}

}  // namespace

int64_t size_in_reply(int code, const std::string& reply) {
    // Skips the three-digit code and its separator, as in "213 1024".
    size_t at = 4;
    if (code == 213) {
        while (at < reply.size() && reply[at] == ' ') ++at;
        return number_at(reply, &at);
    }
    if (code != 150 && code != 125) return -1;
    // The last '(' is used, so "150 x (a) (512 bytes)" yields 512.
    const size_t open = reply.rfind('(');
    if (open == std::string::npos) return -1;
    at = open + 1;
    const int64_t n = number_at(reply, &at);
    return reply.compare(at, 7, " bytes)") == 0 ? n : -1;
}

// For example, "226-" matches with '-' but not with ' '.
bool reply_code_at_start(const std::string& line, char separator) {
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
           line[3] == separator;
}
