// Process tracking on the one-machine cluster: jobs that leave a process
// behind in the ways a job can (a background child, a double fork, a child
// in a session of its own, a child that ignores SIGTERM) leave nothing of
// their owner running when their step ends or is cancelled. Each job's
// processes are in the group <F>/Corva/<daemon pid>/<starter pid> of a
// private freezer subgroup F while the step runs, and the group goes with
// the starter. As root, on a machine with a cgroup v1 freezer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/system/cluster/ClusterFixture.h"
#include "util/testing/PrivateFreezer.h"

namespace {

// A job's way of leaving a `sleep 600` grandchild behind.
struct Leaver {
  const char* what;
  const char* spawn;  // shell lines; the grandchild's pid goes to "left"
};

const Leaver kLeavers[] = {
    {"background child", "sleep 600 &\necho $! > left\n"},
    {"double fork", "sh -c 'sleep 600 & echo $! > left' &\n"},
    {"setsid child", "setsid sh -c 'echo $$ > left; exec sleep 600' &\n"},
    {"child ignoring SIGTERM", "sh -c 'trap \"\" TERM; sleep 600 & echo $! > left; wait' &\n"},
};

class TrackedCluster : public OneMachineCluster {
 protected:
  void SetUp() override {
    freezer = std::make_unique<PrivateFreezer>();
    if (!freezer->ok()) GTEST_SKIP() << freezer->why();
    // The execution daemon, started by the master, reads this table.
    freezer->use();
    OneMachineCluster::SetUp();
  }
  void TearDown() override {
    OneMachineCluster::TearDown();
    // What the daemon left in the groups is killed and the groups removed.
    freezer.reset();
  }
  std::string extraConfig() const override { return "PROCESS_TRACKING = 1\n"; }

  // The execution daemon's pid as its tracking start logged it.
  std::string daemon_pid() {
    std::string text = read_file(log("STARTD"));
    const std::string key = "the startd's pid = ";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return text.substr(at, text.find(',', at) - at);
  }
  // The starter pid of the n-th registration (from 1), or "".
  std::string registered_starter(int n) {
    std::string text = read_file(log("STARTD"));
    const std::string key = "Registering job with starter pid = ";
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      at = text.find(key, at);
      if (at == std::string::npos) return "";
      at += key.size();
    }
    return text.substr(at, text.find(' ', at) - at);
  }
  int jobctl(const std::vector<std::string>& words, std::string& printed) {
    return run_as_user(
        owner_uid, owner_gid, dir.file("home"), CVR_CVJOBCTL_BIN, words,
        {{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"CORVA_MUNGE_SOCKET", getenv("CORVA_MUNGE_SOCKET")}},
        printed);
  }

  // Each leaver's job in turn: it leaves its grandchild, then its step
  // ends by itself (cancel false: the job's main program returns) or is
  // cancelled by its owner; nothing of the owner is left either way.
  void run_leavers(bool cancel) {
    int n = 0;
    for (const Leaver& l : kLeavers) {
      SCOPED_TRACE(l.what);
      ++n;
      std::string go = dir.file("home/go");
      unlink(go.c_str());
      unlink(dir.file("home/left").c_str());
      // The main program waits for the test (at most five minutes), unless
      // it is cancelled first.
      std::string printed;
      ASSERT_EQ(submit(std::string("#!/bin/sh\n#CORVA job_name = leaver\n#CORVA output = leaver.out\n"
                                   "#CORVA error = leaver.err\n#CORVA step\n") +
                           l.spawn + "i=0\nwhile [ ! -e " + go +
                           " ] && [ $i -lt 1500 ]; do sleep 0.2; i=$((i+1)); done\n",
                       printed),
                0)
          << printed;
      std::string sid = printed.substr(0, printed.find('\n')) + ".0";
      ASSERT_TRUE(eventually([&] { return !read_file(dir.file("home/left")).empty(); }, 60000))
          << "the job did not start\n"
          << read_file(log("STARTD"));
      std::string starter = registered_starter(n);
      ASSERT_FALSE(starter.empty()) << read_file(log("STARTD"));
      std::string group = freezer->group() + "/Corva/" + daemon_pid() + "/" + starter;
      int left = atoi(read_file(dir.file("home/left")).c_str());
      EXPECT_TRUE(eventually([&] {
        std::vector<int> tasks = PrivateFreezer::tasks_of(group);
        return std::find(tasks.begin(), tasks.end(), left) != tasks.end();
      })) << "the grandchild "
          << left << " is not in " << group;

      if (cancel) {
        EXPECT_EQ(jobctl({"cancel", sid}, printed), 0) << printed;
      } else {
        write_file(go, "");
      }
      EXPECT_TRUE(eventually([&] { return live_processes_of(owner_uid) == 0; }, 60000))
          << "the owner's processes live on\n"
          << read_file(log("STARTD"));
      EXPECT_TRUE(eventually([&] { return !exists(group); }, 30000)) << group << " stays";
      EXPECT_TRUE(file_has(log("STARTD"), "remove directory " + group, 30000));
    }
  }

  std::unique_ptr<PrivateFreezer> freezer;
};

TEST_F(TrackedCluster, AnEndedStepLeavesNoProcessOfItsOwner) {
  run_leavers(false);
}

TEST_F(TrackedCluster, ACancelledStepLeavesNoProcessOfItsOwner) {
  run_leavers(true);
}

}  // namespace
