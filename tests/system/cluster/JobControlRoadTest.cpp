// Job control on the one-machine cluster, the way a user gives the orders:
// cvjobctl run as the job's owner, its release, priority and modify going
// through the central manager to the scheduling daemon, which accepts them
// only because the central manager is the cluster's; hold and system hold
// straight to the scheduling daemon. A node that stops reporting makes the
// central manager tell the daemon, which vacates the step that ran there.
//
// A first job holds the one starter slot, so that the job the orders are
// about waits in the queue while they are given.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/common/ScheddClient.h"

namespace {

std::string first_line(const std::string& printed) {
  return printed.substr(0, printed.find('\n'));
}

int occurrences(const std::string& all, const std::string& text) {
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

class JobControlRoad : public OneMachineCluster {
 protected:
  void SetUp() override {
    OneMachineCluster::SetUp();
    // The steps the job query lists name the cluster's machine, which this
    // process must know to read them.
    if (Machine* m = Machine::get_machine(local_host_name().c_str())) m->rel_ref("test");
  }
  // Runs cvjobctl as the owner: its exit status; what it printed in printed.
  int jobctl(const std::vector<std::string>& words) {
    return run_as_user(
        owner_uid, owner_gid, dir.file("home"), CVR_CVJOBCTL_BIN, words,
        {{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"CORVA_MUNGE_SOCKET", getenv("CORVA_MUNGE_SOCKET")}},
        printed);
  }
  // Calls f with the step as the scheduling daemon's job query shows it;
  // false when the step is not listed.
  bool with_step(const std::string& sid, const std::function<void(Step*)>& f) {
    return with_listed_step(ports["SCHEDD_STREAM_PORT"], sid, f);
  }
  // Whether the step as listed comes to satisfy pred within a minute.
  bool step_becomes(const std::string& sid, const std::function<bool(Step*)>& pred) {
    return eventually(
        [&] {
          bool ok = false;
          return with_step(sid, [&](Step* s) { ok = pred(s); }) && ok;
        },
        60000);
  }
  bool state_becomes(const std::string& sid, int state) {
    return step_becomes(sid, [state](Step* s) { return s->state() == state; });
  }
  int state_of(const std::string& sid) {
    int state = -1;
    with_step(sid, [&](Step* s) { state = s->state(); });
    return state;
  }
  // The first job: one step that runs until the test lets it end (at most
  // a few minutes). Answers its step id once it runs.
  std::string hold_the_slot(bool restartable = false) {
    std::string go = dir.file("home/go");
    std::string printed_job;
    EXPECT_EQ(
        submit("#!/bin/sh\n#CORVA job_name = holder\n#CORVA output = holder.out\n#CORVA error = "
               "holder.err\n" +
                   std::string(restartable ? "#CORVA restart = yes\n#CORVA notification = always\n" : "") +
                   "#CORVA step\ni=0\nwhile [ ! -e " + go +
                   " ] && [ $i -lt 1500 ]; do sleep 0.2; i=$((i+1)); done\necho done\n",
               printed_job),
        0)
        << printed_job;
    std::string sid = first_line(printed_job) + ".0";
    EXPECT_TRUE(state_becomes(sid, Step::STATE_RUNNING)) << sid << " did not run";
    return sid;
  }
  // A job of two steps with an hour's hard wall-clock limit, waiting for
  // the slot: its job id.
  std::string two_waiting_steps() {
    std::string printed_job;
    EXPECT_EQ(submit("#!/bin/sh\n#CORVA job_name = pair\n#CORVA output = pair.out\n#CORVA error = pair.err\n"
                     "#CORVA wall_clock_limit = 01:00:00\n#CORVA step\n#CORVA step\ntrue\n",
                     printed_job),
              0)
        << printed_job;
    std::string job = first_line(printed_job);
    for (const char* k : {".0", ".1"})
      EXPECT_TRUE(state_becomes(job + k, Step::STATE_IDLE)) << job << k << " is " << state_of(job + k);
    return job;
  }
  // Lets the first job end.
  void free_the_slot() { write_file(dir.file("home/go"), ""); }

  std::string printed;
};

TEST_F(JobControlRoad, TheOwnersHoldReleasePriorityAndModifyReachTheDaemonAndASystemHoldIsRefused) {
  std::string holder = hold_the_slot();
  std::string job = two_waiting_steps();
  std::string s0 = job + ".0", s1 = job + ".1";

  // The owner's hold goes to the scheduling daemon, the release through the
  // central manager, which learnt of the hold from the daemon.
  ASSERT_EQ(jobctl({"hold", s0}), 0) << printed;
  EXPECT_EQ(printed, s0 + ": put on user hold\n");
  ASSERT_TRUE(step_becomes(s0, [](Step* s) { return s->flagIsSet(Step::FLAG_USER_HOLD) != 0; }));
  ASSERT_TRUE(file_has(log("NEGOTIATOR"), "HOLD: Step " + s0 + " is held by the schedd on", 60000));
  ASSERT_EQ(jobctl({"release", s0}), 0) << printed;
  EXPECT_EQ(printed, "1 step released\n");
  EXPECT_TRUE(file_has(log("SCHEDD"), "JOB_FLAGS: Step " + s0 + " new flags ", 60000));
  EXPECT_TRUE(step_becomes(s0,
                           [](Step* s) {
                             return s->state() == Step::STATE_IDLE &&
                                    !s->flagIsSet(Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD);
                           }))
      << s0 << " is " << state_of(s0);

  // A system hold is an administrator's: the owner's is refused and
  // changes nothing.
  EXPECT_EQ(jobctl({"hold", "-s", s1}), 1) << printed;
  EXPECT_EQ(printed,
            s1 + ": refused: only the job's owner may hold it, and only an administrator on system hold\n");
  EXPECT_TRUE(file_has(log("SCHEDD"), "can not put step " + s1 + " on system hold", 30000));
  bool untouched = with_step(s1, [](Step* s) {
    EXPECT_EQ(s->state(), Step::STATE_IDLE);
    EXPECT_FALSE(s->flagIsSet(Step::FLAG_SYSTEM_HOLD | Step::FLAG_USER_HOLD));
  });
  EXPECT_TRUE(untouched);

  // The priority of one step, ten more minutes on the hard limit of both.
  ASSERT_EQ(jobctl({"prio", "30", s1}), 0) << printed;
  EXPECT_EQ(printed, "priority set for 1 step\n");
  EXPECT_TRUE(step_becomes(s1, [](Step* s) { return s->priority() == 30; }));
  ASSERT_EQ(jobctl({"modify", "-W", "10", job}), 0) << printed;
  EXPECT_EQ(printed, "modification sent for 2 steps\n");
  for (const std::string& sid : {s0, s1}) {
    EXPECT_TRUE(step_becomes(sid, [](Step* s) { return s->getStepVars().wallClockLimit().hard() == 4200; }))
        << sid;
  }
  free_the_slot();
}

// A cluster daemon tells the central manager that no execution daemon runs
// on the node any more (the daemons-runs-here report, one of the two ways
// it learns that a node is down); it tells the scheduling daemon of the
// step that ran there, which vacates the step.
TEST_F(JobControlRoad, ANodeThatStopsReportingVacatesTheStepRunningThere) {
  std::string holder = hold_the_slot(true);
  const std::string host = local_host_name().c_str();
  ScheddClient cm(ports["CENTRAL_MANAGER_STREAM_PORT"], host.c_str());
  ASSERT_TRUE(cm.ok());
  int startd_runs = 0, schedd_runs = 1;
  ASSERT_TRUE(cm.command(SendDaemonsRunsHereCmd) && cm.stream().route(startd_runs) &&
              cm.stream().route(schedd_runs) && cm.stream().endofrecord(1));
  EXPECT_TRUE(file_has(log("NEGOTIATOR"),
                       "MACH_FAILURE: Machine " + host + " of step " + holder + " stopped reporting", 60000));
  // Vacated: the central manager hears of it, and the owner's mail names
  // the failed machine.
  EXPECT_TRUE(file_has(log("NEGOTIATOR"), "Notice 12 for step " + holder, 60000));
  EXPECT_TRUE(eventually(
      [&] {
        return files_text(dir.file("mail"))
                   .find("The following machines failed while attempting to run the job step:\n\t" + host) !=
               std::string::npos;
      },
      60000))
      << files_text(dir.file("mail"));
  // Restartable, it is placed again.
  EXPECT_TRUE(eventually(
      [&] { return occurrences(read_file(log("NEGOTIATOR")), "Step " + holder + " placed") >= 2; }, 60000));
  free_the_slot();
}

}  // namespace
