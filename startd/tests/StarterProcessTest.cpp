/*
 * Checks the argument lists that launch a starter, with and without their optional parts, and the
 * prefix that puts a hardware counter program in front. The tests call static builders and start
 * no process. The last test changes an environment variable of the whole test process and removes
 * it at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "StarterProcess.h"

namespace {

std::string joined(const std::vector<string>& a) {
  std::string out;
  for (const string& s : a) out += std::string(out.empty() ? "" : " ") + s.c_str();
  return out;
}

TEST(StarterProcessTest, CommandLineOfEachPath) {
  struct Case {
    const char* name;
    const char* step;
    bool recovery;
    const char* core;
    const char* freezer;
    const char* want;
  } cases[] = {
      {"pre-started, nothing optional", "", false, "", "", "/bin/st Corva_starter -p 231 -c /comm"},
      {"per step", "h.1.0", false, "", "", "/bin/st Corva_starter -p 231 -s h.1.0 -c /comm"},
      {"recovery", "h.1.0", true, "", "", "/bin/st Corva_starter -r -p 231 -s h.1.0 -c /comm"},
      {"core and freezer", "h.1.0", false, "/core", "/frz",
       "/bin/st Corva_starter -p 231 -s h.1.0 -c /comm -C /core -f /frz"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joined(StarterProcess::starterArgs("/bin/st", c.step, c.recovery, "/comm", c.core, c.freezer)), c.want)
        << c.name;
  // The joined text cannot tell "-p 231" passed as one argument from two; the count shows that an
  // option and its value are separate.
  EXPECT_EQ(StarterProcess::starterArgs("/bin/st", "", false, "/comm", "", "").size(), 6u);
}

}  // namespace

namespace {
TEST(StarterProcessTest, HardwareCounterPrefixNamesItsOutputAfterTheStep) {
  // Dots in the step id become dashes, so host.12.0 gives host-12-0.txt, and CPUs 0 and 7 become
  // the range 0-7.
  EXPECT_EQ(joined(StarterProcess::hwcounterPrefix("/exec", "host.12.0", 0, 7)),
            "/usr/local/bin/hwctr -g MEM -c 0-7 -o /exec/host-12-0.txt");
}

TEST(StarterProcessTest, HardwareCounterProgramCanBeNamedInTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    const char* program;
  } cases[] = {
      {nullptr, "/usr/local/bin/hwctr"},
      {"", "/usr/local/bin/hwctr"},
      {"/opt/test/cvhwctr", "/opt/test/cvhwctr"},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv("CV_HWCOUNTER_PROGRAM", c.value, 1);
    else
      unsetenv("CV_HWCOUNTER_PROGRAM");
    EXPECT_STREQ(StarterProcess::hwcounterProgram().c_str(), c.program) << (c.value ? c.value : "(unset)");
    // A search with rfind from position 0 can match only at the start, so 0 means the prefix
    // begins with the program.
    EXPECT_EQ(joined(StarterProcess::hwcounterPrefix("/exec", "h.1.0", 0, 1)).rfind(c.program, 0), 0u);
  }
  unsetenv("CV_HWCOUNTER_PROGRAM");
}
}  // namespace
