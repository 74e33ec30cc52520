// The command-line search client; main() only calls this, so that tests can
// run it in-process with a controllable clock.
#pragma once

constexpr int CLI_OK = 0;
constexpr int CLI_NO_MATCHES = 1;
constexpr int CLI_USAGE = 2;
constexpr int CLI_FAILED = 3;
constexpr int CLI_INTERRUPTED = 130;

int search_cli_main(int argc, char** argv);
