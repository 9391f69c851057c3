// The central manager's notice of failed machines at a running scheduling
// daemon: two running machines of a step go down, the second carries the
// failure message, the manager is answered 1 and the step is vacated; a
// machine that is not the step's and machines with nothing left to fail
// change nothing; only the central manager may tell.
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

class MachineFailure : public StartOrder {
 protected:
  // Step 0 of a new job running on the first two machines; answers its id.
  // A restartable step goes back to the queue when it is vacated.
  std::string running_on_two(bool restartable = false) {
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
    std::string job = submit(restartable);
    std::string sid = job + ".0";
    EXPECT_EQ(start_order(job, 0, {kMachines[0], kMachines[1]}), 1);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_PENDING));
    Job::cursor_t c = nullptr;
    long dispatch = static_cast<long>(jobs[job]->getFirstJobStep(c)->dispatchTime());
    // The daemon answers a report before it applies it: each next report
    // waits for the last one's effect.
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, dispatch), 99);
    EXPECT_TRUE(eventually([&] { return machine_state(sid, kMachines[0]) == Status::STATE_READY; }, 15000));
    EXPECT_EQ(report(sid, kMachines[1], Status::STATE_READY, dispatch), 1);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_STARTING));
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 1);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
    EXPECT_EQ(report(sid, kMachines[1], Status::STATE_RUNNING, 0), 1);
    EXPECT_TRUE(eventually([&] { return machine_state(sid, kMachines[1]) == Status::STATE_RUNNING; }, 15000));
    return sid;
  }
  std::string submit(bool restartable) {
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    std::string host;
    int number = -1;
    EXPECT_TRUE(c.jobId(host, number));
    Job* j = three_step_job(host, number);
    Job::cursor_t cur = nullptr;
    if (restartable) j->getFirstJobStep(cur)->getStepVars().setFlag(STEPVARS_FLAG_RESTART);
    held.push_back(j);
    EXPECT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
    jobs[j->id().c_str()] = j;
    return j->id().c_str();
  }
  int failed(const std::string& sid, const std::vector<std::string>& machines,
             const char* from = "127.0.0.1") {
    ScheddClient c(schedd_port, from);
    if (!c.ok()) return -99;
    return c.machineFailure(sid, machines);
  }
  int machine_state(const std::string& sid, const std::string& machine) {
    int state = -1;
    with_step(sid, [&](Step* s) {
      if (Status* st = s->machineStatus(machine.c_str())) state = st->state();
    });
    return state;
  }
  std::string messages_of(const std::string& sid, const std::string& machine) {
    std::string text;
    with_step(sid, [&](Step* s) {
      if (Status* st = s->machineStatus(machine.c_str()))
        for (int i = 0; i < st->messages().size(); ++i) text += st->messages()[i].c_str();
    });
    return text;
  }
};

TEST_F(MachineFailure, TwoRunningMachinesFailAndTheStepIsVacated) {
  std::string sid = running_on_two();
  // Not from the central manager: refused unread.
  EXPECT_EQ(failed(sid, {kMachines[0]}, "submit.test"), -99);
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  // A machine that is not the step's spoils the whole notice.
  EXPECT_EQ(failed(sid, {kMachines[0], kMachines[2]}), -1);
  EXPECT_TRUE(
      log_has("MACH_FAILURE: Machine " + kMachines[2] + ", is not allocated to job step " + sid + "."));
  EXPECT_EQ(failed(sid + "9", {kMachines[0]}), -1);
  {
    // Cut short after the step id: logged, never answered.
    ScheddClient c(schedd_port, "127.0.0.1");
    Element* id = Element::allocate_string(sid.c_str());
    ASSERT_TRUE(c.command(MachFailureCmd) && c.stream().route(id) && c.stream().endofrecord(1));
    id->deallocate();
  }
  EXPECT_TRUE(log_has("MACH_FAILURE: Error receiving machine list from Central Manager on 127.0.0.1."));
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);
  EXPECT_EQ(machine_state(sid, kMachines[0]), Status::STATE_RUNNING);

  EXPECT_EQ(failed(sid, {kMachines[0], kMachines[1]}), 1);
  // Vacated with every machine down: a step that may not restart ends.
  EXPECT_TRUE(log_has("Step " + sid + ": state change RUNNING(old)->VACATE_PENDING(cur)->REMOVED(new)"));
  EXPECT_TRUE(state_becomes(sid, Step::STATE_REMOVED));
  EXPECT_EQ(messages_of(sid, kMachines[1]),
            "The following machines failed while attempting to run the job step:\n\t" + kMachines[0] +
                "\n\t" + kMachines[1] + "\n");
  // The ended step's machines are idle: nothing is left to fail there.
  EXPECT_EQ(machine_state(sid, kMachines[0]), Status::STATE_IDLE);
  EXPECT_EQ(machine_state(sid, kMachines[1]), Status::STATE_IDLE);
  EXPECT_EQ(failed(sid, {kMachines[0], kMachines[1]}), -2);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_REMOVED));
}

TEST_F(MachineFailure, ARestartableStepGoesBackToTheQueue) {
  std::string sid = running_on_two(true);
  EXPECT_EQ(failed(sid, {kMachines[1]}), 1);
  // The machine still up is told to vacate; once it reports so the step
  // is queued again.
  EXPECT_TRUE(state_becomes(sid, Step::STATE_VACATE_PENDING));
  EXPECT_TRUE(startd.waitFor(
      1, [&](const Delivered& d) { return d.command == VacateJobCmd && d.node == kMachines[0]; }));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_VACATED, 0), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_IDLE))
      << Step::stateName(static_cast<Step::state_code>(state_of(sid)));
}

}  // namespace
