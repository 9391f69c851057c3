// A running step whose starter is killed on the one-machine cluster: the
// execution daemon starts a recovery starter, which ends the step as
// vacated, runs the epilog and reports the end; the job, which may not be
// restarted, leaves the queue and the owner hears of it. Process tracking
// is on: the killed starter's freezer group, with what its job left
// running, is emptied and removed. As root, on a machine with a cgroup v1
// freezer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/system/cluster/ClusterFixture.h"
#include "util/testing/PrivateFreezer.h"

namespace {

class RecoveredCluster : public OneMachineCluster {
 protected:
  void SetUp() override {
    freezer = std::make_unique<PrivateFreezer>();
    if (!freezer->ok()) GTEST_SKIP() << freezer->why();
    freezer->use();
    OneMachineCluster::SetUp();
  }
  void TearDown() override {
    OneMachineCluster::TearDown();
    freezer.reset();
  }
  std::string extraConfig() const override { return "PROCESS_TRACKING = 1\n"; }

  // The starter pid the daemon registered for the first job, or 0.
  int registered_starter() {
    std::string text = read_file(log("STARTD"));
    const std::string key = "Registering job with starter pid = ";
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + key.size());
  }

  // Whether the process pid runs as uid. A killed job process whose
  // parent went before it comes to this process (the cluster's subreaper)
  // and stays a zombie until the end of the test: that one has ended.
  static bool alive_as(int pid, uid_t uid) {
    struct stat st;
    std::string proc = "/proc/" + std::to_string(pid);
    if (pid <= 0 || stat(proc.c_str(), &st) != 0 || st.st_uid != uid) return false;
    std::string stat_line = read_file(proc + "/stat");
    size_t paren = stat_line.rfind(')');
    return paren != std::string::npos && paren + 2 < stat_line.size() && stat_line[paren + 2] != 'Z';
  }

  // The freezer group the daemon made for the starter pid.
  std::string killed_group(int pid) {
    std::string text = read_file(log("STARTD"));
    const std::string key = "the startd's pid = ";
    size_t at = text.find(key);
    int daemon = at == std::string::npos ? 0 : atoi(text.c_str() + at + key.size());
    return freezer->group() + "/Corva/" + std::to_string(daemon) + "/" + std::to_string(pid);
  }
  static bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

  std::unique_ptr<PrivateFreezer> freezer;
};

TEST_F(RecoveredCluster, AKilledStarterIsRecoveredAndTheStepEndsVacated) {
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = lost\n#CORVA output = lost.out\n#CORVA error = lost.err\n"
                   "#CORVA notification = always\n#CORVA restart = no\n#CORVA step\n"
                   "sleep 600 &\necho $! > left\nwait\n",
                   printed),
            0)
      << printed;
  std::string sid = printed.substr(0, printed.find('\n')) + ".0";
  ASSERT_TRUE(eventually([&] { return !read_file(dir.file("home/left")).empty(); }, 60000))
      << "the job did not start\n"
      << read_file(log("STARTD"));
  int left = atoi(read_file(dir.file("home/left")).c_str());
  ASSERT_TRUE(alive_as(left, owner_uid)) << "the job's own process " << left << " is not running";
  int starter = 0;
  ASSERT_TRUE(eventually([&] { return (starter = registered_starter()) > 0; })) << read_file(log("STARTD"));
  ASSERT_EQ(kill(starter, SIGKILL), 0);

  EXPECT_TRUE(file_has(log("STARTD"), "Step " + sid + ": Starting Corva_starter in recovery mode"))
      << read_file(log("STARTD"));
  EXPECT_TRUE(file_has(log("STARTD"), "JOB_RECOVERY: Step " + sid + ": Starting in recover mode. Starter process id = "));
  EXPECT_TRUE(file_has(log("STARTER"), "The Corva_starter process terminated before the job step completed. The job "
                                       "step is vacated."))
      << read_file(log("STARTER"));
  // The epilog runs in the recovery with the environment the status file
  // kept from the prolog.
  EXPECT_TRUE(file_has(dir.file("log/epilog.env"), "CORVA_PROLOG_EXIT_CODE=0", 60000))
      << read_file(dir.file("log/epilog.env"));
  // What the killed starter's job left running goes with its freezer
  // group, once, by one clean-up at a time.
  EXPECT_TRUE(eventually([&] { return !alive_as(left, owner_uid); }, 60000))
      << "the job's process " << left << " outlived its starter\n"
      << read_file(log("STARTD"));
  EXPECT_TRUE(eventually([&] { return !exists(killed_group(starter)); }, 60000)) << killed_group(starter);
  // The recovery starter ends while the killed one's group is still being
  // emptied, and its own clean-up takes up the groups of gone starters:
  // that group is emptied once, not by two clean-ups freezing and thawing
  // it at the same time.
  std::string text = read_file(log("STARTD"));
  const std::string emptying = "kill all tasks in " + killed_group(starter) + "/";
  int passes = 0;
  for (size_t at = text.find(emptying); at != std::string::npos; at = text.find(emptying, at + 1)) ++passes;
  EXPECT_EQ(passes, 1) << text;
  // The job cannot be restarted: the vacated step leaves the queue, and
  // the owner's end mail (subject: the job's name) gives the starter's
  // vacated text and the non-restartable end.
  std::string job_id = sid.substr(0, sid.rfind('.')), queue;
  EXPECT_TRUE(
      eventually([&] { return cvrqueue({}, queue) == 0 && queue.find(job_id) == std::string::npos; }, 60000))
      << queue;
  auto end_mail = [&] {
    std::string all = files_text(dir.file("mail"));
    size_t at = all.find("Non restartable completion state.");
    if (at == std::string::npos) return std::string();
    size_t from = all.rfind("Subject: ", at);
    return from == std::string::npos ? std::string() : all.substr(from, at - from);
  };
  EXPECT_TRUE(eventually([&] { return !end_mail().empty(); }, 60000)) << files_text(dir.file("mail"));
  std::string mail = end_mail();
  EXPECT_EQ(mail.rfind("Subject: lost\n", 0), 0u) << mail;
  EXPECT_NE(
      mail.find(
          "The Corva_starter process terminated before the job step completed. The job step is vacated."),
      std::string::npos)
      << mail;
}

}  // namespace
