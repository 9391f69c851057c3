// The master starts the region manager of its machine's region only where
// the region's manager list names this machine first (the active manager),
// with the command line every daemon gets ("-f -c <communication
// directory>"), and stops it with the others. The region manager is played
// by cvr_fake_daemon (tests/system/master/MasterFixture.h).
#include <signal.h>
#include <unistd.h>

#include <string>

#include "net/LocalHost.h"
#include "tests/system/master/MasterFixture.h"

namespace {

class MasterRegionManager : public MasterProgram {
 protected:
  void SetUp() override {
    MasterProgram::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(symlink(fake_daemon().c_str(), bin("regmgr").c_str()), 0);
  }
  void TearDown() override {
    MasterProgram::TearDown();
    // A stand-in the master left behind; only one of this test's
    // communication directory is killed.
    for (int p : pids_of("Corva_region_mgr"))
      if (p > 0 && read_file("/proc/" + std::to_string(p) + "/cmdline").find(comm) != std::string::npos)
        kill(p, SIGKILL);
  }
  // This machine in region r1, whose managers are managers; no scheduling
  // or execution daemon here.
  void configureRegion(const std::string& managers) {
    std::string me = local_host_name().c_str();
    configure(
        "REGION_MGR = " + bin("regmgr") + "\nREGION_MGR_LOG = " + dir.file("regmgr.log") + "\n[machine " +
            me +
            "]\nregion = r1\nschedd_runs_here = 0\nstartd_runs_here = 0\n[region r1]\nregion_mgr_list = " +
            managers + "\n",
        false);
  }
};

}  // namespace

TEST_F(MasterRegionManager, StartsTheRegionManagerOnlyWhereTheRegionListsThisMachineFirst) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  const std::string me = local_host_name().c_str();
  struct Case {
    const char* what;
    std::string managers;
    bool runs;
  } cases[] = {
      {"this machine first", me + ", other.test", true},
      {"this machine alone", me, true},
      {"this machine second", "other.test, " + me, false},
      {"another machine only", "other.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((comm + "/Corva_region_mgr.fake").c_str());
    unlink(log().c_str());
    configureRegion(c.managers);
    start({"-f"});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(log_has(std::string("RegMgr_runs_here = ") + (c.runs ? "true" : "false")))
        << read_file(log());
    if (c.runs) {
      ASSERT_TRUE(started("Corva_region_mgr"));
      std::string f = fake("Corva_region_mgr");
      std::string line = f.substr(0, f.find('\n'));
      EXPECT_EQ(line.substr(line.find(' ', 6) + 1), "Corva_region_mgr -f -c " + comm);
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_code(), 0);
    if (c.runs)
      EXPECT_TRUE(
          eventually([&] { return fake("Corva_region_mgr").find(" 15\n") != std::string::npos; }, 30000))
          << "the region manager is stopped with the master";
    else
      EXPECT_TRUE(fake("Corva_region_mgr").empty()) << "a master that has ended starts nothing more";
    // What the master started is gone before the next case.
    for (const char* d : {"Corva_negotiator", "Corva_resource_mgr", "Corva_region_mgr"})
      for (int p : pids_of(d))
        if (p > 0 && read_file("/proc/" + std::to_string(p) + "/cmdline").find(comm) != std::string::npos)
          kill(p, SIGKILL);
    unlink((comm + "/Corva_negotiator.fake").c_str());
    unlink((comm + "/Corva_resource_mgr.fake").c_str());
  }
}
