/*
 * Cuts out the span from the first to the last non-blank character.
 */
#include "util/Trim.h"

std::string trim(const std::string& s, const char* blanks) {
  size_t b = s.find_first_not_of(blanks);
  // Empty or all blank.
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}
