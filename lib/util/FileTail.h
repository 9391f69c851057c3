// file_tail_lines reads the last lines of a text file (a log) from its end,
// without reading the rest of it and without any outside program. A line
// is what ends in '\n' (a last line without one counts too); the answer
// holds at most `lines` of them, oldest first, each without its '\n'. At
// most max_bytes are read from the end: when the last lines are longer
// than that, the first one answered starts where the reading began.
//
// Answers false, with lines untouched, when the file cannot be opened or
// read (errno says why); an empty file answers true and no lines.
// Thread-safety: none needed; each call has its own descriptor.
#pragma once

#include <string>
#include <vector>

bool file_tail_lines(const char* path, int lines, std::vector<std::string>& out,
                     long long max_bytes = 1 << 20);
