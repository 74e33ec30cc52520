// What the download reads from the FTP server's control replies.
#pragma once

#include <cstdint>
#include <string>

// The file's size as a reply tells it: "213 <octets>", the answer to SIZE,
// or "150 ... (<octets> bytes)" as the transfer opens; -1 when it does not.
int64_t size_in_reply(int code, const std::string& reply);

// Whether line starts with a three-digit reply code followed by separator
// (' ' on a reply's last line, '-' on the others).
bool reply_code_at_start(const std::string& line, char separator);
