// Text from a server, a file name or a settings file on its way to a
// terminal: control characters would move the cursor, retitle the window,
// clear the screen or answer back, so they are shown as visible escapes.
#pragma once

#include <string>

// text with every C0 control (0x00-0x1F), DEL and C1 control written as a
// visible escape: a single octet as "\xHH" (C0, DEL, and an octet from 0x80
// to 0x9F that is not part of a UTF-8 sequence, which an 8-bit terminal
// takes as C1), a C1 control encoded in UTF-8 (U+0080 to U+009F) as
// "\u00HH". With keep_line_ends, '\n' stays as it is (text of several
// lines); every other character, valid UTF-8 and other octets alike, is
// kept.
std::string terminal_escape(const std::string& text, bool keep_line_ends = false);

// Whether terminal_escape would change text (ignoring line ends when
// keep_line_ends).
bool terminal_control_in(const std::string& text, bool keep_line_ends = false);
