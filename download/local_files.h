// The local side of a download: the folder's temporary files, its free
// space, the final rename and the texts of system errors.
#pragma once

#include <cstdint>
#include <string>

// The temporary file of a download: ".vestigor-" suffix ".part".
std::string part_file_name(const std::string& suffix);

// Removes the folder's temporary files of downloads that were killed:
// regular files named as part_file_name makes them, owned by this user,
// unchanged for a day (a younger one may belong to a download still
// running).
void remove_stale_parts(int dir);

// Octets the file system holding fd can still take for this user; -1
// when it cannot be told.
int64_t free_space(int fd);

// Moves the finished temporary file to its name in the folder dir; never
// replaces a file unless overwrite. 0 or the error number.
int place_file(int dir, const std::string& temp, const std::string& name, bool overwrite);

// A local file name in a local folder: folder "/" name (name alone for an
// empty folder).
std::string folder_file(const std::string& folder, const std::string& name);

// The system's text of an error number.
std::string errno_text(int err);
