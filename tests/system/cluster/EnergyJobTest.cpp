// An energy-aware job from its job command file to its stored tag, on a
// one-machine cluster whose configuration database (each driver of the
// test set-up) holds the cluster and its energy coefficients. The node's
// cpufreq and powercap files are a fixture tree (CV_ENERGY_SYS_ROOT) and the
// hardware counters come from the counter stand-in. The owner's first job
// with a new tag runs at the nominal frequency and leaves one row per
// frequency of the tag; a second job of the owner asking for a saving with
// that tag runs at the frequency the tag gives; another user's job naming
// an unknown tag of the owner's is refused and not queued.
//
// The coefficients make the choice independent of how long the first job
// ran. Every coefficient but the constant power term (c) and the time term
// (d = 1) is 0, so a frequency f is predicted to draw c watts for
// t0 * nominal / f seconds, and its saving is 1 - t0 * (nominal / f) * c / E
// with E the joules the first run used (its program adds 50 J to the energy
// counter). 2.0 GHz draws 1000 W (it costs far more than it saves), 1.6 GHz
// draws 0.01 W (a saving just below 1), 1.2 GHz draws nothing (a saving of
// exactly 1). A 10 % request takes the entry with the smallest saving of at
// least 10 % among the tag's entries sorted by saving: 1.6 GHz. The node
// lists 1.2 GHz before 1.6 GHz, so a tag read in its stored order would
// choose 1.2 GHz instead.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TxObject.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "tests/system/cluster/ClusterFixture.h"

namespace {

constexpr int kCluster = 11;
constexpr int kNominal = 2400000;
const char* const kCpuDir = "/sys/devices/system/cpu/cpu";

const char* other_name() {
  static const std::string n = "cvrco" + std::to_string(getpid());
  return n.c_str();
}

class EnergyJob : public OneMachineCluster, public ::testing::WithParamInterface<const char*> {
 protected:
  static void SetUpTestSuite() {
    OneMachineCluster::SetUpTestSuite();
    if (geteuid() == 0) other_ok = make_test_account(other_name());
  }
  static void TearDownTestSuite() {
    if (geteuid() == 0) remove_test_account(other_name());
    OneMachineCluster::TearDownTestSuite();
  }

  std::string masterConfig() const override { return "CorvaDB = " + std::string(GetParam()) + "\n"; }
  std::string debugConfig() const override {
    return OneMachineCluster::debugConfig() + "SCHEDD_DEBUG = D_FULLDEBUG D_TRANSACTION\n";
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a cluster switches users: needs root";
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    ASSERT_TRUE(other_ok);
    fillDatabase();
    if (HasFatalFailure()) return;
    makeNode();
    setenv("CV_ENERGY_SYS_ROOT", root().c_str(), 1);
    setenv("CV_HWCOUNTER_PROGRAM", CVR_CVHWCTR_BIN, 1);
    // Two cycles an instruction, some memory traffic.
    setenv("CV_HWCTR_INSTR_RETIRED_ANY", "1.0e9", 1);
    setenv("CV_HWCTR_CPU_CLK_UNHALTED_CORE", "2.0e9", 1);
    setenv("CV_HWCTR_UNC_QMC_NORMAL_READS_ANY", "1.5625e8", 1);
    setenv("CV_HWCTR_UNC_QMC_WRITES_FULL_ANY", "0", 1);
    // The counter file comes once the starter has ended: generous on a
    // busy machine.
    setenv("ENERGY_CHECK_NUMS", "120", 1);
    OneMachineCluster::SetUp();
  }
  void TearDown() override {
    write_file(release(), "");
    OneMachineCluster::TearDown();
    for (const char* v : {"CV_ENERGY_SYS_ROOT", "CV_HWCOUNTER_PROGRAM", "CV_HWCTR_INSTR_RETIRED_ANY",
                          "CV_HWCTR_CPU_CLK_UNHALTED_CORE", "CV_HWCTR_UNC_QMC_NORMAL_READS_ANY",
                          "CV_HWCTR_UNC_QMC_WRITES_FULL_ANY", "ENERGY_CHECK_NUMS"})
      unsetenv(v);
  }

