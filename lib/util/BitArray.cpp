#include "util/BitArray.h"

int BitArray::set(int n) {
  if (n < 0 || n >= kMaxBits) return 0;
  size_t w = static_cast<size_t>(n) / 64;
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
