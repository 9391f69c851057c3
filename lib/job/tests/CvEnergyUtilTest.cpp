// The node's energy files as CvEnergyUtil reads and writes them, on a
// fixture tree of cpufreq and powercap files (the root pointed at it), and
// the least-squares fit of the coefficients.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "job/CvEnergyUtil.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Each test builds its own small tree of CPU and package directories under a temporary root.
// CvEnergyUtil keeps its root in static state, so SetUp points it at the tree and TearDown resets
// it for the tests that follow.
class CvEnergyUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    CvEnergyUtil::setRoot(string(dir.path().c_str()));
  }
  void TearDown() override { CvEnergyUtil::setRoot(string()); }

  std::string cpu_dir(int cpu) { return dir.path() + "/sys/devices/system/cpu/cpu" + std::to_string(cpu); }
  // A CPU with a cpufreq directory holding the named files (a file of
  // null text is not made).
  void make_cpu(int cpu, const char* base, const char* max, const char* cur, bool setspeed = true) {
    make_dirs(cpu_dir(cpu) + "/cpufreq");
    std::string d = cpu_dir(cpu) + "/cpufreq/";
    if (base) write_file(d + "base_frequency", base);
    if (max) write_file(d + "cpuinfo_max_freq", max);
    if (cur) write_file(d + "scaling_cur_freq", cur);
    // Made empty, so whatever setspeed() reads back later was written by the code under test.
    if (setspeed) write_file(d + "scaling_setspeed", "");
  }
  void make_package(const std::string& name, const char* energy) {
    std::string d = dir.path() + "/sys/class/powercap/" + name;
    make_dirs(d);
    // A null text leaves a package directory without its counter file.
    if (energy) write_file(d + "/energy_uj", energy);
  }
  std::string setspeed(int cpu) { return read_file(cpu_dir(cpu) + "/cpufreq/scaling_setspeed"); }
  static void make_dirs(const std::string& path) {
    // Makes each parent in turn: for "/a/b" it tries "/", then "/a", and the call after the loop
    // makes "/a/b". Results are ignored, as directories that already exist are expected.
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }

  TempDir dir{"cvenergy"};
};

// CPUs 0 to 3 each have a different mix of files. CPU 3 has a base frequency followed by a word
// and no maximum to fall back on, so its nominal answer is -1. CPU 2 shows that 0 counts as no
// frequency and that an empty current file is no number.
TEST_F(CvEnergyUtilTest, FrequencyReadersTakeTheFilesNumberOrAnswerMinusOne) {
  make_cpu(0, "2400000\n", "3100000\n", "1600000\n");
  make_cpu(1, nullptr, "3100000\n", "not a number\n");
  make_cpu(2, "0\n", "2800000\n", "");
  make_cpu(3, "2400000 kHz\n", nullptr, nullptr);
  struct Case {
    const char* name;
    int cpu;
    int nominal;
    int current;
  } cases[] = {
      {"base frequency first", 0, 2400000, 1600000},
      {"no base frequency: the maximum", 1, 3100000, -1},
      {"a base frequency of 0: the maximum", 2, 2800000, -1},
      {"text after the number is no number", 3, -1, -1},
      {"a CPU the node does not have", 7, -1, -1},
      {"a negative CPU", -1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CvEnergyUtil::get_nominal_freq(c.cpu), c.nominal) << c.name;
    EXPECT_EQ(CvEnergyUtil::get_cur_freq(c.cpu), c.current) << c.name;
  }
}

TEST_F(CvEnergyUtilTest, AvailableFrequenciesAreCPU0sList) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    int answer;
    std::vector<int> freqs;
  } cases[] = {
      {"three frequencies", "2400000 2000000 1600000 \n", 3, {2400000, 2000000, 1600000}},
      {"the list ends at a word", "2400000 fast 1600000\n", 1, {2400000}},
      {"an empty file", "", -1, {}},
      {"no file", nullptr, -1, {}},
  };
  make_cpu(0, "2400000\n", nullptr, nullptr);
  std::string file = cpu_dir(0) + "/cpufreq/scaling_available_frequencies";
  for (const Case& c : cases) {
    // The cases share one path, so the file of the case before is removed; the last case needs it
    // absent.
    unlink(file.c_str());
    if (c.text) write_file(file, c.text);
    // Starts with old entries to prove the list is replaced, and emptied even when the answer is
    // -1.
    std::vector<int> got{1, 2};
    EXPECT_EQ(CvEnergyUtil::get_available_freqs(got), c.answer) << c.name;
    EXPECT_EQ(got, c.freqs) << c.name;
  }
}

