// The command-line search client; main() only calls this, so that tests can
// run it in-process with a controllable clock.
#pragma once

#include <signal.h>

#include <string>

constexpr int CLI_OK = 0;
constexpr int CLI_NO_MATCHES = 1;
constexpr int CLI_USAGE = 2;
constexpr int CLI_FAILED = 3;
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
