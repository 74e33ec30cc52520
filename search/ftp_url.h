// The ftp:// address of a result entry, for the clipboard.
#pragma once

#include <string>

// "ftp://" host path, with every octet of host and path outside the
// unreserved set (letters, digits, '-', '.', '_', '~') and the path's '/'
// written as %XX. path is made to begin with '/'; a directory's address ends
// in '/'.
std::string ftp_url(const std::string& host, const std::string& path, bool directory);
