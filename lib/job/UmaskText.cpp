/*
 * Writes and reads mask text with one shared letter table, so the two directions agree.
 */
#include "job/UmaskText.h"

namespace umask_text {
namespace {
constexpr int kBits = 9;
constexpr char kLetters[] = {'R', 'W', 'X'};
}  // namespace

string format(mode_t mask) {
  char text[kBits + 1];
  // For i = 4 the bit is 0400 >> 4 = 020 and the letter is kLetters[1], 'W'.
  for (int i = 0; i < kBits; ++i) text[i] = (mask & (0400 >> i)) ? kLetters[i % 3] : '-';
  text[kBits] = '\0';
  return string(text);
}

bool parse(const string& text, mode_t& mask) {
  if (text.length() != kBits) return false;
  mode_t m = 0;
  for (int i = 0; i < kBits; ++i) {
    char c = text.c_str()[i];
    if (c == kLetters[i % 3])
      m |= 0400 >> i;
    else if (c != '-')
      return false;
  }
  mask = m;
  return true;
}

}  // namespace umask_text
