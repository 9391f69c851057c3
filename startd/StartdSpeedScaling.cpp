// Scaling of CPU times and limits by the machine factor.
#include <climits>
#include <cmath>

#include "Startd.h"

namespace {
constexpr int64_t kMicro = 1000000;

// Without a daemon object the factor is 1.0, which leaves times and limits as they are.
double daemon_factor() {
  Startd* d = Startd::theStartd;
  return d ? d->machine_factor.load() : 1.0;
}

// Scales sec.usec as one count of microseconds, so that the carry into the
// seconds is whatever it has to be.
void scale_time(int64_t& sec, int64_t& usec, double factor) {
  // A factor of zero or below leaves the time unscaled, just as 1.0 does.
  if (factor <= 0.0 || factor == 1.0) return;
  if (sec < 0 || usec < 0 || sec == INT_MAX) return;
  // For example, 1 s and 600000 us at factor 2.0 make 3200000 us, which is split again into 3 s
  // and 200000 us.
  long double total = (static_cast<long double>(sec) * kMicro + static_cast<long double>(usec)) * factor;
  constexpr long double kMax = static_cast<long double>(INT_MAX) * kMicro + (kMicro - 1);
  // Capping before the conversion keeps the seconds at INT_MAX or less and the cast within 64
  // bits.
  if (total > kMax) total = kMax;
  auto micro = static_cast<int64_t>(total);
  sec = micro / kMicro;
  usec = micro % kMicro;
}
}  // namespace

// INT_MAX and negative limits pass through unscaled. Fractions are cut off: 7 at factor 1.5 gives
// 10.
int Startd::limitsUnFactor(int limit, double factor) {
  if (limit == INT_MAX || limit < 0) return limit;
  double v = static_cast<double>(limit) * factor;
  if (v > static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

int Startd::limitsUnFactor(int limit) {
  return limitsUnFactor(limit, daemon_factor());
}

void Startd::cpuscaleTimeval(timeval* tv, double factor) {
  if (!tv) return;
  int64_t sec = tv->tv_sec;
  int64_t usec = tv->tv_usec;
  scale_time(sec, usec, factor);
  tv->tv_sec = static_cast<time_t>(sec);
  tv->tv_usec = static_cast<suseconds_t>(usec);
}

void Startd::cpuscaleTimeval(timeval* tv) {
  cpuscaleTimeval(tv, daemon_factor());
}

void Startd::cpuscaleRusage(rusage64* ru, double factor) {
  if (!ru) return;
  scale_time(ru->ru_utime_sec, ru->ru_utime_usec, factor);
  scale_time(ru->ru_stime_sec, ru->ru_stime_usec, factor);
}

void Startd::cpuscaleRusage(rusage64* ru) {
  cpuscaleRusage(ru, daemon_factor());
}
