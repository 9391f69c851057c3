// CvCoEfficients is the energy model of one cluster: for every CPU
// frequency (kHz) the cluster's nodes run at, the six coefficients a to f
// of the model. The seven vectors are parallel: index i of each describes
// the i-th frequency. add() keeps them so; a decoding refuses vectors of
// different lengths.
//
// Wire form (type CV_CoEfficientsType, the full form of a Context): the
// frequencies as an int list, then a to f, each a list of doubles. The
// resource manager sends the set to execution daemons and region managers
// that ask for it (GetEnergyCoEfficientsCmd); they keep it as the node's.
//
// matches(other, log): the same frequencies in the same order and every
// coefficient equal within kMatchEpsilon relative to its size (1e-9 for
// values near 0); with log, the first difference is logged under
// D_FULLDEBUG.
//
// Ownership: reference counted (Context), not copyable; a set that nobody
// else holds may be deleted plainly. Thread safety: none; its owner
// serialises changes (a set is filled once and then only read).
#pragma once

#include <vector>

#include "sdo/Context.h"

constexpr int CV_CoEfficientsType = 227;

constexpr CV_Specification CV_VarCoEfficientsFrequencies = 175001;
constexpr CV_Specification CV_VarCoEfficientsA = 175002;
constexpr CV_Specification CV_VarCoEfficientsB = 175003;
constexpr CV_Specification CV_VarCoEfficientsC = 175004;
constexpr CV_Specification CV_VarCoEfficientsD = 175005;
constexpr CV_Specification CV_VarCoEfficientsE = 175006;
constexpr CV_Specification CV_VarCoEfficientsF = 175007;

class CvCoEfficients : public Context {
 public:
  static constexpr int kCoeffCount = 6;
  static constexpr double kMatchEpsilon = 1e-9;

  CvCoEfficients() = default;
  static Context* createNew() { return new CvCoEfficients; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_CoEfficientsType); }
  const char* type_name() const override { return "CvCoEfficients"; }
  int encode(CvStream& s) override;
  // Decoding refuses (answers 0, the set emptied) vectors of different
  // lengths, so that no reader indexes past a vector's end.
  int route(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;
  int verify_content() override { return parallel() ? 1 : 0; }
  void clear() override;

  void add(int frequency, const double (&coeff)[kCoeffCount]);
  int size() const { return static_cast<int>(frequency.size()); }
  bool empty() const { return frequency.empty(); }
  // The index of frequency f, -1 when the set has no such frequency.
  int indexOf(int f) const;
  // Coefficient k (0 = a .. 5 = f) at index i; the caller keeps both in range.
  double coeff(int k, int i) const;
  bool parallel() const;
  bool matches(const CvCoEfficients& other, bool log) const;
  // Replaces this set's contents with other's.
  void assign(const CvCoEfficients& other);
  // Logs the set under D_FULLDEBUG: its size, and with detail one line per
  // frequency with its six coefficients.
  void displayCoEfficients(int detail) const;

  std::vector<int> frequency;
  std::vector<double> a, b, c, d, e, f;
};
