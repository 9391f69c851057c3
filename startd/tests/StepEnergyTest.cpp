// The energy side of a node-side step: counter values and the counter
// file, the figures computed from the counters (and when none can be), the
// external frequency program and the step's end, on fixture trees of
// cpufreq and powercap files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "EnergyFrequencyProgram.h"
#include "HwCounterFile.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "StepEnergy.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/CvEnergyUtil.h"
#include "job/Status.h"
#include "job/Step.h"
#include "spool/StatusFile.h"
#include "tests/StartdTestFixture.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// The number is its mantissa times ten to the exponent, with e or E and a sign allowed: 2E-2 is 2
// times 0.01. Without an exponent the mantissa is the value.
TEST(StartdStepEnergyTest, GetNumReadsMantissaAndExponent) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1.5e3", 1500}, {"2E-2", 0.02}, {"42", 42}, {"1.5625e8", 156250000}, {"-3e1", -30}, {"7.25", 7.25},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(StepEnergy::getNum(c.text), c.value) << c.text;
}

// Anything else falls back to 10, including null and empty text. "5x" is not read as 5, and
// 99999999999 is refused because it does not fit a 32-bit int.
TEST(StartdStepEnergyTest, CheckNumsTakesOnlyAWholeNumberAboveZero) {
  struct Case {
    const char* text;
    int polls;
  } cases[] = {
      {nullptr, 10},       {"", 10}, {"0", 10},  {"-4", 10}, {"many", 10}, {"5x", 10},
      {"99999999999", 10}, {"3", 3}, {"25", 25},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StepEnergy::checkNums(c.text), c.polls) << (c.text ? c.text : "(unset)");
}

// The counter's name must open the line and be followed by STAT, so neither the line that begins
// with X nor the one without STAT, which holds 8, is taken. Blanks around the value are cut off,
// and the closing bar may be missing. An empty third field and a line with no bars both give
// NO_FIELD, while an unknown name gives NO_COUNTER.
TEST(StartdStepEnergyTest, CounterFileFieldIsTheThirdBarFieldOfTheCountersStatLine) {
  TempDir dir{"hwctr"};
  std::string path = dir.file("counters.txt");
  write_file(path,
             "Group MEM\n"
             "XINSTR_RETIRED_ANY STAT | FIXC9 | 5 | 5 |\n"
             "INSTR_RETIRED_ANY | FIXC0 | 8 | 8 |\n"
             "INSTR_RETIRED_ANY STAT | FIXC0 |  1.5e9  | 1.5e9 |\n"
             "CPU_CLK_UNHALTED_CORE STAT | FIXC1 | 3E9\n"
             "UNC_QMC_NORMAL_READS_ANY STAT | UPMC0 |\n"
             "UNC_QMC_WRITES_FULL_ANY STAT only\n");
  struct Case {
    const char* counter;
    HwCounterFile::Result result;
    const char* text;
  } cases[] = {
      {"INSTR_RETIRED_ANY", HwCounterFile::OK, "1.5e9"},
      {"CPU_CLK_UNHALTED_CORE", HwCounterFile::OK, "3E9"},
      {"UNC_QMC_NORMAL_READS_ANY", HwCounterFile::NO_FIELD, "unchanged"},
      {"UNC_QMC_WRITES_FULL_ANY", HwCounterFile::NO_FIELD, "unchanged"},
      {"UNC_LLC_MISS", HwCounterFile::NO_COUNTER, "unchanged"},
  };
  for (const Case& c : cases) {
    // The preset text shows that the output is written only when a value was found.
    string text("unchanged");
    EXPECT_EQ(HwCounterFile::field(string(path.c_str()), c.counter, text), c.result) << c.counter;
    EXPECT_STREQ(text.c_str(), c.text) << c.counter;
  }
  string text;
  EXPECT_EQ(HwCounterFile::field(string(dir.file("none").c_str()), "INSTR_RETIRED_ANY", text),
            HwCounterFile::NO_FILE);

  // Stricter than strtod, which would take nan, inf and 0x10 as numbers. The mantissa needs a
  // digit, and so does an exponent once there is an e.
  struct Number {
    const char* text;
    bool number;
  } numbers[] = {{"1.5e9", true}, {"42", true},   {"+.5", true},  {"2E-2", true},  {"e5", false},
                 {"1e", false},   {"nan", false}, {"inf", false}, {"0x10", false}, {"1 2", false}};
  for (const Number& n : numbers) EXPECT_EQ(HwCounterFile::isNumber(n.text), n.number) << n.text;
}

