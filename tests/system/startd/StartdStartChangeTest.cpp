// START evaluated between the machine's records: a node whose START turns
// (here on LoadAvg, read from a synthetic /proc/loadavg below
// CV_STARTD_PROC_ROOT) says so and reports at once, long before the next
// regular record, unless EVENT_DRIVEN_MACHINE_UPDATES turns that off; a
// START that cannot be evaluated forces a record at every pass.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

// The daemon reporting to a resource manager peer; one pass a second and
// a regular record only every 1000 passes, so any second record is an
// early one.
class StartdStartChange : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    if (HasFatalFailure()) return;
    rm_port = rm.start();
    ASSERT_GT(rm_port, 0);
    // The machine's kernel files, but a load average the test writes.
    std::string root = dir.file("root");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/proc").c_str(), 0755), 0);
    for (const char* top : {"dev", "sys", "var"})
      ASSERT_EQ(symlink((std::string("/") + top).c_str(), (root + "/" + top).c_str()), 0);
    DIR* d = opendir("/proc");
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name == "loadavg") continue;
      symlink(("/proc/" + name).c_str(), (root + "/proc/" + name).c_str());
    }
    closedir(d);
    loadavg = root + "/proc/loadavg";
    set_load("0.10");
    setenv("CV_STARTD_PROC_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    show_logs_on_failure();
    StartdProgram::TearDown();
    unsetenv("CV_STARTD_PROC_ROOT");
  }

  void configure_start(const std::string& start, const std::string& extra = "") {
    configure("RESOURCE_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_STREAM_PORT = " + std::to_string(rm_port) +
              "\nPOLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1000\nSTART = " + start + "\n" + extra);
  }
  // Written whole, then renamed over the old one: a pass never reads half.
  void set_load(const std::string& one_minute) {
    std::string tmp = loadavg + ".new";
    std::ofstream(tmp) << one_minute << " 0.10 0.10 1/100 4242\n";
    ASSERT_EQ(rename(tmp.c_str(), loadavg.c_str()), 0);
  }
  int passes() { return count_lines(read_file(log()), "Exiting evaluate_situation"); }

  RecordPeer rm;
  int rm_port = 0;
  std::string loadavg;
};

TEST_F(StartdStartChange, AStartThatTurnsIsLoggedAndReportedBeforeTheNextRecord) {
  configure_start("LoadAvg < 50");
  start();
  ASSERT_TRUE(rm.waitForRecords(1, 60000)) << read_file(log());
  ASSERT_TRUE(eventually([&] { return passes() >= 2; }, 30000));
  EXPECT_EQ(rm.sizes().size(), 1u) << "no early record while START holds";

  set_load("99.00");
  EXPECT_TRUE(log_has("START expression evaluation changes from TRUE to FALSE\n"));
  EXPECT_TRUE(rm.waitForRecords(2, 30000)) << "the change goes out at once";

  set_load("0.20");
  EXPECT_TRUE(log_has("START expression evaluation changes from FALSE to TRUE\n"));
  EXPECT_TRUE(rm.waitForRecords(3, 30000)) << "and back";
  std::string text = read_file(log());
  EXPECT_EQ(count_lines(text, "START expression evaluation changes"), 2) << text;
}

TEST_F(StartdStartChange, WithoutEventDrivenUpdatesTheChangeWaitsForTheRegularRecord) {
  configure_start("LoadAvg < 50", "EVENT_DRIVEN_MACHINE_UPDATES = 0\n");
  start();
  ASSERT_TRUE(rm.waitForRecords(1, 60000)) << read_file(log());
  set_load("99.00");
  // Five passes that read the new load average.
  int seen = passes();
  ASSERT_TRUE(eventually([&] { return passes() >= seen + 5; }, 60000));
  EXPECT_EQ(count_lines(read_file(log()), "START expression evaluation changes"), 0);
  EXPECT_EQ(rm.sizes().size(), 1u);
}

TEST_F(StartdStartChange, AStartThatCannotBeEvaluatedForcesARecordEachPass) {
  configure_start("NoSuchValue > 1");
  start();
  EXPECT_TRUE(log_has("Can't evaluate START expression, forcing an update\n"));
  EXPECT_TRUE(rm.waitForRecords(3, 60000)) << read_file(log());
  EXPECT_EQ(kill(pid, 0), 0) << "START is only asked, the daemon goes on";
}

}  // namespace
