/*
 * Joins the words into one text, scans it backwards to turn the blank before each key into a line
 * break, then cuts the text at those breaks into a newly allocated array. A text whose keys and
 * values do not pair up gives null before anything is allocated for the caller.
 */
#include "StringsConvert.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/Debug.h"

namespace {

[[noreturn]] void no_memory() {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 10, "%1$s: 2512-010 Unable to allocate memory.\n",
           "char** strings_convert(char**, char)");
  exit(-1);
}

}  // namespace

char** strings_convert(char** orig_strs, char delimiter) {
  std::string buf;
  for (char** p = orig_strs; p && *p; ++p) {
    buf += *p;
    buf += ' ';
  }
  if (buf.empty()) return nullptr;
  const char* operators = delimiter == '=' ? "!=><" : nullptr;

  // Scanning backwards, a key is known only once its delimiter has been
  // passed, so a blank before a key's first character is where an item
  // begins.
  bool key_expected = false;
  // key_expected: a delimiter was passed and its key comes next. key_seen: part of that key was
  // read. value_pending: value text was read that no key has claimed yet.
  bool key_seen = false;
  bool value_pending = false;
  for (long i = static_cast<long>(buf.size()) - 1; i >= 0; --i) {
    char ch = buf[i];
    if (ch == ' ') {
      if (key_seen) {
        buf[i] = '\n';
        key_expected = false;
        key_seen = false;
      }
    } else if (ch == delimiter && operators) {
      if (i == 0) return nullptr;
      // In "c=a>=5" the ">=" is stepped over as value text, and the first "=" then claims "a>=5"
      // for c.
      if (strchr(operators, buf[i - 1])) {
        if (key_expected) return nullptr;
        value_pending = true;
        key_expected = false;
        --i;
      } else {
        if (key_expected) {
          if (!key_seen) return nullptr;
          // The delimiter itself becomes the break: "A=B=2" splits into "A" and "B=2 ", and "A"
          // gets its "=" back below.
          buf[i] = '\n';
          key_seen = false;
        }
        key_expected = true;
      }
    } else if (ch == delimiter) {
      key_expected = true;
    } else if (key_expected) {
      key_seen = true;
      value_pending = false;
    } else {
      value_pending = true;
    }
  }
  // Text before the first key is still unclaimed here, as the "x" in "x A=1".
  if (value_pending) return nullptr;

  std::vector<std::string> items;
  size_t start = 0;
  while (start <= buf.size()) {
    size_t end = buf.find('\n', start);
    if (end == std::string::npos) end = buf.size();
    std::string piece = buf.substr(start, end - start);
    if (!piece.empty()) {
      if (delimiter == '=' && piece.find(delimiter) == std::string::npos) piece += delimiter;
      items.push_back(piece);
    }
    start = end + 1;
  }
  char** out = static_cast<char**>(calloc(items.size() + 1, sizeof(char*)));
  if (!out) no_memory();
  for (size_t i = 0; i < items.size(); ++i) {
    out[i] = strdup(items[i].c_str());
    if (!out[i]) no_memory();
  }
  return out;
}
