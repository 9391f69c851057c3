/*
 * Reads numbers strictly from text and environment variables and derives the performance figures
 * from them. The two text readers accept a value only if the conversion uses up all of the trimmed
 * text, and they write the output only on success. readNum builds on both to handle an exponent.
 * computeCounterFigures checks all its variables before it calculates, so a failure leaves the
 * figures untouched.
 */
#include "EinitNumbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text without the blanks around it.
std::string trimmed(const char* text) {
  const char* b = text;
  while (*b && blank(*b)) ++b;
  const char* e = b + strlen(b);
  while (e > b && blank(e[-1])) --e;
  return std::string(b, e);
}

}  // namespace

bool readDecimal(const char* text, double* out) {
  if (!text) return false;
  std::string t = trimmed(text);
  if (t.empty()) return false;
  // strtod also reads hexadecimal texts, "inf" and "nan": none is a
  // decimal number.
  for (char c : t)
    if (!(isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  errno = 0;
  double v = strtod(t.c_str(), &end);
  // The end test refuses 1.5.2, where strtod stops at the second dot; ERANGE refuses values too
  // large for a double.
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool readInteger(const char* text, int64_t* out) {
  if (!text) return false;
  std::string t = trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(t.c_str(), &end, 10);
  // 2.5 is refused because strtoll stops at the dot. ERANGE marks a value outside 64 bits, for
  // which strtoll returns the nearest limit.
  if (end != t.c_str() + t.size() || errno == ERANGE) return false;
  *out = v;
  return true;
}

NumRead readNum(const char* name, double* out) {
  const char* value = getenv(name);
  if (!value) return NumRead::Unset;
  const char* e = strpbrk(value, "eE");
  if (!e) return readDecimal(value, out) ? NumRead::Ok : NumRead::Invalid;
  double mantissa = 0;
  int64_t exponent = 0;
  // For 25E8 the mantissa is 25 and the exponent 8, giving 2.5e9. A second e or E lands in the
  // exponent text, which readInteger refuses.
  if (!readDecimal(std::string(value, e).c_str(), &mantissa) || !readInteger(e + 1, &exponent) ||
      exponent < -400 || exponent > 400)
    return NumRead::Invalid;
  double v = mantissa * std::pow(10.0, static_cast<double>(exponent));
  // The exponent range alone does not prevent overflow: 1e400 passes it, but the power becomes
  // infinite and the result is refused here.
  if (!std::isfinite(v)) return NumRead::Invalid;
  *out = v;
  return NumRead::Ok;
}

double getNum(const char* name) {
  double v = -1;
  return readNum(name, &v) == NumRead::Ok ? v : -1;
}

int computeCounterFigures(CounterFigures* out, string* why) {
  const char* const counters[] = {"INSTRUCTIONS_RETIRED", "UNHALTED_CORE_CYCLES", "UNC_LLC_MISS",
                                  "UNC_QMC_WRITES"};
  const char* const integers[] = {"MEASURED_POWER", "ELAPSE_TIME", "CORESNUM", "NOMINAL_FREQ"};
  double c[4] = {0, 0, 0, 0};
  int64_t n[4] = {0, 0, 0, 0};
  auto fail = [why](const char* name, const char* what) {
    *why = string("The environment variable ") + name + " " + what + ".";
    return -1;
  };
  for (int i = 0; i < 4; ++i) {
    switch (readNum(counters[i], &c[i])) {
      case NumRead::Unset:
        return fail(counters[i], "is not set");
      case NumRead::Invalid:
        return fail(counters[i], "is not a number");
      case NumRead::Ok:
        break;
    }
    if (c[i] < 0) return fail(counters[i], "is negative");
  }
  for (int i = 0; i < 4; ++i) {
    const char* v = getenv(integers[i]);
    if (!v) return fail(integers[i], "is not set");
    if (!readInteger(v, &n[i])) return fail(integers[i], "is not an integer");
    if (n[i] < 0) return fail(integers[i], "is negative");
  }
  if (c[0] == 0) return fail(counters[0], "is 0");
  // The cycle count is a divisor too, since gips divides by cpi, which is 0 when the cycles are.
  // CORESNUM or UNC_LLC_MISS may be 0 and then give a figure of 0.
  if (c[1] == 0) return fail(counters[1], "is 0");
  if (n[1] == 0) return fail(integers[1], "is 0");
  const double elapse = static_cast<double>(n[1]);
  out->measured_power = n[0];
  out->cpi = c[1] / c[0];
  // With UNC_LLC_MISS 1e9 and ELAPSE_TIME 4 this is 16; UNC_QMC_WRITES 5e8 adds 8, so gbs is 24.
  out->readBW = c[2] * 64 / elapse / 1e9;
  out->writeBW = c[3] * 64 / elapse / 1e9;
  // Cores times a frequency in kHz passes 2^31 on any large node: the
  // product is taken in 64 bits (and as a double when even that overflows).
  int64_t product = 0;
  double cycles_rate = __builtin_mul_overflow(n[2], n[3], &product)
                           ? static_cast<double>(n[2]) * static_cast<double>(n[3])
                           : static_cast<double>(product);
  // With a cpi of 2, CORESNUM 16 and NOMINAL_FREQ 2500000, the rate is 4e7 and gips is 20.
  out->gips = cycles_rate * (1 / out->cpi) / 1e6;
  out->gbs = out->readBW + out->writeBW;
  return 0;
}
