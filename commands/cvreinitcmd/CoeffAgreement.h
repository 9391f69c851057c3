// The agreement check of cvreinitcmd -l: whether the coefficient sets of the
// cluster's machines agree within a tolerance, and the averages that are
// stored when they do.
//
// The tolerance at frequency index i is, for each coefficient, a half-width
// around the machines' average. getErrValue(values, factor) makes it from
// the values of the distinct sets (each set once): sorted and without
// repeats, one value v gives factor × v; several give
// (max − min) / min × factor, where a min of (nearly) 0 is replaced by the
// value of the largest magnitude so that nothing is divided by 0; all
// values 0 give 0. The result is never negative. getErrValue(values) takes
// the factor from ERROR_PERCENT (0.1 when unset; a value that is no number
// is reported and 0.1 used).
//
// isInRange(v, low, high): 1 when low − ε ≤ v ≤ high + ε, else 0, with
// ε = kRangeEpsilon × max(1, |low|, |high|): a value on the edge of its
// range, or equal to a zero-width range, passes.
//
// cal_coeff_avg(groups, result): per frequency index of the first set, the
// six averages over the machines (a set counts as often as it has
// machines); result is cleared first. cal_CvCoeffRange(groups, i): the
// range of index i from the distinct sets. check_coefficients: 0 when every
// coefficient of set lies in its range around the averages, -1 at the first
// that does not. check_all_coeff appends the machines of every failing set
// to bad. sameFrequencies: every set has the first set's frequency list;
// the machines of the others go to bad.
// REQUIRES (all but sameFrequencies): groups is not empty and every set has
// the first set's frequencies (sameFrequencies), ranges one entry per index.
// No state; not thread-safe only as far as getenv is not.
#pragma once

#include <string>
#include <vector>

#include "CvCoeffRange.h"

class CvCoEfficients;
class NodeCoEfficients;

constexpr double kDefaultErrorFactor = 0.1;
constexpr double kRangeEpsilon = 1e-7;

double errorFactor();
double getErrValue(std::vector<double> values, double factor);
double getErrValue(const std::vector<double>& values);
int isInRange(double v, double low, double high);

void cal_coeff_avg(const NodeCoEfficients& groups, CvCoEfficients& result);
CvCoeffRange cal_CvCoeffRange(const NodeCoEfficients& groups, int i);
int check_coefficients(const CvCoEfficients& set, const std::vector<CvCoeffRange>& ranges,
                       const CvCoEfficients& averages);
void check_all_coeff(const NodeCoEfficients& groups, const std::vector<CvCoeffRange>& ranges,
                     const CvCoEfficients& averages, std::vector<std::string>& bad);
bool sameFrequencies(const NodeCoEfficients& groups, std::vector<std::string>& bad);
