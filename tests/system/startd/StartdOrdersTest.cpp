// The scheduling daemon's orders about a running step, with the real
// starter running a serial step as its owner: a remove order through the
// node tree and a direct one reach the starter and the step ends removed
// with its program gone; a direct order from a user of the node is refused
// and the step runs on. A starter killed under its step has its children
// killed and a recovery starter takes the step over.
#include <glob.h>

#include <cstring>

#include "net/HierarchicalData.h"
#include "tests/system/startd/OwnedStepFixture.h"
#include "util/testing/PrivateFreezer.h"
#include "util/testing/ProcessTree.h"

namespace {
using namespace startd_test;

class StartdOrders : public OwnedStepProgram {
 protected:
  StartdOrders() : OwnedStepProgram("ordersjob", 4242) {}
  static void SetUpTestSuite() { make_owner("cvrso"); }
  void SetUp() override {
    OwnedStepProgram::SetUp();
    if (!set_up()) return;
    // The program tells its pid, then runs until it is ended.
    write_job_script("echo $$ > " + iwd() + "/job.pid\nexec sleep 600\n");
    configure_real_starter("D_FULLDEBUG D_TRANSACTION");
  }
  // A serial step of one task, run as the test account, with the given
  // accounting flags; started with the direct start order, running once
  // the scheduler hears RUNNING.
  std::string start_running_step(int number, int acct_flags = 0) {
    std::string sid = std::string(local_host_name().c_str()) + "." + std::to_string(number) + ".0";
    EXPECT_EQ(send_owned_step(sid, number, acct_flags), 1);
    EXPECT_TRUE(reported(sid, Status::STATE_RUNNING, 30000));
    EXPECT_TRUE(eventually([&] { return job_pid() > 0 && alive(job_pid()); }, 30000));
    return sid;
  }
  // Sends a job command for the step down the node tree; the number of
  // machines it could not reach.
  int send_hierarchical(int command, const std::string& sid) {
    auto* cmd = new HierJobCmd;
    cmd->stepId(string(sid.c_str()));
    cmd->command(command);
    cmd->dispatchTime(dispatch_time);
    return send_down(cmd);
  }
  // Sends KillJobCmd 53 for the step straight to the daemon as uid (on a
  // thread of that identity); the answer, or a value below -99.
  int send_direct_kill(const std::string& sid, uid_t uid) {
    return as_uid(uid, [&] {
      std::unique_ptr<CvStream> s;
      if (int failed = send_step_request(s, CV_XactSchedd, KillJobCmd, sid)) return failed;
      int answer = 0;
      return s->route(answer) ? answer : -106;
    });
  }
};

// The processes whose parent is pid, as /proc shows them now.
std::vector<pid_t> direct_children(pid_t pid) {
  std::vector<pid_t> out;
  for (pid_t p : descendants(pid))
    if (process_tree::proc_stat(p).ppid == pid) out.push_back(p);
  return out;
}

// The number that follows text in the log, or 0.
int number_after(const std::string& log_text, const std::string& text) {
  size_t at = log_text.find(text);
  return at == std::string::npos ? 0 : atoi(log_text.c_str() + at + text.size());
}

TEST_F(StartdOrders, ARemoveOrderThroughTheNodeTreeEndsTheRunningStepRemoved) {
  start();
  ASSERT_TRUE(running());
  std::string sid = start_running_step(11);
  int program = job_pid();
  ASSERT_GT(program, 0);
  EXPECT_EQ(send_hierarchical(KillJobCmd, sid), 0);
  // The orderly kill: the starter gets SIGINT and removes the step.
  EXPECT_TRUE(log_has("Called kill_job(OK)"));
  EXPECT_TRUE(log_has("Deleting active job " + sid + "."));
  EXPECT_TRUE(reported(sid, Status::STATE_REMOVED, 30000));
  EXPECT_TRUE(eventually([&] { return !alive(program); }, 30000)) << "the program still runs";
  // The step has left the node: its files are in the terminated directory
  // until the scheduler is done with the step.
  std::string ended = dir.file("execute") + "/terminated/job_status." + sid;
  EXPECT_TRUE(eventually([&] { return access(ended.c_str(), F_OK) == 0; }, 30000));
  // An order for the ended step has its final status reported again from
  // that file.
  auto removed_reports = [&] {
    int n = 0;
    for (const Report& r : schedd.reports()) n += r.step_id == sid && r.state == Status::STATE_REMOVED;
    return n;
  };
  int before = removed_reports();
  EXPECT_EQ(send_hierarchical(VacateJobCmd, sid), 0);
  EXPECT_TRUE(eventually([&] { return removed_reports() > before; }, 30000)) << "not reported again";
  // The scheduler is done with it: the files go, and the ended step's old
  // starter pid, which may be another process's by now, gets no signal:
  // the step rebuilt for the order left the node once its status was
  // reported again, so the order finds no step to vacate.
  EXPECT_EQ(send_hierarchical(RmStartdFilesTx, sid), 0);
  EXPECT_TRUE(eventually([&] { return access(ended.c_str(), F_OK) != 0; }, 30000))
      << "the ended step's file stays";
  EXPECT_EQ(read_file(log()).find("Remove Status file transaction  is received but step object is found"),
            std::string::npos);
}

TEST_F(StartdOrders, ADirectRemoveOrderIsTakenOnlyFromTheClusterDaemons) {
  start();
  ASSERT_TRUE(running());
  std::string sid = start_running_step(12);
  int program = job_pid();
  ASSERT_GT(program, 0);
  // A user of the node: answered 0, the step runs on.
  EXPECT_EQ(send_direct_kill(sid, 65534), 0);
  EXPECT_TRUE(log_has("KillJob refused: uid 65534"));
  // The refusal is decided before the answer; the step's end is checked
  // again below, after the order that does end it.
  EXPECT_EQ(read_file(log()).find("Deleting active job " + sid + "."), std::string::npos);
  EXPECT_TRUE(alive(program));
  // The scheduler (root on a machine of the cluster): the step's status
  // file is here, answered 1, and the step ends removed.
  EXPECT_EQ(send_direct_kill(sid, 0), 1);
  EXPECT_TRUE(reported(sid, Status::STATE_REMOVED, 30000));
  EXPECT_TRUE(eventually([&] { return !alive(program); }, 30000)) << "the program still runs";
  EXPECT_EQ(count_lines(read_file(log()), "Deleting active job " + sid + "."), 1)
      << "ended by the refused order";
}

TEST_F(StartdOrders, AKilledStartersChildrenAreKilledAndARecoveryStarterTakesOver) {
  // The program has two children of its own and waits for them.
  write_job_script("echo $$ > " + iwd() + "/job.pid\nsleep 600 &\nsleep 600 &\nwait\n");
  // With the usage traces, which say when a usage collection took its
  // snapshot of the processes.
  std::string cfg = read_file(dir.file("cluster.cfg"));
  const std::string debug = "STARTD_DEBUG = D_FULLDEBUG D_TRANSACTION";
  ASSERT_NE(cfg.find(debug), std::string::npos);
  cfg.replace(cfg.find(debug), debug.size(), debug + " 0x8020000000");
  write_file(dir.file("cluster.cfg"), cfg);
  start();
  ASSERT_TRUE(running());
  std::string sid = start_running_step(13, Step::ACCTING_ON | Step::ACCTING_DETAIL);
  const pid_t program = job_pid();
  ASSERT_GT(program, 0);
  const pid_t starter = process_tree::proc_stat(program).ppid;
  ASSERT_GT(starter, 1);
  ASSERT_TRUE(eventually([&] { return direct_children(program).size() == 2; }, 30000));
  const std::vector<pid_t> grandchildren = direct_children(program);
  // The children of a starter are those of the last usage collection: a
  // checkpoint start of a step with detailed accounting takes one.
  EXPECT_EQ(send_hierarchical(CkptStartingJobCmd, sid), 0);
  ASSERT_TRUE(log_has("cpu usage after scaling for " + sid + " (PID=" + std::to_string(starter) + ")"));
  const std::vector<pid_t> children = direct_children(starter);
  ASSERT_FALSE(children.empty());

  ASSERT_EQ(kill(starter, SIGKILL), 0);
  EXPECT_TRUE(log_has("Found " + std::to_string(children.size()) + " child processes of the starter " +
                      std::to_string(starter) + "\n"));
  for (pid_t c : children) EXPECT_TRUE(log_has("Sending SIGKILL to " + std::to_string(c) + "\n")) << c;
  EXPECT_TRUE(eventually([&] { return !alive(program); }, 30000)) << "the program still runs";
  // Only the starter's own children are killed here.
  for (pid_t g : grandchildren)
    EXPECT_EQ(read_file(log()).find("Sending SIGKILL to " + std::to_string(g) + "\n"), std::string::npos)
        << g;

  // A recovery starter takes the step over, ends it as vacated (it was
  // running) and exits.
  const std::string recovery =
      "JOB_RECOVERY: Step " + sid + ": Starting in recover mode. Starter process id = ";
  ASSERT_TRUE(log_has(recovery));
  const pid_t second = number_after(read_file(log()), recovery);
  ASSERT_GT(second, 1);
  EXPECT_TRUE(eventually(
      [&] {
        return starter_logs().find("The Corva_starter process terminated before the job step completed. The job "
                                   "step is vacated.") != std::string::npos;
      },
      30000))
      << starter_logs();
  EXPECT_TRUE(eventually([&] { return !alive(second); }, 30000)) << "the recovery starter stays";
  EXPECT_TRUE(reported(sid, Status::STATE_VACATED, 30000));
}

// Preempt and resume, sent straight to the daemon and down the node tree:
// the step's freezer group is frozen and thawed again, the starter gets
// both orders, and the step then ends as any other. An order for a step the
// node does not know only logs that.
TEST_F(StartdOrders, APreemptFreezesTheStepAndAResumeThawsIt) {
  struct Case {
    const char* what;
    bool direct;
  } cases[] = {{"direct orders", true}, {"orders through the node tree", false}};
  int number = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateFreezer freezer;
    if (!freezer.ok()) GTEST_SKIP() << freezer.why();
    freezer.use();
    configure_real_starter("D_FULLDEBUG D_TRANSACTION", "PROCESS_TRACKING = 1\n");
    ASSERT_TRUE(start_afresh()) << read_file(log());
    auto order = [&](int command, const std::string& sid) {
      if (!c.direct) return send_hierarchical(command, sid);
      std::unique_ptr<CvStream> s;
      return send_step_request(s, CV_XactSchedd, command, sid);
    };
    std::string unknown = std::string(local_host_name().c_str()) + ".999.0";
    EXPECT_EQ(order(JobPreemptCmd, unknown), 0);
    EXPECT_TRUE(log_has((c.direct ? "JOB_PREEMPT" : "H_PREEMPT_JOB") +
                        std::string(": Unable to locate job data for step ") + unknown + "."));
    std::string sid = start_running_step(++number);
    int program = job_pid();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(log_has("Registering job with starter pid = "));
    std::string starter = std::to_string(number_after(read_file(log()), "Registering job with starter pid = "));
    // The starter's group, below the daemon's own one.
    std::string pattern = freezer.group() + "/Corva/*/" + starter + "/" + FreezerGroup().stateName();
    auto group_state = [&] {
      glob_t g{};
      std::string state;
      if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc == 1) state = read_file(g.gl_pathv[0]);
      globfree(&g);
      return state;
    };
    ASSERT_TRUE(eventually([&] { return group_state().find("THAWED") == 0; }, 30000)) << group_state();

    EXPECT_EQ(order(JobPreemptCmd, sid), 0);
    EXPECT_TRUE(log_has("stop: Suspended Starter " + starter + " with id " + sid));
    EXPECT_TRUE(eventually([&] { return group_state().find("FROZEN") == 0; }, 30000)) << group_state();
    EXPECT_TRUE(eventually([&] { return starter_logs().find("Received PREEMPT JOB command.") != std::string::npos; },
                           30000));
    EXPECT_TRUE(alive(program));

    EXPECT_EQ(order(JobResumeCmd, sid), 0);
    EXPECT_TRUE(log_has("resume: Resumed Starter " + starter + " " + sid));
    EXPECT_TRUE(eventually([&] { return group_state().find("THAWED") == 0; }, 30000)) << group_state();
    EXPECT_TRUE(alive(program));

    // The resumed step runs on until it is removed.
    EXPECT_EQ(send_direct_kill(sid, 0), 1);
    EXPECT_TRUE(reported(sid, Status::STATE_REMOVED, 30000));
    EXPECT_TRUE(eventually([&] { return !alive(program); }, 30000)) << "the program still runs";
    kill_tree(pid);
    pid = -1;
  }
}

}  // namespace
