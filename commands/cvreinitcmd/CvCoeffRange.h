// CvCoeffRange is the tolerance of the agreement check at one frequency
// index: the frequency and, for the six coefficients a to f in this order,
// the error half-width (err_vec). std_val and err_percent are kept empty by
// cvreinitcmd. A plain value; not thread-safe.
#pragma once

#include <vector>

struct CvCoeffRange {
  int freq = 0;
  std::vector<double> std_val;
  std::vector<double> err_vec;
  std::vector<double> err_percent;
};
