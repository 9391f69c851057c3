#include "CoeffAgreement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "EinitNumbers.h"
#include "NodeCoEfficients.h"
#include "job/CvCoEfficients.h"
#include "util/Debug.h"

double errorFactor() {
  const char* v = getenv("ERROR_PERCENT");
  if (!v) return kDefaultErrorFactor;
  double f = 0;
  if (readDecimal(v, &f)) return f;
  dprintfx(D_ALWAYS, "WARN: ERROR_PERCENT \"%s\" is not a number, %.2f is used!\n", v, kDefaultErrorFactor);
  return kDefaultErrorFactor;
}

double getErrValue(std::vector<double> values, double factor) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  double half;
  if (values.size() == 1) {
    half = factor * values[0];
  } else {
    double low = values.front(), high = values.back();
    double base = low;
    if (std::fabs(base) < kRangeEpsilon) base = std::max(std::fabs(low), std::fabs(high));
    half = (high - low) / base * factor;
  }
  return std::fabs(half);
}

double getErrValue(const std::vector<double>& values) {
  return getErrValue(values, errorFactor());
}

int isInRange(double v, double low, double high) {
  double eps = kRangeEpsilon * std::max({1.0, std::fabs(low), std::fabs(high)});
  return low - eps <= v && v <= high + eps ? 1 : 0;
}

void cal_coeff_avg(const NodeCoEfficients& groups, CvCoEfficients& result) {
  result.clear();
  const CvCoEfficients& first = groups.set(1);
  int machines = 0;
  for (int n = 1; n <= groups.setCount(); ++n) machines += groups.MachNumOfNodeSet(n);
  if (machines == 0) return;
  for (int i = 0; i < first.size(); ++i) {
    double sum[CvCoEfficients::kCoeffCount] = {0, 0, 0, 0, 0, 0};
    for (int n = 1; n <= groups.setCount(); ++n) {
      int weight = groups.MachNumOfNodeSet(n);
      for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) sum[k] += groups.set(n).coeff(k, i) * weight;
    }
    for (double& s : sum) s /= machines;
    result.add(first.frequency[i], sum);
  }
}

CvCoeffRange cal_CvCoeffRange(const NodeCoEfficients& groups, int i) {
  CvCoeffRange range;
  range.freq = groups.set(1).frequency[i];
  for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) {
    std::vector<double> values;
    for (int n = 1; n <= groups.setCount(); ++n) values.push_back(groups.set(n).coeff(k, i));
    range.err_vec.push_back(getErrValue(values));
  }
  return range;
}

int check_coefficients(const CvCoEfficients& set, const std::vector<CvCoeffRange>& ranges,
                       const CvCoEfficients& averages) {
  for (int i = 0; i < set.size(); ++i) {
    for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) {
      double avg = averages.coeff(k, i), half = ranges[i].err_vec[k];
      if (!isInRange(set.coeff(k, i), avg - half, avg + half)) {
        dprintfx(D_FULLDEBUG, "frequency %d: coefficient %c = %f is out of [%f, %f]\n", set.frequency[i],
                 'a' + k, set.coeff(k, i), avg - half, avg + half);
        return -1;
      }
    }
  }
  return 0;
}

void check_all_coeff(const NodeCoEfficients& groups, const std::vector<CvCoeffRange>& ranges,
                     const CvCoEfficients& averages, std::vector<std::string>& bad) {
  for (int n = 1; n <= groups.setCount(); ++n)
    if (check_coefficients(groups.set(n), ranges, averages) != 0) groups.getMachNames(n, bad);
}

bool sameFrequencies(const NodeCoEfficients& groups, std::vector<std::string>& bad) {
  bool same = true;
  for (int n = 2; n <= groups.setCount(); ++n) {
    if (groups.set(n).frequency != groups.set(1).frequency) {
      same = false;
      groups.getMachNames(n, bad);
    }
  }
  return same;
}
