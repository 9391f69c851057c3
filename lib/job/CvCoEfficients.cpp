#include "job/CvCoEfficients.h"

#include "util/Debug.h"

void CvCoEfficients::add(int freq, const double (&coeff)[kCoeffCount]) {
  frequency.push_back(freq);
  a.push_back(coeff[0]);
  b.push_back(coeff[1]);
  c.push_back(coeff[2]);
  d.push_back(coeff[3]);
  e.push_back(coeff[4]);
  f.push_back(coeff[5]);
}

int CvCoEfficients::indexOf(int freq) const {
  for (int i = 0; i < size(); ++i)
    if (frequency[i] == freq) return i;
  return -1;
}

void CvCoEfficients::displayCoEfficients(int detail) const {
  dprintfx(D_FULLDEBUG, "Energy coefficients: %d frequencies.\n", size());
  if (!detail) return;
  for (int i = 0; i < size(); ++i)
    dprintfx(D_FULLDEBUG, "  frequency %d: a = %g, b = %g, c = %g, d = %g, e = %g, f = %g\n", frequency[i],
             a[i], b[i], c[i], d[i], e[i], f[i]);
}
