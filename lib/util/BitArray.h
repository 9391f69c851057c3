// BitArray is a set of small non-negative integers kept as bits (bit n set:
// n is a member), the form in which CPU sets are built. Members run from 0
// to kMaxBits - 1; set() refuses anything outside that range, so a number
// read from the wire cannot make the set allocate without bound. Two sets
// are equal when they have the same members, however they were built.
// The text form (to_string) lists the members in ascending order with runs
// of three or more joined, "0-3,6,8,9"; the empty set is "".
// A value type; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/SimpleVector.h"
#include "util/String.h"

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
  // Removes n (nothing happens when it is no member).
  void unset(int n);
  // Nonzero when the set has no member.
  int isEmpty() const { return count() == 0; }
  // Keeps only the members that other has too.
  BitArray& operator&=(const BitArray& other);
  bool operator==(const BitArray& other) const;
  bool operator!=(const BitArray& other) const { return !(*this == other); }
  // The members as a list ("0-3,6").
  string to_string() const;
  // Replaces the set with the numbers of list: 1, or 0 (the set left as it
  // was) when a number lies outside [0, kMaxBits).
  int assign(const Vector<int>& list);

 private:
  std::vector<uint64_t> words_;
};
