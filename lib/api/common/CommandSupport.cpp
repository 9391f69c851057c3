/*
 * Ends a command with a catalogued message when it cannot go on, and wraps allocation so that
 * callers need no NULL check.
 */
#include "api/common/CommandSupport.h"

#include <cstdlib>
#include <cstring>

#include "util/Debug.h"
#include "util/EscapeText.h"

void CommandOutOfMemory(const char* name) {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 10, "%1$s: 2512-010 Unable to allocate memory.\n", name);
  exit(1);
}

void CommandInternalErrors(const char* name) {
  dprintfx(D_ALWAYS | D_CATALOG, 7, 32, "%1$s: 2512-176 Internal errors detected. Exiting.\n", name);
  exit(1);
}

void* CommandZeroAlloc(size_t n, const char* name) {
  void* p = calloc(1, n);
  if (!p) CommandOutOfMemory(name);
  return p;
}

char* CommandEscapedCopy(const char* text, const char* name) {
  const char* s = text ? text : "";
  size_t len = 0;
  // Most texts need no escape: they are copied as they are, in one step.
  while (s[len] >= 0x20 && s[len] < 0x7f && s[len] != '\\') ++len;
  // The scan ends at the terminator or at the first byte that may need an escape. The text ab
  // gives len 2 and copies 3 bytes; a backslash after the a stops it at 1, and the whole text is
  // escaped from its start.
  if (s[len] == '\0') {
    auto* d = static_cast<char*>(malloc(len + 1));
    if (!d) CommandOutOfMemory(name);
    memcpy(d, s, len + 1);
    return d;
  }
  std::string escaped = escape_text(s);
  auto* d = static_cast<char*>(malloc(escaped.size() + 1));
  if (!d) CommandOutOfMemory(name);
  memcpy(d, escaped.c_str(), escaped.size() + 1);
  return d;
}
