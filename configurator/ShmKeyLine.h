// The key line of the master configuration file: "CorvaConfigShmKey = <n>".
//
// with_shm_key(text, key) answers text with every whole CorvaConfigShmKey
// key line removed (a line whose key, as the master file reader splits it,
// is CorvaConfigShmKey; comments and other lines that merely contain the
// word stay as they are) and the line "CorvaConfigShmKey = <key>\n" at the
// end, on a line of its own.
//
// save_shm_key(key, file) rewrites file so: the new text goes to a
// temporary file beside it (same owner and mode), which then replaces file
// by rename, so a reader sees the old file or the new one, never a part.
// A file that does not exist is made (mode 0644). Answers 0, or -1 when the
// file exists but cannot be read, or the new file cannot be written or
// renamed (errno kept; the old file is then unchanged).
// Thread safety: none needed (no shared state).
#pragma once

#include <string>

std::string with_shm_key(const std::string& text, int key);
int save_shm_key(int key, const std::string& file);
