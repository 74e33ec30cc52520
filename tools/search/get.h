// vestigor-search --get HOST:PATH [-o FILE] [--mkdir] [--force]: one file
// fetched over FTP.
#pragma once

#include <string>

struct GetOptions {
    std::string output;        // the -o value, or empty (the server's name in the current directory)
    bool make_folder = false;  // --mkdir: make the folder of output when it is missing
    bool force = false;        // --force: replace an existing file without asking
};

// where: "HOST:PATH" (HOST may end in "(PORT)"); an existing folder as the
// output takes the server's name inside it. Returns the program's exit code.
int get_file_cli(const std::string& where, const GetOptions& options, const std::string& settings_path);
