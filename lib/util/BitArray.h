// BitArray is a set of small non-negative integers kept as bits (bit n set:
// n is a member), the form in which CPU sets are built. Members run from 0
// to kMaxBits - 1; set() refuses anything outside that range, so a number
// read from the wire cannot make the set allocate without bound.
// A value type; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/SimpleVector.h"

class BitArray {
 public:
  static constexpr int kMaxBits = 1 << 16;

  BitArray() = default;

  // Makes n a member: 1, or 0 (nothing changes) when n is outside
  // [0, kMaxBits).
  int set(int n);
  // Nonzero when n is a member.
  int isSet(int n) const;
  // The number of members.
  int count() const;
  // The members in ascending order, replacing what out held.
  void members(Vector<int>& out) const;
  void clear() { words_.clear(); }

 private:
  std::vector<uint64_t> words_;
};
