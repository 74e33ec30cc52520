// ftp:// addresses: the one a person copies for a result entry, and the one
// the built-in download hands to its FTP library. Both are made by one
// encoder and differ only where the description says.
#pragma once

#include <string>

// For people (the clipboard): "ftp://" HOST [":" PORT] PATH. host is a
// Hosts entry, "name" or "name(port)"; its port becomes ":port". Every octet
// of the name and the path outside the unreserved set (letters, digits,
// '-', '.', '_', '~') and the path's '/' is written as %XX. path is made to
// begin with '/'; a directory's address ends in '/'.
std::string ftp_url(const std::string& host, const std::string& path, bool directory);

// For the transfer: "ftp://" HOST ":" PORT "/%2F" PATH, path absolute. The
// leading '/' is written as %2F so that the path is taken from the server's
// root and not from the login directory.
std::string ftp_transfer_url(const std::string& host, int port, const std::string& absolute_path);

// text with every octet outside the unreserved set written as %XX; with
// keep_slash, '/' stays as it is.
std::string url_encoded(const std::string& text, bool keep_slash);