TEST_F(CvEnergyUtilTest, SetAllCpuFreqsWritesEveryCpuWithAcpufreqDirectory) {
  make_cpu(0, "2400000\n", nullptr, nullptr);
  make_cpu(1, "2400000\n", nullptr, nullptr);
  make_dirs(cpu_dir(2));  // no cpufreq: not counted
  EXPECT_EQ(CvEnergyUtil::set_all_cpu_freqs(1600000), 0);
  EXPECT_EQ(setspeed(0), "1600000");
  EXPECT_EQ(setspeed(1), "1600000");
  // CPU 2 was passed over for the frequency but is counted here, hence 3 and not 2.
  EXPECT_EQ(CvEnergyUtil::get_node_threads(0), 3) << "every cpu<N> directory is a thread";

  // Nothing is written for a frequency that is none.
  for (int bad : {0, -5}) {
    EXPECT_EQ(CvEnergyUtil::set_all_cpu_freqs(bad), -1) << bad;
    // The value of the earlier good call must still be there.
    EXPECT_EQ(setspeed(0), "1600000") << bad;
  }
  // A CPU that cannot take it fails the call; the others still take it.
  unlink((cpu_dir(1) + "/cpufreq/scaling_setspeed").c_str());
  // CPU 1 lost its setspeed file, so the call answers -1, while CPU 0 below still moves from
  // 1600000 to 2400000.
  EXPECT_EQ(CvEnergyUtil::set_all_cpu_freqs(2400000), -1);
  EXPECT_EQ(setspeed(0), "2400000");
}

// A CPU directory alone is not enough: with no CPU to set, the answer is failure rather than an
// empty success.
TEST_F(CvEnergyUtilTest, SetAllCpuFreqsFailsWithoutAnyCpufreq) {
  make_dirs(cpu_dir(0));
  EXPECT_EQ(CvEnergyUtil::set_all_cpu_freqs(1600000), -1);
}

// The first case adds 1000 and 234 to 1234; the 900 of "intel-rapl:0:0" lies within package 0 and
// would be counted twice. The value 262143328850 is above 4294967295, so a sum kept in 32 bits
// would fail.
TEST_F(CvEnergyUtilTest, EnergyIsTheSumOfThePackagesCounters) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, const char*>> packages;
    int answer;
    uint64_t energy;
  } cases[] = {
      {"two packages, their sub-domains not counted again",
       {{"intel-rapl:0", "1000\n"}, {"intel-rapl:1", "234\n"}, {"intel-rapl:0:0", "900\n"}},
       0,
       1234},
      {"a counter beyond 32 bits", {{"intel-rapl:0", "262143328850\n"}}, 0, 262143328850ULL},
      {"a package without a number is left out", {{"intel-rapl:0", "50\n"}, {"intel-rapl:1", "x\n"}}, 0, 50},
      {"no package", {}, -1, 0},
      {"only sub-domains", {{"intel-rapl:0:1", "77\n"}}, -1, 0},
  };
  for (const Case& c : cases) {
    // A tree of its own for each case, or packages of an earlier case would add to the sum.
    TempDir root{"cvenergyp"};
    CvEnergyUtil::setRoot(string(root.path().c_str()));
    for (const auto& p : c.packages) {
      std::string d = root.path() + "/sys/class/powercap/" + p.first;
      make_dirs(d);
      write_file(d + "/energy_uj", p.second);
    }
    enrusage u;
    // A leftover value, so the cases that answer -1 also prove the field is set to 0.
    u.energy1_input = 99;
    EXPECT_EQ(CvEnergyUtil::getearusage(u), c.answer) << c.name;
    EXPECT_EQ(u.energy1_input, c.energy) << c.name;
  }
}

TEST(CvEnergyUtilFit, CoefficientsOfAnExactPlaneAndRefusedSeries) {
  // y = 2·x1 + 3·x2 + 1
  std::vector<double> x1{1, 2, 3, 4, 5}, x2{2, 1, 4, 3, 7}, y;
  // The first point gives 2·1 + 3·2 + 1 = 9, the second 2·2 + 3·1 + 1 = 8. The points lie exactly
  // on the plane, so the fit must return its numbers up to rounding.
  for (size_t i = 0; i < x1.size(); ++i) y.push_back(2 * x1[i] + 3 * x2[i] + 1);
  std::vector<double> got{42};
  ASSERT_EQ(CvEnergyUtil::cal_coefficients(y, x1, x2, got), 0);
  ASSERT_EQ(got.size(), 4u) << "appended after what was there";
  // The order appended is the factor of x1, the factor of x2, then the constant.
  EXPECT_NEAR(got[1], 2, 1e-9);
  EXPECT_NEAR(got[2], 3, 1e-9);
  EXPECT_NEAR(got[3], 1, 1e-9);

  // Three unknowns need at least three points. When x2 is twice x1, many pairs of factors fit
  // equally well, so no answer is given.
  struct Case {
    const char* name;
    std::vector<double> y, x1, x2;
  } refused[] = {
      {"fewer than three points", {1, 2}, {1, 2}, {3, 4}},
      {"series of different lengths", {1, 2, 3}, {1, 2, 3}, {1, 2}},
      {"x2 a multiple of x1: no single fit", {1, 2, 3, 4}, {1, 2, 3, 4}, {2, 4, 6, 8}},
  };
  for (const Case& c : refused) {
    std::vector<double> out{7};
    EXPECT_EQ(CvEnergyUtil::cal_coefficients(c.y, c.x1, c.x2, out), -1) << c.name;
    // A refused series must append nothing: the 7 stays alone.
    EXPECT_EQ(out, std::vector<double>{7}) << c.name;
  }
}

}  // namespace
