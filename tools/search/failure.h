// What vestigor-search says when a request at a server fails, and the exit
// status it gives.
#pragma once

#include <cstdint>
#include <string>

// An error of the request in plain words and the exit status it gives.
struct Failure {
    int status;
    std::string text;
};

// What the messages call a server HOST or HOST(PORT): "HOST port PORT".
std::string where(const std::string& server);

// The failure of a request to server that ended with code; detail is the
// server's or the transport's text of it, net_error the network error
// number; regex says the search was a regular expression; local that the
// server's address is this machine's.
Failure request_failure(int16_t code, const std::string& server, const std::string& detail, int net_error, bool regex,
                        bool local);

// A server as the user may paste it: HOST, HOST(PORT) or HOST:PORT; the
// result is HOST or HOST(PORT), or empty with *why set.
std::string server_name(const std::string& given, std::string* why);
