// An energy-aware step on a node of its own, with the real starter run
// behind the hardware-counter stand-in (cvhwctr) and the node's cpufreq and
// powercap files in a fixture tree (CV_ENERGY_SYS_ROOT): the CPUs get the
// step's frequency at its start and the nominal one at its end; the step's
// program advances the energy counter, and the daemon's figures of the
// step (the energy used and, on a first run, cycles per instruction and
// giga-instructions a second from the counter file) are those the fixture
// makes, and they reach the scheduling daemon with the step's final
// status. A later run of a cluster with an external frequency program runs
// at the program's frequency, the step's energy tag reaching it unchanged.
#include <sys/stat.h>

#include <string>

#include "job/Step.h"
#include "tests/system/startd/OwnedStepFixture.h"

namespace {
using namespace startd_test;

class StartdEnergy : public OwnedStepProgram {
 protected:
  StartdEnergy() : OwnedStepProgram("energyjob", 5151) {}
  static void SetUpTestSuite() { make_owner("cvren"); }
  void SetUp() override {
    OwnedStepProgram::SetUp();
    if (!set_up()) return;
    // Two CPUs at a nominal 2.4 GHz and one energy package.
    for (int cpu = 0; cpu < 2; ++cpu) {
      std::string d = root() + "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq";
      make_dirs(d);
      write_file(d + "/base_frequency", "2400000\n");
      write_file(d + "/scaling_cur_freq", "2400000\n");
      write_file(d + "/scaling_setspeed", "");
    }
    make_dirs(root() + "/sys/class/powercap/intel-rapl:0");
    write_file(energy_file(), "1000\n");
    // The step's program (its owner) advances the counter.
    chmod(energy_file().c_str(), 0666);
    // The program uses 50000 µJ, then runs for two seconds at least (the
    // figures are rates over whole seconds), until the test lets it end.
    write_job_script("e=$(cat " + energy_file() + ")\necho $((e + 50000)) > " + energy_file() +
                     "\nsleep 2\ni=0\nwhile [ ! -e " + release() +
                     " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    daemon_env = {{"CV_ENERGY_SYS_ROOT", root()},
                  {"CV_HWCOUNTER_PROGRAM", CVR_CVHWCTR_BIN},
                  {"CV_HWCTR_INSTR_RETIRED_ANY", "1.0e9"},
                  {"CV_HWCTR_CPU_CLK_UNHALTED_CORE", "2.0E9"},
                  {"CV_HWCTR_UNC_QMC_NORMAL_READS_ANY", "1.5625e8"},
                  // The daemon polls the counter file as many times as it
                  // does in the field (ENERGY_CHECK_NUMS unset).
                  {"CV_HWCTR_UNC_QMC_WRITES_FULL_ANY", "0"}};
    configure_real_starter("D_FULLDEBUG", "ENERGY_FREQUENCY_PROGRAM = " + std::string(CVR_CVENERGYFREQ_BIN) +
                                              " -t " + dir.file("tag.seen") + " 1800000\n");
  }
  void TearDown() override {
    write_file(release(), "");
    OwnedStepProgram::TearDown();
  }
  static void make_dirs(const std::string& path) {
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }
  std::string root() { return dir.file("sysroot"); }
  std::string energy_file() { return root() + "/sys/class/powercap/intel-rapl:0/energy_uj"; }
  std::string release() { return dir.file("release"); }
  // What both CPUs were last set to ("mixed" when they differ).
  std::string setspeed() {
    std::string first = read_file(root() + "/sys/devices/system/cpu/cpu0/cpufreq/scaling_setspeed");
    return read_file(root() + "/sys/devices/system/cpu/cpu1/cpufreq/scaling_setspeed") == first ? first
                                                                                                : "mixed";
  }
};

TEST_F(StartdEnergy, AMeasuredStepRunsAtItsFrequencyAndReportsItsFigures) {
  start();
  ASSERT_TRUE(running()) << read_file(log());
  struct Case {
    const char* name;
    int number;
    int flags;
    const char* frequency;  // what the CPUs run the step at
    bool figures;
  } cases[] = {
      {"a first run: the step's frequency, counters measured", 61,
       Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN, "1600000", true},
      {"a later run: the program's frequency", 62, Step::FLAG_ENERGY_ON, "1800000", false},
  };
  const std::string tag = "tag with  blanks, \"quotes\" and 'more'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(release().c_str());
    write_file(energy_file(), "1000\n");
    std::string sid = std::string(local_host_name().c_str()) + "." + std::to_string(c.number) + ".0";
    ASSERT_EQ(send_owned_step(sid, c.number, 0,
                              [&](Step& s) {
                                s._energy_flag = c.flags;
                                s.sharingType(Step::NOT_SHARED);
                                s._cpu_frequency = 1600000;
                                s.stepVars().energy_policy_tag = tag.c_str();
                              }),
              1);
    EXPECT_TRUE(reported(sid, Status::STATE_RUNNING, 60000)) << read_file(log());
    EXPECT_TRUE(eventually([&] { return setspeed() == c.frequency; }, 30000)) << setspeed();
    // The program has used its energy before it is let go.
    EXPECT_TRUE(eventually([&] { return read_file(energy_file()) == "51000\n"; }, 30000));
    write_file(release(), "");
    ASSERT_TRUE(reported(sid, Status::STATE_COMPLETED, 60000)) << read_file(log());
    Report done;
    for (const Report& r : schedd.reports())
      if (r.step_id == sid && r.state == Status::STATE_COMPLETED) done = r;
    EXPECT_EQ(done.power, 50000) << "the energy used reaches the scheduling daemon";
    EXPECT_TRUE(log_has(sid + ": energy used = 50000, elapse_time = ", 60000)) << read_file(log());
    EXPECT_TRUE(eventually([&] { return setspeed() == "2400000"; }, 30000))
        << "back at the nominal frequency";
    std::string counter_file = sid;
    for (char& ch : counter_file)
      if (ch == '.') ch = '-';
    counter_file = dir.file("execute") + "/" + counter_file + ".txt";
    if (c.figures) {
      // Two cycles an instruction; two threads at 2.4 GHz.
      EXPECT_TRUE(log_has("cpi = 2.000000, readBW = ")) << read_file(log());
      EXPECT_TRUE(log_has("gips = 2.400000, gbs = ")) << read_file(log());
      EXPECT_NE(access(counter_file.c_str(), F_OK), 0) << "the counter file is removed";
      EXPECT_DOUBLE_EQ(done.cpi, 2.0);
      EXPECT_DOUBLE_EQ(done.gips, 2.4);
      // 1.5625e8 lines of 64 bytes over two seconds or more.
      EXPECT_GT(done.gbs, 0);
      EXPECT_LE(done.gbs, 5.0);
    } else {
      EXPECT_EQ(read_file(dir.file("tag.seen")), tag);
      EXPECT_EQ(count_lines(read_file(log()), "gips = "), 1) << "figures on the first run only";
      EXPECT_EQ(done.cpi, 0);
      EXPECT_EQ(done.gips, 0);
      EXPECT_EQ(done.gbs, 0);
    }
  }
}

}  // namespace
