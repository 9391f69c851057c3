/*
 * Holds energy coefficients as seven parallel vectors, routes them over a stream and compares two
 * sets. During decoding do_insert fills the vectors one at a time, so their lengths may differ
 * until the record is complete; route checks them afterwards. matches and displayCoEfficients call
 * parallel themselves before they index.
 */
#include "job/CvCoEfficients.h"

#include <algorithm>
#include <cmath>

#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/FieldRoute.h"
#include "util/Debug.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarCoEfficientsFrequencies, "CV_VarCoEfficientsFrequencies"},
    {CV_VarCoEfficientsA, "CV_VarCoEfficientsA"},
    {CV_VarCoEfficientsB, "CV_VarCoEfficientsB"},
    {CV_VarCoEfficientsC, "CV_VarCoEfficientsC"},
    {CV_VarCoEfficientsD, "CV_VarCoEfficientsD"},
    {CV_VarCoEfficientsE, "CV_VarCoEfficientsE"},
    {CV_VarCoEfficientsF, "CV_VarCoEfficientsF"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
ContextRegistrar g_factory(CV_CoEfficientsType, CvCoEfficients::createNew);
struct TypeName {
  TypeName() { register_type_name(CV_CoEfficientsType, "CvCoEfficients"); }
} g_type_name;

// The tolerance is relative for large values and absolute up to 1: 0 and 1e-10 are equal, so are
// 2000000 and 2000000.001 (the limit there is about 0.002), but 1 and 1.001 are not. A NaN equals
// nothing, not even itself.
bool close_to(double x, double y) {
  double scale = std::max(std::fabs(x), std::fabs(y));
  return std::fabs(x - y) <= CvCoEfficients::kMatchEpsilon * (scale > 1 ? scale : 1);
}
}  // namespace

void CvCoEfficients::add(int freq, const double (&coeff)[kCoeffCount]) {
  frequency.push_back(freq);
  a.push_back(coeff[0]);
  b.push_back(coeff[1]);
  c.push_back(coeff[2]);
  d.push_back(coeff[3]);
  e.push_back(coeff[4]);
  f.push_back(coeff[5]);
}

// A linear search. add does not look for duplicates, and of two equal frequencies the first is
// found.
int CvCoEfficients::indexOf(int freq) const {
  for (int i = 0; i < size(); ++i)
    if (frequency[i] == freq) return i;
  return -1;
}

double CvCoEfficients::coeff(int k, int i) const {
  // The order of this array has to match the order in which add spreads its argument, or k would
  // pick the wrong vector.
  const std::vector<double>* v[kCoeffCount] = {&a, &b, &c, &d, &e, &f};
  return (*v[k])[static_cast<size_t>(i)];
}

bool CvCoEfficients::parallel() const {
  size_t n = frequency.size();
  return a.size() == n && b.size() == n && c.size() == n && d.size() == n && e.size() == n && f.size() == n;
}

bool CvCoEfficients::matches(const CvCoEfficients& o, bool log) const {
  // Shape comes first: past this point every index below size() is valid in all the vectors of
  // both sets.
  if (!parallel() || !o.parallel() || size() != o.size()) {
    if (log) dprintfx(D_FULLDEBUG, "Energy coefficients: %d frequencies against %d.\n", size(), o.size());
    return false;
  }
  for (int i = 0; i < size(); ++i) {
    if (frequency[i] != o.frequency[i]) {
      if (log) dprintfx(D_FULLDEBUG, "Energy coefficients: frequency %d against %d.\n", frequency[i], o.frequency[i]);
      return false;
    }
    for (int k = 0; k < kCoeffCount; ++k) {
      if (close_to(coeff(k, i), o.coeff(k, i))) continue;
      // Adding k to 'a' gives the coefficient's letter: k = 2 is logged as c.
      if (log)
        dprintfx(D_FULLDEBUG, "Energy coefficients: at frequency %d coefficient %c is %f against %f.\n",
                 frequency[i], 'a' + k, coeff(k, i), o.coeff(k, i));
      return false;
    }
  }
  return true;
}

