// The numbers of the measurement variables: the exponent forms of getNum,
// and the GIPS and GBS figures of -c with every variable required.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EinitNumbers.h"
#include "tests/EnvGuard.h"

namespace {

// Blanks around a number and either case of the exponent letter are accepted. Hexadecimal,
// infinity, a fractional or absent exponent and a value beyond the range of double (1e999) are
// invalid.
TEST(EinitNumbers, GetNumReadsDecimalsAndExponentForms) {
  struct Case {
    const char* value;  // null: unset
    double expected;
    NumRead read;
  } cases[] = {
      {nullptr, -1, NumRead::Unset},     {"12", 12, NumRead::Ok},         {"0.25", 0.25, NumRead::Ok},
      {" 7 ", 7, NumRead::Ok},           {"2.5e9", 2.5e9, NumRead::Ok},   {"25E8", 2.5e9, NumRead::Ok},
      {"1.5e-3", 1.5e-3, NumRead::Ok},   {"4e+2", 400, NumRead::Ok},      {"", -1, NumRead::Invalid},
      {"abc", -1, NumRead::Invalid},     {"12abc", -1, NumRead::Invalid}, {"2.5e", -1, NumRead::Invalid},
      {"2.5e1.5", -1, NumRead::Invalid}, {"0x10", -1, NumRead::Invalid},  {"inf", -1, NumRead::Invalid},
      {"1e999", -1, NumRead::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EnvGuard env;
    env.set("CVR_EINIT_TEST_NUMBER", c.value);
    double v = -7;
    // readNum tells an unset variable from an invalid one; getNum answers -1 for both.
    EXPECT_EQ(readNum("CVR_EINIT_TEST_NUMBER", &v), c.read);
    EXPECT_DOUBLE_EQ(getNum("CVR_EINIT_TEST_NUMBER"), c.expected);
  }
}

// A complete set of usable values, kept as text because that is how the environment holds them. A
// test changes the members it cares about before apply().
struct Variables {
  const char* instructions = "2.5e9";
  // The same number as the instructions in another notation, which makes the default cycles per
  // instruction exactly 1.
  const char* cycles = "25E8";
  const char* llc_miss = "1e6";
  const char* qmc_writes = "5e5";
  const char* power = "100";
  const char* elapse = "2";
  const char* cores = "64";
  const char* freq = "2400000";

  void apply(EnvGuard& env) const {
    env.set("INSTRUCTIONS_RETIRED", instructions);
    env.set("UNHALTED_CORE_CYCLES", cycles);
    env.set("UNC_LLC_MISS", llc_miss);
    env.set("UNC_QMC_WRITES", qmc_writes);
    env.set("MEASURED_POWER", power);
    env.set("ELAPSE_TIME", elapse);
    env.set("CORESNUM", cores);
    env.set("NOMINAL_FREQ", freq);
  }
};

TEST(EinitNumbers, CounterFiguresFromTheVariables) {
  EnvGuard env;
  Variables vars;
  vars.apply(env);
  CounterFigures fig;
  string why;
  ASSERT_EQ(computeCounterFigures(&fig, &why), 0) << why.c_str();
  EXPECT_DOUBLE_EQ(fig.cpi, 1.0);
  EXPECT_DOUBLE_EQ(fig.readBW, 1e6 * 64 / 2 / 1e9);
  EXPECT_DOUBLE_EQ(fig.writeBW, 5e5 * 64 / 2 / 1e9);
  // 64 × 2400000 / 1e6 = 153.6. The frequency is in kHz, and with a cpi of 1 the division by it
  // does not show here; the next test uses a cpi of 2.
  EXPECT_DOUBLE_EQ(fig.gips, 64.0 * 2400000 / 1e6);
  EXPECT_DOUBLE_EQ(fig.gbs, fig.readBW + fig.writeBW);
}

// 1024 cores at 3 GHz (in kHz) is 3.072e9, past a 32-bit product.
TEST(EinitNumbers, CoresTimesFrequencyDoesNotOverflow) {
  EnvGuard env;
  Variables vars;
  vars.cores = "1024";
  vars.freq = "3000000";
  // Half as many instructions as cycles gives a cpi of 2, so the expected figure is 3.072e9 / 2 /
  // 1e6 = 1536. A product held in a signed 32-bit integer would stop at 2147483647.
  vars.instructions = "2e9";
  vars.cycles = "4e9";
  vars.apply(env);
  CounterFigures fig;
  string why;
  ASSERT_EQ(computeCounterFigures(&fig, &why), 0) << why.c_str();
  EXPECT_DOUBLE_EQ(fig.gips, 1024.0 * 3000000 / 2 / 1e6);
}

// One variable is spoiled per case while the others stay good, so the message has to name that
// one. Elapsed time, cores and frequency are read as integers, hence "1.5" is refused for
// ELAPSE_TIME. Zero instructions or zero cycles are refused because the first divides in the cpi
// and the second makes the cpi, itself a divisor, 0.
TEST(EinitNumbers, EveryVariableIsRequiredAndUsable) {
  struct Case {
    const char* name;
    const char* value;  // null: unset
    const char* why;
  } cases[] = {
      {"INSTRUCTIONS_RETIRED", nullptr, "INSTRUCTIONS_RETIRED is not set"},
      {"UNHALTED_CORE_CYCLES", "many", "UNHALTED_CORE_CYCLES is not a number"},
      {"UNC_LLC_MISS", nullptr, "UNC_LLC_MISS is not set"},
      {"UNC_QMC_WRITES", "-1", "UNC_QMC_WRITES is negative"},
      {"MEASURED_POWER", nullptr, "MEASURED_POWER is not set"},
      {"ELAPSE_TIME", "1.5", "ELAPSE_TIME is not an integer"},
      {"ELAPSE_TIME", "0", "ELAPSE_TIME is 0"},
      {"CORESNUM", nullptr, "CORESNUM is not set"},
      {"NOMINAL_FREQ", "fast", "NOMINAL_FREQ is not an integer"},
      {"NOMINAL_FREQ", "99999999999999999999", "NOMINAL_FREQ is not an integer"},
      {"INSTRUCTIONS_RETIRED", "0", "INSTRUCTIONS_RETIRED is 0"},
      {"UNHALTED_CORE_CYCLES", "0", "UNHALTED_CORE_CYCLES is 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(unset)"));
    EnvGuard env;
    Variables().apply(env);
    // Set after the good values so that it overrides one of them. The guard keeps only the value
    // it found at the first set() of a name, so the second call does not spoil what is put back.
    env.set(c.name, c.value);
    CounterFigures fig;
    string why;
    EXPECT_EQ(computeCounterFigures(&fig, &why), -1);
    EXPECT_NE(std::string(why.c_str()).find(c.why), std::string::npos) << why.c_str();
  }
}

}  // namespace
