// Number readers of cvreinitcmd: the decimal texts of its files and of the
// measurement variables in the environment, and the GIPS and GBS figures
// computed from those variables (-c).
//
// readDecimal / readInteger take the whole text (blanks around it allowed):
// false for an empty text, trailing characters, an integer out of range or a
// number that is not finite. getNum(name): -1 when the variable is unset;
// with an "e" or "E", the part before the first such letter is a decimal
// mantissa m and the part after it an integer exponent x and the value is
// m × 10^x ("2.5e9", "25E8"); otherwise the whole value as a decimal
// number. A value that cannot be read that way is also -1; readNum tells the
// two apart.
// Thread safety: none needed (no state); getenv must not race with setenv.
#pragma once

#include <cstdint>

#include "util/String.h"

bool readDecimal(const char* text, double* out);
bool readInteger(const char* text, int64_t* out);

enum class NumRead { Ok, Unset, Invalid };
NumRead readNum(const char* name, double* out);
double getNum(const char* name);

// The measurement variables of -c and what they give.
struct CounterFigures {
  double cpi = 0, readBW = 0, writeBW = 0, gips = 0, gbs = 0;
  int64_t measured_power = 0;  // MEASURED_POWER, traced only
};

// Reads the eight variables (the four counters through readNum, the four
// integers MEASURED_POWER, ELAPSE_TIME, CORESNUM and NOMINAL_FREQ as 64-bit
// integers) and computes
//   cpi = UNHALTED_CORE_CYCLES / INSTRUCTIONS_RETIRED
//   readBW = UNC_LLC_MISS × 64 / ELAPSE_TIME / 1e9
//   writeBW = UNC_QMC_WRITES × 64 / ELAPSE_TIME / 1e9
//   gips = CORESNUM × NOMINAL_FREQ / cpi / 1e6, gbs = readBW + writeBW.
// 0 on success; -1 with *why naming the variable when one is unset, is no
// number, is negative, or is a divisor (the retired instructions, the
// unhalted cycles, the elapsed time) and 0.
int computeCounterFigures(CounterFigures* out, string* why);
