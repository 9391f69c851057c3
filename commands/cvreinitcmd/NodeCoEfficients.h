// NodeCoEfficients groups machines by their energy coefficients: the
// distinct coefficient sets, and for each machine the number (from 1) of
// the set it has.
//
// addMachine(name, set) files the machine under the first kept set that
// matches set (CvCoEfficients::matches: the same frequencies in the same
// order and every coefficient equal within its epsilon); when none does, a
// copy of set becomes a new set. A name already filed is filed again under
// its new set (its old entry goes). Answers the set number.
// getMachNames(n, names) appends the machines of set n in the order they
// were filed; MachNumOfNodeSet(n) counts them (0 for an unknown n).
// displayNodeCoEfficients(detail) traces the sets and their machines
// (D_FULLDEBUG).
// Owns its sets. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "job/CvCoEfficients.h"

class NodeCoEfficients {
 public:
  int addMachine(const std::string& name, const CvCoEfficients& set);
  void getMachNames(int set_number, std::vector<std::string>& names) const;
  int MachNumOfNodeSet(int set_number) const;
  void displayNodeCoEfficients(bool detail) const;

  int setCount() const { return static_cast<int>(sets_.size()); }
  // Set n (1 .. setCount()); the caller keeps n in range.
  const CvCoEfficients& set(int n) const { return *sets_[n - 1]; }
  int machineCount() const { return static_cast<int>(machines_.size()); }
  bool empty() const { return sets_.empty(); }

 private:
  struct Entry {
    std::string name;
    int set_number;
  };
  std::vector<Entry> machines_;
  std::vector<std::unique_ptr<CvCoEfficients>> sets_;
};
