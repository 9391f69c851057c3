// escape_text makes a text that someone else gave (a job name, a path, an
// argument) safe to print on a terminal and to keep on one line: nothing in
// it can move the cursor, change colours, retitle the window or start a new
// line.
//
// Kept as they are: printable ASCII (0x20-0x7e but the backslash) and valid
// UTF-8 sequences of printable characters, so names in other scripts show
// as written. Escaped: the backslash as "\\"; tab, newline and carriage
// return as "\t", "\n", "\r"; every other control byte (0x00-0x1f, 0x7f),
// the C1 controls U+0080-U+009F (each of their two bytes) and every byte
// that does not start a valid UTF-8 sequence (a stray continuation byte, an
// overlong or surrogate form, a cut-off sequence) as "\xNN" with two
// lowercase hex digits. The escaping can be undone, so that two different
// texts never print the same.
//
// Thread-safe (no shared state); never fails; a null text is empty.
#pragma once

#include <string>

std::string escape_text(const char* text);
std::string escape_text(const std::string& text);
