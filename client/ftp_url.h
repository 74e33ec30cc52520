// The ftp:// address of a result entry, for the clipboard.
#pragma once

#include <string>

// "ftp://" host path, with every octet of host and path outside the
// unreserved set (letters, digits, '-', '.', '_', '~') and the path's '/'
// written as %XX. path is made to begin with '/'; a directory's address ends
// in '/'.
std::string ftp_url(const std::string& host, const std::string& path, bool directory);

// text with every octet outside the unreserved set written as %XX; with
// keep_slash, '/' stays as it is.
std::string url_encoded(const std::string& text, bool keep_slash);
