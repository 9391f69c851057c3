// Test helper: contents(f) answers every byte written to the stdio stream f
// so far (a tmpfile() a run wrote its output to), read from its start
// without moving its position; f is flushed first. f stays open.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

inline std::string contents(FILE* f) {
  fflush(f);
  std::string got;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fileno(f), buf, sizeof buf, at);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return got;
}