// The counters as the starter's counter program leaves them.
TEST(StartdStepEnergyTest, CollectCountersSucceedsOnlyWhenEveryCounterIsRead) {
  TempDir dir{"hwctr"};
  struct Case {
    const char* name;
    const char* file;
    int rc;
    // A counter that fails does not stop the others: with the first one missing, the other three
    // still receive their values while the result is -1.
    double instr, cycles, reads, writes;
  } cases[] = {
      {"all four",
       "INSTR_RETIRED_ANY STAT | FIXC0 | 1e9 |\nCPU_CLK_UNHALTED_CORE STAT | FIXC1 | 2e9 |\n"
       "UNC_QMC_NORMAL_READS_ANY STAT | UPMC0 | 1.5625e8 |\nUNC_QMC_WRITES_FULL_ANY STAT | UPMC1 | 0 |\n",
       0, 1e9, 2e9, 1.5625e8, 0},
      {"the first missing",
       "CPU_CLK_UNHALTED_CORE STAT | FIXC1 | 2e9 |\n"
       "UNC_QMC_NORMAL_READS_ANY STAT | UPMC0 | 1.5625e8 |\nUNC_QMC_WRITES_FULL_ANY STAT | UPMC1 | 0 |\n",
       -1, -1, 2e9, 1.5625e8, 0},
      {"one that holds no count",
       "INSTR_RETIRED_ANY STAT | FIXC0 | 1e9 |\nCPU_CLK_UNHALTED_CORE STAT | FIXC1 | lots |\n"
       "UNC_QMC_NORMAL_READS_ANY STAT | UPMC0 | 1.5625e8 |\nUNC_QMC_WRITES_FULL_ANY STAT | UPMC1 | 0 |\n",
       -1, 1e9, -1, 1.5625e8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartdStep s;
    s.energy.hwcounter_file = string(dir.file("c.txt").c_str());
    write_file(dir.file("c.txt"), c.file);
    // The preset of -1 marks a counter that was not read. It cannot be mistaken for the writes
    // counter, whose true value in these rows is 0.
    s.energy.instr_ret = s.energy.unhalted_core_clcles = s.energy.mem_read = s.energy.write_full = -1;
    EXPECT_EQ(s.energy.collect_counters(), c.rc);
    // This flag is what cal_gips_gbs looks at before it computes, so it may be true only after a
    // complete reading.
    EXPECT_EQ(s.energy.counters_read, c.rc == 0);
    EXPECT_DOUBLE_EQ(s.energy.instr_ret, c.instr);
    EXPECT_DOUBLE_EQ(s.energy.unhalted_core_clcles, c.cycles);
    EXPECT_DOUBLE_EQ(s.energy.mem_read, c.reads);
    EXPECT_DOUBLE_EQ(s.energy.write_full, c.writes);
  }
  {
    // A step rebuilt after a restart of the daemon has no counter file:
    // nothing to wait for.
    StartdStep s;
    // The test's own pid is that of a live process, so an ended starter cannot be why the step
    // does not wait. The missing "loops = " line shows that no polling took place.
    s.StarterPid = getpid();
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(s.energy.collect_counters(), -1);
    EXPECT_FALSE(s.energy.counters_read);
    EXPECT_EQ(log.text().find("loops = "), std::string::npos) << "it waited: " << log.text();
  }
  StartdStep s;
  s.energy.hwcounter_file = string(dir.file("never-written.txt").c_str());
  double v = 5;
  EXPECT_NE(s.energy.readHWVal("INSTR_RETIRED_ANY", v), 0);
  EXPECT_EQ(v, 5) << "a counter that cannot be read keeps its value";
}

// A node of four CPUs at a nominal 2.4 GHz, its current frequency, its
// frequency settings and one energy package, below a fixture root.
class EnergyNode : public ::testing::Test {
 protected:
  // Builds the fixture tree before CvEnergyUtil is pointed at it, so that its readings and
  // settings go to these files and not to the machine's own. The setspeed files begin empty, which
  // lets a test tell "nothing set" from a frequency. Frequencies are in kHz: 2400000 is 2.4 GHz.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    for (int cpu = 0; cpu < 4; ++cpu) {
      std::string d = cpu_dir(cpu);
      make_dirs(d);
      write_file(d + "/base_frequency", "2400000\n");
      write_file(d + "/scaling_cur_freq", "2400000\n");
      write_file(d + "/scaling_setspeed", "");
    }
    make_dirs(dir.path() + "/sys/class/powercap/intel-rapl:0");
    energy(1000);
    CvEnergyUtil::setRoot(string(dir.path().c_str()));
    cluster = CvCluster::createNew();
    CvConfig::set_this_cluster(cluster);
  }
  // The cluster, the root and the environment variable are shared by the whole test process; left
  // in place, they would reach into later tests.
  void TearDown() override {
    CvConfig::set_this_cluster(nullptr);
    CvEnergyUtil::setRoot(string());
    unsetenv("ENERGY_KEEP_FREQ");
  }
  std::string cpu_dir(int cpu) {
    return dir.path() + "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq";
  }
  // Replaces the package's reading. The powercap counter is in microjoules, and the figures the
  // tests expect as energy used are plain differences of these numbers.
  void energy(uint64_t uj) {
    write_file(dir.path() + "/sys/class/powercap/intel-rapl:0/energy_uj", std::to_string(uj) + "\n");
  }
  // What every CPU was last set to ("mixed" when they differ).
  std::string setspeed() {
    std::string first = read_file(cpu_dir(0) + "/scaling_setspeed");
    for (int cpu = 1; cpu < 4; ++cpu)
      if (read_file(cpu_dir(cpu) + "/scaling_setspeed") != first) return "mixed";
    return first;
  }
  void clear_setspeed() {
    for (int cpu = 0; cpu < 4; ++cpu) write_file(cpu_dir(cpu) + "/scaling_setspeed", "");
  }
  static void make_dirs(const std::string& path) {
    // Makes each directory on the way down: for "/a/b" the loop tries "/" and "/a", and the call
    // after it makes "/a/b". A directory that is there already makes mkdir fail, which does not
    // matter here.
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }
  // A measured step (energy on, the node its own) with the flags given.
  static void measured(StartdStep& s, int flags, int frequency) {
    s._energy_flag = flags;
    s.sharingType(Step::NOT_SHARED);
    s._cpu_frequency = frequency;
  }
  static void counters(StartdStep& s, double elapse, double instr, double cycles, double reads,
                       double writes) {
    // Leaves the step as a complete reading of the counter file would, without a file. A test of
    // an incomplete reading sets this flag back afterwards.
    s.energy.counters_read = true;
    s.energy.elapse_time = static_cast<int>(elapse);
    s.energy.instr_ret = instr;
    s.energy.unhalted_core_clcles = cycles;
    s.energy.mem_read = reads;
    s.energy.write_full = writes;
  }

  TempDir dir{"energynode"};
  CvCluster* cluster = nullptr;
};

