// The central manager's terminate order at a running scheduling daemon: a
// running step it removes goes remove-pending and its execution daemon is
// told to kill it, and ends removed when the daemon reports so; a sender
// that is not the central manager gets nothing done; a step the daemon no
// longer holds is reported removed.
#include "api/common/TerminateType.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

bool is_kill(const Delivered& d) { return d.command == KillJobCmd; }

class Terminate : public StartOrder {
 protected:
  // Step 0 of a new job, running on the first machine; answers its id.
  std::string running() {
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
    job = submit_three_steps();
    return run_first_step(job);
  }
  // JobTerminateCmd as sent from the host named; the answer, or -99 when
  // none came.
  int terminate(const std::string& sid, int type, const char* from) {
    ScheddClient c(schedd_port, from);
    if (!c.ok()) return -99;
    string id(sid.c_str());
    string user("root");
    if (!c.command(JobTerminateCmd) || !c.stream().route(id) || !c.stream().route(user) ||
        !c.stream().route(type) || !c.stream().endofrecord(1))
      return -99;
    int answer = -99;
    if (!c.readInt(answer)) return -99;
    return answer;
  }
  int removed_notices() { return cm_count(JobRemovedCmd); }
  std::string job;
};

TEST_F(Terminate, TheCentralManagerRemovesARunningStepThroughItsExecutionDaemon) {
  std::string sid = running();
  // Only the central manager may order it: nothing happens.
  EXPECT_EQ(terminate(sid, TERMINATE_BY_REMOVE, "submit.test"), -99);
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);

  EXPECT_EQ(terminate(sid, TERMINATE_BY_REMOVE, "127.0.0.1"), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_REMOVE_PENDING));
  ASSERT_TRUE(startd.waitFor(1, is_kill));
  for (const Delivered& d : startd.got()) {
    if (!is_kill(d)) continue;
    EXPECT_EQ(d.node, kMachines[0]);
    EXPECT_EQ(d.step_id, sid);
  }
  std::vector<Delivered> got = startd.got();
  EXPECT_EQ(std::count_if(got.begin(), got.end(), is_kill), 1) << "the refused order sent no kill order";
  // The machine reports the step removed: it ends removed and the central
  // manager is told.
  int before = removed_notices();
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_REMOVED, 0), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_REMOVED));
  EXPECT_TRUE(cm.waitFor(
      [&](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 8) > before; }, 15000));
}

TEST_F(Terminate, AStepNotHeldIsReportedRemoved) {
  std::string sid = running();
  int before = removed_notices();
  EXPECT_EQ(terminate(job + ".9", TERMINATE_BY_REMOVE, "127.0.0.1"), 1);
  EXPECT_TRUE(cm.waitFor(
      [&](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 8) > before; }, 15000));
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);
}

}  // namespace
