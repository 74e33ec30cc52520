// vestigor-search --get HOST:PATH [-o FILE]: one file fetched over FTP.
#pragma once

#include <string>

// where: "HOST:PATH" (HOST may end in "(PORT)"); output: the -o value or
// empty (the server's name in the current directory); an existing folder
// takes the server's name inside it. Returns the program's exit code.
int get_file_cli(const std::string& where, const std::string& output, const std::string& settings_path);