TEST_F(EnergyNode, CalGipsGbsFromTheCounters) {
  StartdStep s;
  // Ten seconds, 1.5625e8 lines of 64 bytes read: 1 GB/s; two cycles per
  // instruction on four threads at 2.4 GHz: 4.8 giga-instructions a second.
  counters(s, 10, 1e9, 2e9, 1.5625e8, 0);
  ASSERT_EQ(s.energy.cal_gips_gbs(), 1);
  EXPECT_DOUBLE_EQ(s.energy.readBW, 1.0);
  EXPECT_DOUBLE_EQ(s.energy.writeBW, 0.0);
  EXPECT_DOUBLE_EQ(s.energy.gbs, 1.0);
  EXPECT_DOUBLE_EQ(s.energy.cpi, 2.0);
  // Four CPUs at 2.4 GHz make 9.6 billion cycles a second, and two cycles per instruction halve
  // that. The instruction count over the ten seconds would give 0.1, so this figure follows from
  // the frequency and not from the elapsed time.
  EXPECT_DOUBLE_EQ(s.energy.gips, 4.8);
  counters(s, 10, 1e9, 1e9, 1.5625e8, 3.125e8);
  ASSERT_EQ(s.energy.cal_gips_gbs(), 1);
  // 3.125e8 lines of 64 bytes are 2e10 bytes, which is 2 GB/s over ten seconds; with the 1 GB/s
  // read the total is 3.
  EXPECT_DOUBLE_EQ(s.energy.writeBW, 2.0);
  EXPECT_DOUBLE_EQ(s.energy.gbs, 3.0);
}

