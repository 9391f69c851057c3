/*
 * Keeps the members in 64-bit words, number n at bit n % 64 of word n / 64. The vector grows on
 * demand in set(), and words past its end count as zero, so sets of different lengths can be
 * compared and intersected. to_string() builds on members(), and assign() on set().
 */
#include "util/BitArray.h"

int BitArray::set(int n) {
  if (n < 0 || n >= kMaxBits) return 0;
  size_t w = static_cast<size_t>(n) / 64;
  // Member 130 is bit 2 of word 2, so an empty set grows to three words.
  if (w >= words_.size()) words_.resize(w + 1, 0);
  words_[w] |= uint64_t{1} << (n % 64);
  return 1;
}

int BitArray::isSet(int n) const {
  if (n < 0 || n >= kMaxBits) return 0;
  size_t w = static_cast<size_t>(n) / 64;
  return w < words_.size() && (words_[w] >> (n % 64)) & 1;
}

int BitArray::count() const {
  int n = 0;
  for (uint64_t w : words_) n += __builtin_popcountll(w);
  return n;
}

void BitArray::members(Vector<int>& out) const {
  out.clear();
  for (size_t w = 0; w < words_.size(); ++w)
    for (int b = 0; b < 64; ++b)
      if ((words_[w] >> b) & 1) out.insert(static_cast<int>(w * 64 + b));
}

void BitArray::unset(int n) {
  if (n < 0 || n >= kMaxBits) return;
  size_t w = static_cast<size_t>(n) / 64;
  if (w < words_.size()) words_[w] &= ~(uint64_t{1} << (n % 64));
}

BitArray& BitArray::operator&=(const BitArray& other) {
  // Words that other lacks are cleared here, not dropped.
  for (size_t w = 0; w < words_.size(); ++w) words_[w] &= w < other.words_.size() ? other.words_[w] : 0;
  return *this;
}

bool BitArray::operator==(const BitArray& other) const {
  size_t n = words_.size() > other.words_.size() ? words_.size() : other.words_.size();
  for (size_t w = 0; w < n; ++w) {
    uint64_t a = w < words_.size() ? words_[w] : 0;
    uint64_t b = w < other.words_.size() ? other.words_[w] : 0;
    if (a != b) return false;
  }
  return true;
}

string BitArray::to_string() const {
  Vector<int> m;
  members(m);
  string out;
  for (int i = 0; i < m.size();) {
    int j = i;
    while (j + 1 < m.size() && m[j + 1] == m[j] + 1) ++j;
    if (out.length() > 0) out += ",";
    // Members 0 to 3 give a difference of 3 and "0-3"; 8 and 9 give 1 and "8,9".
    if (j - i >= 2)
      out += string::format("%d-%d", m[i], m[j]);
    else
      out += j > i ? string::format("%d,%d", m[i], m[j]) : string::format("%d", m[i]);
    i = j + 1;
  }
  return out;
}

int BitArray::assign(const Vector<int>& list) {
  // Filling a separate set first keeps this one intact if a later number is refused.
  BitArray next;
  for (int i = 0; i < list.size(); ++i)
    if (!next.set(const_cast<Vector<int>&>(list)[i])) return 0;
  *this = next;
  return 1;
}
