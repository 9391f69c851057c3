/*
 * Scans a text report line by line for one counter's value, and separately tests whether a text is
 * a decimal number. The scan ends at the first line that names the counter, so a later line for it
 * is not consulted even when the first has no value. A value found is handed back as text, without
 * the number test.
 */
#include "HwCounterFile.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

namespace {
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Whether the line holds "<counter> STAT" with counter standing as a word
// of its own (so that a counter whose name ends another's is not taken).
bool names_counter(const std::string& line, const std::string& key) {
  // Later matches are tried because the first may be the tail of a longer name: with key "B STAT",
  // the line "AB STAT B STAT" fails at 1 and matches at 8.
  for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    if (at == 0) return true;
    char before = line[at - 1];
    if (before == ' ' || before == '\t' || before == '|') return true;
  }
  return false;
}
}  // namespace

HwCounterFile::Result HwCounterFile::field(const string& path, const char* counter, string& text) {
  if (!counter || !*counter) return NO_COUNTER;
  std::ifstream in(path.c_str());
  if (!in) return NO_FILE;
  const std::string key = std::string(counter) + " STAT";
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine || !names_counter(line, key)) continue;
    size_t first = line.find('|');
    size_t second = first == std::string::npos ? first : line.find('|', first + 1);
    if (second == std::string::npos) return NO_FIELD;
    size_t third = line.find('|', second + 1);
    // In "X STAT|a| 12 |b" the bars stand at 6, 8 and 13, so substr(9, 4) gives " 12 " and the
    // trim "12". Without a third bar the field runs to the end of the line.
    std::string value =
        trimmed(line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
    if (value.empty()) return NO_FIELD;
    text = string(value.c_str());
    return OK;
  }
  return NO_COUNTER;
}

bool HwCounterFile::isNumber(const char* text) {
  if (!text) return false;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "+" fail.
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  // Leftover text fails the test, even a trailing blank as in "12 ".
  return *p == '\0';
}