// Each zero in the rows would end up as a divisor: the time under the bandwidths, the instructions
// under the cycles per instruction, and the cycles, through that figure, under the instruction
// rate.
TEST_F(EnergyNode, CalGipsGbsComputesNothingFromCountersThatGiveNoFigures) {
  struct Case {
    const char* name;
    bool read;
    double elapse, instr, cycles;
  } cases[] = {
      {"a counter was not read", false, 10, 1e9, 2e9},
      {"no time passed", true, 0, 1e9, 2e9},
      {"no instruction retired", true, 10, 0, 2e9},
      {"no cycle counted", true, 10, 1e9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartdStep s;
    counters(s, c.elapse, c.instr, c.cycles, 1.5625e8, 0);
    s.energy.counters_read = c.read;
    // No computation here could give -7, so finding it again shows that the figures were left
    // alone and not set to 0.
    s.energy.cpi = s.energy.gips = s.energy.gbs = s.energy.readBW = s.energy.writeBW = -7;
    EXPECT_EQ(s.energy.cal_gips_gbs(), 0);
    EXPECT_EQ(s.energy.cpi, -7);
    EXPECT_EQ(s.energy.gips, -7);
    EXPECT_EQ(s.energy.gbs, -7);
  }
}

// The command runs through a shell, so "exit 3" is a program that fails. The number at the head of
// the first line counts, as in "1800000 kHz". Zero, a negative number, a word, no output or a
// failure leads to the nominal 2400000.
TEST_F(EnergyNode, TheExternalProgramsLineIsTheFrequencyElseTheNominalOne) {
  struct Case {
    const char* name;
    const char* program;
    const char* set;
  } cases[] = {
      {"a frequency", "echo 1600000", "1600000"},
      {"a frequency and more", "printf '1800000 kHz\\nsecond line\\n'", "1800000"},
      {"zero", "echo 0", "2400000"},
      {"nothing", "true", "2400000"},
      {"a word", "echo fast", "2400000"},
      {"a negative number", "echo -1600000", "2400000"},
      {"a program that fails", "exit 3", "2400000"},
      {"a program that is not there", "/nonexistent/frequency-program", "2400000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a row that sets nothing could pass on the frequency left by the row before.
    clear_setspeed();
    cluster->set_string(CV_VarCvClusterEnergyFrequencyProgram, string(c.program));
    StartdStep s;
    s.energy.set_freq_by_ext_progam();
    EXPECT_EQ(setspeed(), c.set);
  }
}

TEST_F(EnergyNode, TheStepsTagReachesTheProgramUnchangedAndOnlyInItsEnvironment) {
  std::string seen = dir.file("tag.seen");
  // The tag is no part of the command line: what the shell would make of
  // it does not happen.
  std::string marker = dir.file("injected");
  const std::string tags[] = {"plain", "with blanks  in it", "quotes \" and ' and `touch " + marker + "`",
                              "$(touch " + marker + "); touch " + marker, ""};
  // The program writes the tag it finds in its environment to a file, without a newline of its
  // own, so blanks and quotes can be compared exactly. It then prints a frequency, which shows
  // that the call as a whole succeeded.
  cluster->set_string(CV_VarCvClusterEnergyFrequencyProgram,
                      string(("printf %s \"$CVENERGYTAGINFO\" > " + seen + "; echo 1600000").c_str()));
  for (const std::string& tag : tags) {
    SCOPED_TRACE(tag);
    // Removes the tag of the row before, so that a program that did not run cannot be taken for
    // one that saw the right tag.
    unlink(seen.c_str());
    StartdStep s;
    s.getStepVars().energy_policy_tag = tag.c_str();
    s.energy.set_freq_by_ext_progam();
    EXPECT_EQ(read_file(seen), tag);
    EXPECT_EQ(setspeed(), "1600000");
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "nothing of the tag ran";
  }
}

// Three things decide. On a first run the program is not asked, even if there is one. On a later
// run the program's frequency wins over the step's own. Where neither gives a frequency above
// zero, the nominal one is set, and if the node does not know that either, nothing is written.
TEST_F(EnergyNode, TheStepsStartSetsItsFrequencyDirectlyOrThroughTheProgram) {
  struct Case {
    const char* name;
    int flags;
    const char* program;
    const char* set;
    // Rows that leave out the last two members get a step with its own frequency on a node that
    // knows its nominal one. A frequency of 0 means none was set, and -1 that it was chosen
    // outside the step.
    int freq = 1600000;
    bool nominal_known = true;
  } cases[] = {
      {"a first run: the step's own frequency", Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN,
       "echo 1800000", "1600000"},
      {"no program: the step's own frequency", Step::FLAG_ENERGY_ON, "", "1600000"},
      {"a later run with a program: the program's", Step::FLAG_ENERGY_ON, "echo 1800000", "1800000"},
      {"none set: the nominal frequency", Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN, "",
       "2400000", 0},
      {"chosen outside with no program: the nominal frequency", Step::FLAG_ENERGY_ON, "", "2400000", -1},
      {"none set on a first run with a program: the nominal frequency",
       Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN, "echo 1800000", "2400000", 0},
      {"chosen outside with a program: the program's", Step::FLAG_ENERGY_ON, "echo 1800000", "1800000", -1},
      {"none set on a node that knows no nominal frequency: it keeps its own", Step::FLAG_ENERGY_ON, "", "",
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_setspeed();
    // The file is written again or removed for each row, because the fixture tree lives through
    // the whole loop.
    for (int cpu = 0; cpu < 4; ++cpu) {
      if (c.nominal_known)
        write_file(cpu_dir(cpu) + "/base_frequency", "2400000\n");
      else
        unlink((cpu_dir(cpu) + "/base_frequency").c_str());
    }
    cluster->set_string(CV_VarCvClusterEnergyFrequencyProgram, string(c.program));
    StartdStep s;
    measured(s, c.flags, c.freq);
    StepLockGuard hold(s, "test");
    CaptureLog log(D_ALWAYS);
    // The frequency is set before the start reading is taken, so the energy counted from that
    // reading belongs to the new setting.
    s.energy.energySetFrequency();
    s.energy.energyStart("%s: current energy = %ld\n");
    EXPECT_EQ(setspeed(), c.set);
    EXPECT_EQ(log.text().find("Can't set the node frequency"), std::string::npos) << log.text();
    EXPECT_TRUE(s.energy.energy_started);
    // The 1000 is the reading SetUp put into the package's file.
    EXPECT_EQ(s.energy.eru1.energy1_input, 1000u);
    EXPECT_GT(s.energy.start_time, 0);
  }
  // A step is measured when energy is on and the node is its own. Each of these two steps lacks
  // one of the conditions; the flag for a first run does not replace the one that turns energy on.
  StartdStep shared;
  measured(shared, Step::FLAG_ENERGY_ON, 1600000);
  shared.sharingType(Step::SHARED);
  EXPECT_FALSE(shared.energy.energyMeasured()) << "a shared node is not measured";
  StartdStep off;
  measured(off, Step::FLAG_ENERGY_FIRSTTIMERUN, 1600000);
  EXPECT_FALSE(off.energy.energyMeasured()) << "energy off";
}

// The energy used is the end reading minus the start reading, as in 51000 - 1000 = 50000. The
// figures from the counters need a first run and a complete counter file. One missing counter
// drops the figures but not the energy, and the nominal frequency comes back at the end unless
// ENERGY_KEEP_FREQ is set.
TEST_F(EnergyNode, TheStepsEndReportsTheEnergyUsedAndOnAFirstRunTheFigures) {
  std::string file = dir.file("host-1-0.txt");
  const std::string all_counters =
      "INSTR_RETIRED_ANY STAT | FIXC0 | 1e9 |\nCPU_CLK_UNHALTED_CORE STAT | FIXC1 | 2e9 |\n"
      "UNC_QMC_NORMAL_READS_ANY STAT | UPMC0 | 1.5625e8 |\nUNC_QMC_WRITES_FULL_ANY STAT | UPMC1 | 0 |\n";
  struct Case {
    const char* name;
    int flags;
    // One row starts at 4294967296000, a thousand times 2 to the 32nd, and ends 100000 higher; it
    // would fail if a reading were cut to 32 bits.
    uint64_t start, end;
    std::string counters;  // empty: no counter file
    bool keep;
    double power;
    bool figures;
    const char* set;
  } cases[] = {
      {"a first run", Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN, 1000, 51000, all_counters, false,
       50000, true, "2400000"},
      {"a later run: no figures", Step::FLAG_ENERGY_ON, 1000, 3000, all_counters, false, 2000, false,
       "2400000"},
      {"counters beyond 32 bits", Step::FLAG_ENERGY_ON, 4294967296000ULL, 4294967396000ULL, "", false, 100000,
       false, "2400000"},
      {"a first run with a counter missing", Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN, 1000,
       2000, all_counters.substr(0, all_counters.find("UNC_QMC_WRITES")), false, 1000, false, "2400000"},
      {"ENERGY_KEEP_FREQ set", Step::FLAG_ENERGY_ON, 1000, 2000, "", true, 1000, false, "1600000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keep)
      setenv("ENERGY_KEEP_FREQ", "1", 1);
    else
      unsetenv("ENERGY_KEEP_FREQ");
    unlink(file.c_str());
    if (!c.counters.empty()) write_file(file, c.counters);
    // The step's frequency is written directly, as if it had been set at the start, so that the
    // return to 2400000 at the end can be seen.
    write_file(cpu_dir(0) + "/scaling_setspeed", "1600000");
    for (int cpu = 1; cpu < 4; ++cpu) write_file(cpu_dir(cpu) + "/scaling_setspeed", "1600000");
    StartdStep s;
    Status st;
    // The step only borrows this local status. The status is declared after the step and so is
    // destroyed first, which is why the pointer is cleared once the end has been measured.
    s._status = &st;
    measured(s, c.flags, 1600000);
    s.energy.hwcounter_file = string(file.c_str());
    StepLockGuard hold(s, "test");
    energy(c.start);
    s.energy.energyStart("%s: current energy = %ld\n");
    // The step ran ten seconds.
    s.energy.start_time -= 10;
    // The end reading may be put in place only after energyStart has taken the first one, since
    // both come from the same file.
    energy(c.end);
    s.energy.energyAtEnd();
    s._status = nullptr;
    EXPECT_EQ(s.energy.energy_used, static_cast<uint64_t>(c.power));
    EXPECT_DOUBLE_EQ(st._power, c.power);
    EXPECT_GE(s.energy.elapse_time, 10);
    if (c.figures) {
      EXPECT_DOUBLE_EQ(st._cpi, 2.0);
      // The clock runs on during the test. At 11 seconds instead of 10 the figure is about 0.91,
      // still within the 0.1 allowed.
      EXPECT_NEAR(st._gbs, 1.0, 0.1) << "1.5625e8 lines in ten seconds and a little";
      EXPECT_GT(st._gips, 0);
      EXPECT_NE(access(file.c_str(), F_OK), 0) << "the counter file is removed";
    } else {
      EXPECT_EQ(st._cpi, 0);
      EXPECT_EQ(st._gbs, 0);
      EXPECT_EQ(st._gips, 0);
    }
    EXPECT_EQ(setspeed(), c.set);
  }
}

// Resuming sets the frequency by the same rule as a start: the step's own on a first run, the
// program's on a later one. A step on a shared node is resumed as well, but its frequency and its
// reading are left alone.
TEST_F(EnergyNode, AResumedStepGetsItsFrequencyBackAndAFreshStartReading) {
  struct Case {
    const char* name;
    int flags;
    Step::sharing_type sharing;
    const char* set;  // "": nothing set
  } cases[] = {
      {"a first run", Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN, Step::NOT_SHARED, "1600000"},
      {"a later run: the program's frequency", Step::FLAG_ENERGY_ON, Step::NOT_SHARED, "1800000"},
      {"a shared node", Step::FLAG_ENERGY_ON, Step::SHARED, ""},
  };
  cluster->set_string(CV_VarCvClusterEnergyFrequencyProgram, string("echo 1800000"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_setspeed();
    // Differs from the 1000 of SetUp, so the start reading checked below must have been taken
    // during the resume.
    energy(7000);
    StartdStep s;
    Status st;
    st.state(Status::STATE_PREEMPTED);
    s._status = &st;
    measured(s, c.flags, 1600000);
    s.sharingType(c.sharing);
    {
      StepLockGuard hold(s, "test");
      EXPECT_EQ(s.unpreempt(), 0);
    }
    s._status = nullptr;
    EXPECT_EQ(setspeed(), c.set);
    // An empty frequency column also means that the step is not measured, so its start reading
    // must keep its initial 0.
    bool measured_here = *c.set != '\0';
    EXPECT_EQ(s.energy.energy_started, measured_here);
    EXPECT_EQ(s.energy.eru1.energy1_input, measured_here ? 7000u : 0u);
  }
}

TEST_F(EnergyNode, NoStartReadingNoEnergyFigure) {
  // A step rebuilt after a restart of the daemon has no reading of its start.
  StartdStep s;
  Status st;
  s._status = &st;
  measured(s, Step::FLAG_ENERGY_ON, 1600000);
  StepLockGuard hold(s, "test");
  // The end is measured with no energyStart before it. Taking the absent start as 0 would report
  // 5000; no energy and no elapsed time must be reported instead.
  energy(5000);
  s.energy.energyAtEnd();
  s._status = nullptr;
  EXPECT_EQ(st._power, 0);
  EXPECT_EQ(s.energy.elapse_time, 0);
}

// The node's packages at the step's start and at its end: each counter
// wraps at its own range, so the energy used is summed package by package.
TEST_F(EnergyNode, TheEnergyUsedIsSummedPerPackageAcrossAWrap) {
  struct Package {
    const char* name;
    long long start, end;  // -1: missing from that reading
    // A counter that ends below its start has wrapped, and its use is range - start + end. For the
    // first row that is 262143328850 - 262143000000 + 500 = 329350. In the second row 2000 from
    // one package and 1000 - 900 + 100 = 200 from the other make 2200.
    long long range;       // 0: no max_energy_range_uj file
  };
  struct Case {
    const char* name;
    std::vector<Package> packages;
    uint64_t power;
    // A package is left out when its use cannot be known: a wrap without a range, a start above
    // the range, or a reading missing at either end. The others still count, so the sum is 2000
    // and not 0 in the rows with two packages.
    const char* left_out;  // the package the log names, or nullptr
  } cases[] = {
      {"one package that wraps", {{"intel-rapl:0", 262143000000LL, 500, 262143328850LL}}, 329350, nullptr},
      {"two packages, one of them wraps",
       {{"intel-rapl:0", 1000, 3000, 262143328850LL}, {"intel-rapl:1", 900, 100, 1000}},
       2200,
       nullptr},
      {"a wrap with no range file", {{"intel-rapl:0", 5000, 100, 0}}, 0, "intel-rapl:0"},
      {"two packages, the one that wraps without a range",
       {{"intel-rapl:0", 1000, 3000, 0}, {"intel-rapl:1", 900, 100, 0}},
       2000,
       "intel-rapl:1"},
      {"a start reading beyond the range",
       {{"intel-rapl:0", 1000, 3000, 0}, {"intel-rapl:1", 1500, 100, 1000}},
       2000,
       "intel-rapl:1"},
      {"a package gone from the end reading",
       {{"intel-rapl:0", 1000, 3000, 0}, {"intel-rapl:1", 900, -1, 1000}},
       2000,
       "intel-rapl:1"},
      {"a package new in the end reading",
       {{"intel-rapl:0", 1000, 3000, 0}, {"intel-rapl:1", -1, 100, 1000}},
       2000,
       "intel-rapl:1"},
  };
  std::string powercap = dir.path() + "/sys/class/powercap/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this case's packages.
    for (const char* n : {"intel-rapl:0", "intel-rapl:1"}) {
      // The files have to go first, because rmdir removes only an empty directory.
      unlink((powercap + n + "/energy_uj").c_str());
      unlink((powercap + n + "/max_energy_range_uj").c_str());
      rmdir((powercap + n).c_str());
    }
    // Writes the packages as they stand at the start or at the end of the step. For a value of -1
    // the energy file is removed and the rest is skipped, so a package can vanish between the
    // readings or turn up at the second one.
    auto reading = [&](bool at_end) {
      for (const Package& p : c.packages) {
        std::string d = powercap + p.name;
        long long v = at_end ? p.end : p.start;
        if (v < 0) {
          unlink((d + "/energy_uj").c_str());
          continue;
        }
        make_dirs(d);
        write_file(d + "/energy_uj", std::to_string(v) + "\n");
        if (p.range > 0) write_file(d + "/max_energy_range_uj", std::to_string(p.range) + "\n");
      }
    };
    StartdStep s;
    Status st;
    s._status = &st;
    measured(s, Step::FLAG_ENERGY_ON, 1600000);
    StepLockGuard hold(s, "test");
    CaptureLog log(D_ALWAYS);
    reading(false);
    s.energy.energyStart("%s: current energy = %ld\n");
    ASSERT_TRUE(s.energy.energy_started);
    s.energy.start_time -= 10;
    reading(true);
    s.energy.energyAtEnd();
    s._status = nullptr;
    EXPECT_EQ(s.energy.energy_used, c.power);
    EXPECT_DOUBLE_EQ(st._power, static_cast<double>(c.power));
    std::string text = log.text();
    // A package that is left out must be named in the log, and a row without one must not log such
    // a line at all.
    if (c.left_out)
      EXPECT_NE(text.find(std::string("the energy counter ") + c.left_out + " measures nothing"),
                std::string::npos)
          << text;
    else
      EXPECT_EQ(text.find("measures nothing"), std::string::npos) << text;
  }
}

// A measured step whose starter is reaped before its final status came
// (killed, or its recovery failed): its frequency is not left on the node.
TEST_F(EnergyNode, AStepReapedWithoutItsFinalStatusGetsTheNominalFrequencyBack) {
  const char* kStepId = "schedd.example.9.0";
  // The nominal frequency comes back when the step is measured, its end has not been handled yet
  // and ENERGY_KEEP_FREQ is unset. Each of the other rows breaks one of these conditions and keeps
  // the 1600000.
  struct Case {
    const char* name;
    Step::sharing_type sharing;
    bool ended;  // energyAtEnd has run
    bool keep;   // ENERGY_KEEP_FREQ
    const char* set;
  } cases[] = {
      {"a measured step", Step::NOT_SHARED, false, false, "2400000"},
      {"ENERGY_KEEP_FREQ set", Step::NOT_SHARED, false, true, "1600000"},
      {"its end measured already", Step::NOT_SHARED, true, false, "1600000"},
      {"a shared node: not measured here", Step::SHARED, false, false, "1600000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keep)
      setenv("ENERGY_KEEP_FREQ", "1", 1);
    else
      unsetenv("ENERGY_KEEP_FREQ");
    Startd d(1);
    startd_unit::TableStep step(d, Status::STATE_RUNNING, kStepId);
    std::string path = dir.file(std::string("job_status.") + kStepId);
    unlink(path.c_str());
    // Creates an empty status file, so the reaper finds no final status of the step in it.
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    delete step->status_file;
    // The step and its status both hold a pointer to the status file. After the old one is
    // deleted, both must be given the new one, or the status would keep a dangling pointer.
    step->status_file = new StatusFile(StatusFile::by_path, string(path.c_str()));
    step->_status->statusFile(step->status_file);
    measured(*step.get(), Step::FLAG_ENERGY_ON, 1600000);
    step->sharingType(c.sharing);
    {
      StepLockGuard hold(*step.get(), "test");
      clear_setspeed();
      // Puts the step's frequency on the four CPUs directly; energyStart then marks the step as
      // started, without which there would be no measurement to end.
      CvEnergyUtil::set_all_cpu_freqs(1600000);
      step->energy.energyStart("%s: current energy = %ld\n");
      step->energy.energy_ended = c.ended;
      // A recovery starter that ended: the reaper ends the step at once.
      step->Flags |= 0x4000;
    }
    // Called after the block above has released the step lock.
    step->reaper(SIGKILL);
    EXPECT_EQ(setspeed(), c.set);
    EXPECT_EQ(step->_status->_power, 0) << "nothing was measured";
  }
}

// Leading blanks and text after the number are accepted. Zero, a negative number, a word, an empty
// line and a number too large for an int all come back as 0, which therefore means "no frequency"
// to a caller.
TEST(EnergyFrequencyProgramTest, FrequencyOfAFirstLine) {
  struct Case {
    const char* line;
    int freq;
  } cases[] = {{"1600000", 1600000}, {" 2400000 kHz", 2400000}, {"0", 0}, {"", 0}, {"-5", 0},
               {"fast", 0},          {"99999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(EnergyFrequencyProgram::frequency(string(c.line)), c.freq) << c.line;
}

TEST(EnergyFrequencyProgramTest, TheFirstLineIsCutAndTheRestOfTheOutputRead) {
  // More output than a pipe holds: the program is not left blocked.
  string line;
  // The 300000 bytes after the first line exceed the usual 64 KB of a Linux pipe. If run stopped
  // reading after the line, the program would block on its output and could not end with status 0.
  EXPECT_EQ(EnergyFrequencyProgram::run(string("echo 1600000; head -c 300000 /dev/zero"), string(), line), 0);
  EXPECT_STREQ(line.c_str(), "1600000");
  // 5000 digits without a newline make one line longer than the limit. It is cut to kMaxLine
  // characters and the call still succeeds.
  EXPECT_EQ(EnergyFrequencyProgram::run(string("head -c 5000 /dev/zero | tr '\\0' 7"), string(), line), 0);
  EXPECT_EQ(strlen(line.c_str()), EnergyFrequencyProgram::kMaxLine);
  EXPECT_EQ(EnergyFrequencyProgram::run(string(), string(), line), -1) << "no program";
}

}  // namespace
