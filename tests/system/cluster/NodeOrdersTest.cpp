// The administrator's node orders on the one-machine cluster, given as the
// node's master gives them to the execution daemon: a suspend stops the
// running job's processes, a resume lets them run again and a flush
// vacates the step and ends them; the flushed node then takes no step.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fwork/AllCommands.h"
#include "job/Step.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/common/ScheddClient.h"

namespace {

class NodeOrders : public OneMachineCluster {
 protected:
  void SetUp() override {
    OneMachineCluster::SetUp();
    // The steps the job query lists name the cluster's machine.
    if (Machine* m = Machine::get_machine(local_host_name().c_str())) m->rel_ref("test");
  }
  // The states (/proc/<pid>/stat) of the owner's live processes, one
  // letter each.
  std::string owner_states() {
    std::string states;
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        struct stat st;
        if (stat(("/proc/" + std::string(e->d_name)).c_str(), &st) != 0 || st.st_uid != owner_uid) continue;
        process_tree::ProcStat ps = process_tree::proc_stat(atoi(e->d_name));
        if (ps.ok && ps.state != 'Z' && ps.state != 'X') states += ps.state;
      }
      closedir(d);
    }
    return states;
  }
  // Whether the owner's processes are all, and at least one, stopped (or
  // all running when stopped is false).
  bool job_stopped(bool stopped) {
    return eventually(
        [&] {
          std::string s = owner_states();
          return !s.empty() && (s.find_first_not_of('T') == std::string::npos) == stopped &&
                 (stopped || s.find('T') == std::string::npos);
        },
        60000);
  }
  // The order as the master sends it: the number alone, from this machine.
  bool order(int number) {
    ScheddClient master(ports["STARTD_STREAM_PORT"], local_host_name().c_str());
    return master.ok() && master.command(number) && master.stream().endofrecord(1);
  }
  int state_of(const std::string& sid) {
    int state = -1;
    with_listed_step(ports["SCHEDD_STREAM_PORT"], sid, [&](Step* s) { state = s->state(); });
    return state;
  }
};

TEST_F(NodeOrders, SuspendStopsTheJobResumeRunsItAgainAndFlushVacatesIt) {
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = ordered\n#CORVA output = ordered.out\n#CORVA error = "
                   "ordered.err\n#CORVA step\nexec sleep 600\n",
                   printed),
            0)
      << printed;
  std::string sid = printed.substr(0, printed.find('\n')) + ".0";
  ASSERT_TRUE(eventually([&] { return state_of(sid) == Step::STATE_RUNNING; }, 60000))
      << sid << " did not run";
  ASSERT_TRUE(job_stopped(false)) << owner_states();

  ASSERT_TRUE(order(SuspendCmd));
  EXPECT_TRUE(file_has(log("STARTD"), "Got SUSPEND command.", 30000));
  EXPECT_TRUE(job_stopped(true)) << owner_states();

  ASSERT_TRUE(order(ResumeCmd));
  EXPECT_TRUE(file_has(log("STARTD"), "Got RESUME command.", 30000));
  EXPECT_TRUE(job_stopped(false)) << owner_states();

  ASSERT_TRUE(order(FlushCmd));
  EXPECT_TRUE(file_has(log("STARTD"), "Got FLUSH command.", 30000));
  EXPECT_TRUE(eventually([&] { return live_processes_of(owner_uid) == 0; }, 60000)) << owner_states();
  EXPECT_TRUE(eventually([&] { return state_of(sid) != Step::STATE_RUNNING; }, 60000)) << state_of(sid);
  EXPECT_TRUE(eventually(
      [&] {
        return files_text(dir.file("log"), "starter").find("Received vacate order") != std::string::npos;
      },
      30000));
}

}  // namespace