  // The cluster's row, its coefficients and an empty tag table.
  void fillDatabase() {
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster cluster;
    ASSERT_EQ(tx.createTable(cluster), 0);
    cluster.set_clusterID(kCluster);
    cluster.set_cluster_name("default");
    ASSERT_EQ(tx.insert(cluster, false), 0);
    TCVR_EnergyCoEfficients e;
    ASSERT_EQ(tx.createTable(e), 0);
    e._columns = 0xff;
    struct Row {
      int freq;
      double watts;  // the constant term c
    } rows[] = {{2000000, 1000.0}, {1600000, 0.01}, {1200000, 0.0}};
    for (const Row& r : rows) {
      e.set_clusterID(kCluster);
      e.set_frequency(r.freq);
      const double abcdef[] = {0, 0, r.watts, 1, 0, 0};
      for (int i = 0; i < 6; ++i) e.set_coeff(i, abcdef[i]);
      ASSERT_EQ(tx.insert(e, false), 0);
    }
    TCVR_EnergyPolicyTag t;
    ASSERT_EQ(tx.createTable(t), 0);
  }
  // One CPU at a nominal 2.4 GHz and one energy package whose counter the
  // jobs (their owner) advance.
  void makeNode() {
    std::string d = root();
    mkdir(d.c_str(), 0755);
    for (const std::string& part :
         {std::string("/sys"), std::string("/sys/devices"), std::string("/sys/devices/system"),
          std::string("/sys/devices/system/cpu"), std::string(kCpuDir) + "0",
          std::string(kCpuDir) + "0/cpufreq", std::string("/sys/class"), std::string("/sys/class/powercap"),
          std::string("/sys/class/powercap/intel-rapl:0")})
      mkdir((d + part).c_str(), 0755);
    write_file(cpufreq("base_frequency"), std::to_string(kNominal) + "\n");
    write_file(cpufreq("scaling_cur_freq"), std::to_string(kNominal) + "\n");
    write_file(cpufreq("scaling_available_frequencies"), "2400000 1200000 1600000 2000000\n");
    write_file(cpufreq("scaling_setspeed"), "");
    write_file(energy_file(), "1000\n");
    chmod(energy_file().c_str(), 0666);
  }
  std::string root() { return dir.file("sysroot"); }
  std::string cpufreq(const char* file) { return root() + kCpuDir + "0/cpufreq/" + file; }
  std::string energy_file() { return root() + "/sys/class/powercap/intel-rapl:0/energy_uj"; }
  std::string release() { return dir.file("home/release"); }

  // A job of the owner's with the tag and extra keywords: it adds 50 J to
  // the energy counter, says it runs, and ends once the test lets it (two
  // seconds at least, the figures being rates over whole seconds).
  std::string jobText(const std::string& tag, const std::string& keywords) {
    return "#!/bin/sh\n#CORVA job_name = energy\n#CORVA output = energy.out\n#CORVA error = energy.err\n"
           "#CORVA node_usage = not_shared\n#CORVA energy_policy_tag = " +
           tag + "\n" + keywords + "#CORVA step\ne=$(cat " + energy_file() + ")\necho $((e + 50000000)) > " +
           energy_file() + "\ntouch running\nsleep 2\ni=0\nwhile [ ! -e " + release() +
           " ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n";
  }
  // Submits the owner's job and waits until it runs: its step id, "" when
  // it did not start.
  std::string runJob(const std::string& text) {
    unlink(release().c_str());
    unlink(dir.file("home/running").c_str());
    std::string printed;
    EXPECT_EQ(submit(text, printed), 0) << printed;
    if (printed.empty()) return "";
    std::string sid = printed.substr(0, printed.find('\n')) + ".0";
    if (!eventually([&] { return exists(dir.file("home/running")); }, 60000)) {
      ADD_FAILURE() << "the job did not start";
      return "";
    }
    return sid;
  }
  // Lets the running job end and waits until its end reached the history.
  bool endJob(int records) {
    write_file(release(), "");
    return eventually([&] { return history_records([](Job&) {}) >= records; }, 90000);
  }
  std::string setspeed() { return read_file(cpufreq("scaling_setspeed")); }
  // The frequencies of the rows of the owner's tag.
  std::multiset<int> tagRows(const char* name) {
    std::multiset<int> freqs;
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    if (rc != 0 && rc != 1) return freqs;
    TxObject tx(&conn);
    TCVR_EnergyPolicyTag row;
    row._columns = (1ULL << TCVR_EnergyPolicyTag::COLUMN_COUNT) - 1;
    DBCondition c;
    c.where("energy_tag_name", DBCondition::EQ, name)
        .where("userid", DBCondition::EQ, static_cast<int>(owner_uid));
    if (tx.query(row, &c, true) != 0) return freqs;
    while (tx.fetch(row) == 0)
      if (row.clusterID() == kCluster) freqs.insert(row.frequency());
    tx.close(row);
    return freqs;
  }
  // Submits text as the other user from a directory of its own: cvsubmit's
  // exit code.
  int submitAsOther(const std::string& text, std::string& printed) {
    const passwd* pw = getpwnam(other_name());
    if (!pw) return -1;
    std::string home = dir.file("home2");
    mkdir(home.c_str(), 0755);
    if (chown(home.c_str(), pw->pw_uid, pw->pw_gid) != 0) return -1;
    write_file(home + "/job.cmd", text);
    if (chown((home + "/job.cmd").c_str(), pw->pw_uid, pw->pw_gid) != 0) return -1;
    return run_as_user(
        pw->pw_uid, pw->pw_gid, home, CVR_CVSUBMIT_BIN, {"job.cmd"},
        {{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"CORVA_MUNGE_SOCKET", getenv("CORVA_MUNGE_SOCKET")}},
        printed);
  }

