// The command-line search client; main() only calls this, so that tests can
// run it in-process with a controllable clock.
#pragma once

#include <signal.h>

#include <string>

constexpr int CLI_OK = 0;
constexpr int CLI_NO_MATCHES = 1;
constexpr int CLI_USAGE = 2;       // bad usage, or a request the server refused as malformed
constexpr int CLI_FAILED = 3;      // the network or the server failed
constexpr int CLI_LOCAL_FILE = 4;  // a local file could not be written or would be replaced
constexpr int CLI_INTERRUPTED = 130;

int search_cli_main(int argc, char** argv);

// While it lives, Ctrl-C and SIGTERM only set a flag that the program's
// loop looks at; the handlers from before come back afterwards.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
    // A signal came since the catcher was made.
    bool interrupted() const;

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// Writes text to standard output; false, with a message on standard error,
// when it could not all be written (a full disk, a closed stream).
bool write_out(const std::string& text);

// The usage error: one line naming the problem and where the help is; the
// exit status to return.
int usage_error(const std::string& message);

// A remote place as people paste it: HOST:PATH, HOST(PORT):PATH,
// HOST:PORT:PATH or ftp://HOST[:PORT]/PATH. The host comes back as HOST or
// HOST(PORT); a path left out is empty (ftp:// without one gives "/").
// False, with *why, when it names no host or a bad port or another scheme.
bool split_remote(const std::string& where, std::string* host, std::string* path, std::string* why);