void CvCoEfficients::assign(const CvCoEfficients& o) {
  if (&o == this) return;
  frequency = o.frequency;
  a = o.a;
  b = o.b;
  c = o.c;
  d = o.d;
  e = o.e;
  f = o.f;
}

void CvCoEfficients::clear() {
  frequency.clear();
  a.clear();
  b.clear();
  c.clear();
  d.clear();
  e.clear();
  f.clear();
}

int CvCoEfficients::route(CvStream& s) {
  int rc = Context::route(s);
  // Three frequencies with only two values for a, say, empty the set and turn a good rc into 0.
  // Encoding skips this check.
  if (rc && s.decoding() && !parallel()) {
    clear();
    return 0;
  }
  return rc;
}

int CvCoEfficients::encode(CvStream& s) {
  Vector<int> freqs(0, 5);
  for (size_t i = 0; i < frequency.size(); ++i) freqs[static_cast<int>(i)] = frequency[i];
  // The chain stops at the first list that fails to go out, and the answer is then 0.
  return put_ints(s, CV_VarCoEfficientsFrequencies, freqs) && put_doubles(s, CV_VarCoEfficientsA, a) &&
         put_doubles(s, CV_VarCoEfficientsB, b) && put_doubles(s, CV_VarCoEfficientsC, c) &&
         put_doubles(s, CV_VarCoEfficientsD, d) && put_doubles(s, CV_VarCoEfficientsE, e) &&
         put_doubles(s, CV_VarCoEfficientsF, f);
}

int CvCoEfficients::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarCoEfficientsFrequencies: {
      // Read into a local list first, so a refused element leaves the old frequencies as they are.
      Vector<int> got(0, 5);
      if (!take_ints(v, got)) return 0;
      frequency.clear();
      for (int i = 0; i < got.size(); ++i) frequency.push_back(got[i]);
      return 1;
    }
    case CV_VarCoEfficientsA:
      return take_doubles(v, a);
    case CV_VarCoEfficientsB:
      return take_doubles(v, b);
    case CV_VarCoEfficientsC:
      return take_doubles(v, c);
    case CV_VarCoEfficientsD:
      return take_doubles(v, d);
    case CV_VarCoEfficientsE:
      return take_doubles(v, e);
    case CV_VarCoEfficientsF:
      return take_doubles(v, f);
    default:
      return Context::do_insert(id, v);
  }
}

Element* CvCoEfficients::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarCoEfficientsFrequencies: {
      Vector<int> freqs(0, 5);
      for (size_t i = 0; i < frequency.size(); ++i) freqs[static_cast<int>(i)] = frequency[i];
      return make_ints(freqs);
    }
    case CV_VarCoEfficientsA:
      return make_doubles(a);
    case CV_VarCoEfficientsB:
      return make_doubles(b);
    case CV_VarCoEfficientsC:
      return make_doubles(c);
    case CV_VarCoEfficientsD:
      return make_doubles(d);
    case CV_VarCoEfficientsE:
      return make_doubles(e);
    case CV_VarCoEfficientsF:
      return make_doubles(f);
    default:
      return Context::fetch(id);
  }
}

void CvCoEfficients::displayCoEfficients(int detail) const {
  dprintfx(D_FULLDEBUG, "Energy coefficients: %d frequencies.\n", size());
  // The loop indexes every vector by the frequency count, so a set with uneven vectors gets only
  // the size line.
  if (!detail || !parallel()) return;
  for (int i = 0; i < size(); ++i)
    dprintfx(D_FULLDEBUG, "  frequency %d: a = %g, b = %g, c = %g, d = %g, e = %g, f = %g\n", frequency[i],
             a[i], b[i], c[i], d[i], e[i], f[i]);
}