  inline static bool other_ok = false;
};

TEST_P(EnergyJob, AnOwnersTagIsMadeByItsFirstJobAndChoosesTheFrequencyOfTheNext) {
  ASSERT_TRUE(file_has(log("SCHEDD"), "The energy function is enabled", 30000))
      << "the scheduling daemon did not read the coefficients";

  // The owner's new tag: a first run at the nominal frequency.
  std::string first = runJob(jobText("fast", ""));
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(eventually([&] { return setspeed() == std::to_string(kNominal); }, 30000)) << setspeed();
  ASSERT_TRUE(endJob(1)) << "the first job did not end";
  const std::multiset<int> all = {kNominal, 2000000, 1600000, 1200000};
  std::multiset<int> rows;
  EXPECT_TRUE(eventually([&] { return (rows = tagRows("fast")).size() >= all.size(); }, 30000));
  EXPECT_EQ(rows, all) << "one row per frequency of the tag";

  // The same tag asked for a 10 % saving.
  std::string second =
      runJob(jobText(std::string(owner_name()) + ".fast", "#CORVA energy_saving_req = 10\n"));
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(eventually([&] { return setspeed() == "1600000"; }, 30000)) << setspeed();
  std::string listing;
  EXPECT_TRUE(eventually(
      [&] {
        listing.clear();
        return cvrqueue({"-l", second.substr(0, second.rfind('.'))}, listing) == 0 &&
               listing.find("CPU Frequency: 1.60 GHZ") != std::string::npos;
      },
      30000))
      << listing;
  EXPECT_NE(listing.find("Req. Energy Savings: 10%"), std::string::npos) << listing;
  ASSERT_TRUE(endJob(2)) << "the second job did not end";
  int frequency = 0;
  history_records([&](Job& j) {
    Job::cursor_t c = nullptr;
    for (Step* s = j.getFirstJobStep(c); s; s = j.getNextJobStep(c))
      if (std::string(s->id().c_str()) == second) frequency = s->_cpu_frequency;
  });
  EXPECT_EQ(frequency, 1600000) << "the step's frequency";
  EXPECT_TRUE(eventually([&] { return setspeed() == std::to_string(kNominal); }, 30000))
      << "back at the nominal frequency: " << setspeed();
  EXPECT_EQ(tagRows("fast").size(), all.size()) << "a later run stores no second tag";

  // Another user naming a tag of the owner's that does not exist.
  std::string printed;
  EXPECT_NE(submitAsOther(jobText(std::string(owner_name()) + ".nosuch", ""), printed), 0) << printed;
  EXPECT_TRUE(file_has(log("SCHEDD"), "JOB_ARRIVED: Cannot find the energy policy tag for the job.", 30000));
  std::string queue;
  cvrqueue({}, queue);
  EXPECT_EQ(queue.find(other_name()), std::string::npos) << "the refused job is queued:\n" << queue;
  EXPECT_TRUE(tagRows("nosuch").empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, EnergyJob, ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
