// The execution daemon keeping pre-started starters ready, with the real
// starter: the configured number is spawned at start-up and announce
// themselves, a serial step starts on one of them (handed its step, no
// starter spawned for it) and ends normally, the one taken is replaced,
// and a shutdown ends the idle ones.
#include <algorithm>
#include <cstring>
#include <regex>

#include "tests/system/startd/OwnedStepFixture.h"

namespace {
using namespace startd_test;

class StartdPrestart : public OwnedStepProgram {
 protected:
  StartdPrestart() : OwnedStepProgram("prestartjob", 4343) {}
  static void SetUpTestSuite() { make_owner("cvrps"); }
  void SetUp() override {
    OwnedStepProgram::SetUp();
    if (!set_up()) return;
    // A short program that ends by itself.
    write_job_script("echo ran > " + iwd() + "/ran.txt\nsleep 1\nexit 0\n");
    configure_real_starter("D_FULLDEBUG D_TRANSACTION",
                           "[machine default]\nMAX_STARTERS = 4\nPRESTARTED_STARTERS = 2\n");
  }
  // The pids of the daemon's log lines matching re (first group).
  std::vector<int> logged_pids(const std::string& re) {
    std::vector<int> pids;
    std::string text = read_file(log());
    std::regex r(re);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator(); ++it)
      pids.push_back(std::stoi((*it)[1].str()));
    return pids;
  }
  std::vector<int> available() { return logged_pids("Prestarted Starter\\(pid = (\\d+)\\) is available\\."); }
  // The argument vector of a running process.
  static std::vector<std::string> argv_of(int pid) {
    std::vector<std::string> args;
    std::string all = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\0', at);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }
};

TEST_F(StartdPrestart, AStepStartsOnAPrestartedStarterWhichIsReplaced) {
  start();
  ASSERT_TRUE(running()) << read_file(log());
  // Both configured starters are spawned and announce themselves.
  ASSERT_TRUE(eventually([&] { return available().size() == 2; }, 60000));
  std::vector<int> ready = available();
  for (int p : ready) {
    EXPECT_TRUE(alive(p)) << p;
    // The starter program, waiting for a step it has not been named.
    std::vector<std::string> args = argv_of(p);
    ASSERT_GE(args.size(), 2u) << p;
    EXPECT_EQ(args[1], "Corva_starter");
    EXPECT_EQ(std::find(args.begin(), args.end(), "-s"), args.end()) << p;
  }

  std::string sid = std::string(local_host_name().c_str()) + ".7.0";
  ASSERT_EQ(send_owned_step(sid, 7), 1);
  EXPECT_TRUE(log_has("JOB_START: send JobStepOutboundTransaction to starter."));
  // The step's starter is the longest waiting of the two: none was spawned
  // for it.
  ASSERT_TRUE(log_has("JOB_START: Step " + sid + ": Starting. Starter process id = "));
  std::vector<int> used = logged_pids("JOB_START: Step " + sid + ": Starting\\. Starter process id = (\\d+)");
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0], ready[0]);
  EXPECT_EQ(read_file(log()).find("Can't spawn new Starter Process, Step"), std::string::npos);

  // It runs the step to its end, with the program's own exit code.
  EXPECT_TRUE(reported(sid, Status::STATE_RUNNING, 60000));
  EXPECT_TRUE(reported(sid, Status::STATE_COMPLETED, 60000));
  EXPECT_TRUE(file_has(iwd() + "/ran.txt", "ran", 30000));
  EXPECT_TRUE(eventually([&] { return !alive(used[0]); }, 30000)) << "the step's starter stays";

  // The one taken is replaced: two idle starters are ready again, the other
  // of the first two among them.
  EXPECT_TRUE(eventually([&] { return available().size() == 3; }, 60000));
  std::vector<int> now = available();
  for (size_t i = 1; i < now.size(); ++i) EXPECT_TRUE(alive(now[i])) << now[i];

  // A shutdown ends the idle starters with the daemon.
  kill(pid, SIGTERM);
  int st = 0;
  EXPECT_TRUE(wait_child(pid, &st, 90000)) << "the daemon does not end";
  pid = -1;
  for (size_t i = 1; i < now.size(); ++i)
    EXPECT_TRUE(eventually([&] { return !alive(now[i]); }, 30000)) << "idle starter " << now[i] << " stays";
}

TEST_F(StartdPrestart, AReconfigurationReachesTheIdleStartersAndADrainEndsThem) {
  start();
  ASSERT_TRUE(running()) << read_file(log());
  ASSERT_TRUE(eventually([&] { return available().size() == 2; }, 60000));
  std::vector<int> ready = available();

  // Each idle starter re-reads its own configuration; none is replaced.
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(log_has("SIGHUP occurred."));
  EXPECT_TRUE(eventually([&] { return count_lines(starter_logs(), "STARTER reconfig") >= 2; }, 60000))
      << starter_logs();
  for (int p : ready) EXPECT_TRUE(alive(p)) << p;
  EXPECT_EQ(available().size(), 2u);

  // A prolog that cannot be run any more drains the node: the idle starters
  // end and none comes back.
  write_file(dir.file("prolog.sh"), "#!/bin/sh\nexit 0\n");
  chmod(dir.file("prolog.sh").c_str(), 0644);
  configure_real_starter("D_FULLDEBUG D_TRANSACTION", "JOB_PROLOG = " + dir.file("prolog.sh") +
                                                          "\n[machine default]\nMAX_STARTERS = 4\nPRESTARTED_STARTERS = 2\n");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(log_has("draining node."));
  for (int p : ready) EXPECT_TRUE(eventually([&] { return !alive(p); }, 30000)) << "idle starter " << p << " stays";
  EXPECT_EQ(available().size(), 2u) << "a drained node starts none";
}

}  // namespace
