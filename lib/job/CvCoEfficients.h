// CvCoEfficients is the energy model of one cluster: for every CPU
// frequency the cluster's nodes run at, the six coefficients a to f of the
// model. The seven vectors are parallel: index i of each describes the i-th
// frequency. add() keeps them so; a set is filled once (from the
// configuration database) and then only read.
// A plain value, not thread-safe; its owner serialises changes.
#pragma once

#include <vector>

class CvCoEfficients {
 public:
  static constexpr int kCoeffCount = 6;

  void add(int frequency, const double (&coeff)[kCoeffCount]);
  int size() const { return static_cast<int>(frequency.size()); }
  bool empty() const { return frequency.empty(); }
  // The index of frequency f, -1 when the set has no such frequency.
  int indexOf(int f) const;
  // Logs the set under D_FULLDEBUG: its size, and with detail one line per
  // frequency with its six coefficients.
  void displayCoEfficients(int detail) const;

  std::vector<int> frequency;
  std::vector<double> a, b, c, d, e, f;
};
