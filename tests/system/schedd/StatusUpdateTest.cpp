// Status reports of the execution daemons at a running scheduling daemon:
// a placed step becomes running when its machine reports ready and running,
// the central manager is told, and the query shows it; reports for unknown
// steps, for another dispatch or from a machine that is not the step's are
// refused; a hierarchical report for an unknown step tells its machines to
// drop it; the usages of a final hierarchical report count at once when
// its sender is high enough in the step's tree, and are cached otherwise.
#include <functional>

#include "api/common/AllJobsRmEvent.h"
#include "config/SchedulerRegistration.h"
#include "job/MachineAttrSet.h"
#include "job/Rusage.h"
#include "sdo/ContextList.h"
#include "tests/system/schedd/EventPeer.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

class StatusUpdate : public StartOrder {
 protected:
  // Places step 0 of a new job on the first machine; answers the step id.
  std::string placed() {
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
    job = submit_three_steps();
    EXPECT_EQ(start_order(job, 0, {kMachines[0]}), 1);
    EXPECT_TRUE(state_becomes(job + ".0", Step::STATE_PENDING));
    return job + ".0";
  }
  long dispatch_time() {
    Job::cursor_t c = nullptr;
    return static_cast<long>(jobs[job]->getFirstJobStep(c)->dispatchTime());
  }
  // The state of machine's status in the step, from the daemon's job query.
  int machine_state(const std::string& sid, const std::string& machine) {
    int state = -1;
    with_step(sid, [&](Step* s) {
      if (Status* st = s->machineStatus(machine.c_str())) state = st->state();
    });
    return state;
  }

  std::string job;
};

TEST_F(StatusUpdate, ReadyThenRunningRunsTheStepOnItsMachineAndTellsTheCentralManager) {
  std::string sid = placed();
  // The daemon does not know the number of networks yet: it asks once.
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, dispatch_time()), 99);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_STARTING));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 1)
      << "the number of networks is known now, and a dispatch time of 0 matches any";
  EXPECT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
  EXPECT_TRUE(cm.waitFor(
      [](const std::vector<int>& g) {
        return std::count(g.begin(), g.end(), static_cast<int>(JobStartedCmd)) == 1;
      },
      15000));
  EXPECT_EQ(machine_state(sid, kMachines[0]), Status::STATE_RUNNING);
}

TEST_F(StatusUpdate, ReportsFollowOneAnotherOnOneConnection) {
  std::string sid = placed();
  // An execution daemon that knows no networks: the number is asked for
  // every time, and each exchange leaves the connection in step.
  ScheddClient c(schedd_port, kMachines[0].c_str());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(report_on(c, sid, Status::STATE_READY, dispatch_time(), false, 0), 99);
  EXPECT_EQ(report_on(c, sid, Status::STATE_RUNNING, 0, false, 0), 99);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
}

TEST_F(StatusUpdate, ReportsThatDoNotBelongToTheStepAreRefused) {
  std::string sid = placed();
  EXPECT_EQ(report(job + ".7", kMachines[0], Status::STATE_READY, 0), -1) << "unknown step";
  EXPECT_TRUE(log_has("Could not find corresponding ScheddStep for " + job + ".7"));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, dispatch_time() + 1000), -1) << "another dispatch";
  EXPECT_TRUE(log_has("STATUS_UPDATE: The transaction dispatch time ("));
  EXPECT_TRUE(log_has("does not match the step dispatch time ("));
  EXPECT_EQ(report(sid, kMachines[1], Status::STATE_READY, 0), -1) << "a machine the step is not on";
  EXPECT_TRUE(log_has("STATUS_UPDATE: " + sid + " Cannot find status object for machine " + kMachines[1]));
  // A peer that proves no identity is not heard at all.
  PeerIdentity::setMungeSocket("/nonexistent/munge.socket");
  int answer = report(sid, kMachines[0], Status::STATE_READY, 0);
  PeerIdentity::setMungeSocket(nullptr);
  EXPECT_EQ(answer, -99);
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  EXPECT_EQ(state_of(sid), Step::STATE_PENDING) << "no refused report moved the step";
  EXPECT_EQ(machine_state(sid, kMachines[0]), Status::STATE_PENDING);
}

TEST_F(StatusUpdate, AnEndedMachineReportsNoMore) {
  std::string sid = placed();
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 99);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_COMPLETED, 0), 1);
  // The step ended: its job leaves the daemon and the machines drop its files.
  EXPECT_TRUE(cm.waitFor(
      [](const std::vector<int>& g) {
        return std::count(g.begin(), g.end(), static_cast<int>(JobCompletedCmd)) == 1;
      },
      15000));
  EXPECT_TRUE(startd.waitFor(1, [](const Delivered& d) { return d.command == RmStartdFilesTx; }));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), -1);
  EXPECT_TRUE(log_has("STATUS_UPDATE: " + sid + " Status for machine " + kMachines[0] + " is already terminated."));
  EXPECT_EQ(state_of(sid), Step::STATE_COMPLETED);
}

TEST_F(StatusUpdate, ASchedulerRegisteredByTheResourceManagerIsToldOfEveryStateChange) {
  EventPeer scheduler;
  int port = free_port();
  ASSERT_EQ(scheduler.start(port), port);
  std::string sid = placed();
  {
    // The resource manager's registration of a scheduler that wants every job.
    ScheddClient rm_client(schedd_port, "127.0.0.1");
    ASSERT_TRUE(rm_client.ok());
    ContextList<SchedulerRegistration> list;
    SchedulerRegistration* r = SchedulerRegistration::createNew();
    r->set_scheduler_hostname(string("127.0.0.1"));
    r->set_scheduler_port(port);
    ContextList<SchedulerRegistration>::cursor_t at = nullptr;
    list.insert_last(r, at);
    int add = 1;
    ASSERT_TRUE(rm_client.command(SchedulerRegistrationCmd) && list.routeFastPath(rm_client.stream()) &&
                rm_client.stream().route(add) && rm_client.stream().endofrecord(1));
  }
  // It is sent every job at once, then each change of the step's state.
  EXPECT_TRUE(scheduler.waitFor(
      [](const EventPeer::Got& g) { return g.type == CV_ResourceManagerAllJobsEventType; }));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, 0), 99);
  // The daemon answers a report before it applies it.
  EXPECT_TRUE(state_becomes(sid, Step::STATE_STARTING));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 1);
  auto change_to = [&](int state) {
    return [&, state](const EventPeer::Got& g) {
      return g.type == CV_ResourceManagerJobStateChangeEventType && g.state == state;
    };
  };
  EXPECT_TRUE(scheduler.waitFor(change_to(Step::STATE_STARTING)));
  EXPECT_TRUE(scheduler.waitFor(change_to(Step::STATE_RUNNING)));
  for (const EventPeer::Got& g : scheduler.got())
    if (g.type == CV_ResourceManagerJobStateChangeEventType) {
      EXPECT_EQ(g.step.rfind(sid, 0), 0u) << g.step;
    }
}

TEST_F(StatusUpdate, AHierarchicalReportForAnUnknownStepTellsItsMachinesToDropIt) {
  peers_on(kMachines);
  ScheddClient c(schedd_port, kMachines[0].c_str());
  ASSERT_TRUE(c.ok());
  MachineAttrSet<Status> list;
  for (int i = 0; i < 2; ++i) {
    Machine* m = Machine::get_machine(kMachines[static_cast<size_t>(i)].c_str());
    Status st;
    st.state(Status::STATE_RUNNING);
    list.add(*dynamic_cast<CvMachine*>(m), &st);
    m->rel_ref("test");
  }
  string id("nohost.5.0");
  long when = 1234;
  ASSERT_TRUE(c.command(HierarchicalStatusCmd) && c.stream().route(id) && c.stream().route32(when) &&
              list.routeFastPath(c.stream()) && c.stream().endofrecord(1));
  int answer = -99;
  ASSERT_TRUE(c.readInt(answer));
  EXPECT_EQ(answer, -1);
  auto removal = [](const Delivered& d) {
    return d.command == HierarchicalRemoveStepCmd && d.step_id == "nohost.5.0";
  };
  ASSERT_TRUE(startd.waitFor(2, removal));
  std::vector<std::string> nodes;
  for (const Delivered& d : startd.got())
    if (removal(d)) nodes.push_back(d.node);
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<std::string>{kMachines[0], kMachines[1]}));
}

// The daemon with the roll-up category in its log, and a step of accounting
// on placed on the three machines with the configured fan-out.
class RollupPlacement : public StatusUpdate {
 protected:
  std::string extraConfiguration() override {
    return "SCHEDD_DEBUG = D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE D_NETWORK D_HIERARCHICAL "
           "0x8020000000\n" +
           fanout();
  }
  virtual std::string fanout() { return ""; }
  std::string placed_on_all() {
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
    job = submit_three_steps(Step::ACCTING_ON);
    EXPECT_EQ(start_order(job, 0, kMachines), 1);
    EXPECT_TRUE(state_becomes(job + ".0", Step::STATE_PENDING));
    return job + ".0";
  }
  // The final HierarchicalStatusCmd of machine for itself alone, with its
  // subtree's usage of the given user seconds; the daemon's answer (-99
  // none).
  int final_report(const std::string& sid, const std::string& machine, int seconds) {
    ScheddClient c(schedd_port, machine.c_str());
    if (!c.ok()) return -99;
    MachineAttrSet<Status> list;
    Machine* m = Machine::get_machine(machine.c_str());
    Status st;
    st.state(Status::STATE_COMPLETED);
    list.add(*dynamic_cast<CvMachine*>(m), &st);
    m->rel_ref("test");
    Rusage step_usage, starter_usage;
    step_usage._ru.ru_utime_sec = seconds;
    string id(sid.c_str());
    long when = 0;
    if (!c.command(HierarchicalStatusCmd) || !c.stream().route(id) || !c.stream().route32(when) ||
        !list.routeFastPath(c.stream()) || !step_usage.routeFastPath(c.stream()) ||
        !starter_usage.routeFastPath(c.stream()) || !c.stream().endofrecord(1))
      return -99;
    int answer = -99;
    if (!c.readInt(answer)) return -99;
    if (answer == 99) {
      int networks = 4;
      c.stream().encode();
      if (!c.stream().route(networks) || !c.stream().endofrecord(1)) return -98;
    }
    return answer;
  }
};

class RollupPlacementFanoutOne : public RollupPlacement {
 protected:
  std::string fanout() override { return "HIERARCHICAL_FANOUT = 1\n"; }
};

// Fan-out 2 (the default): the first two machines are the tree's top nodes.
TEST_F(RollupPlacement, AFinalReportFromTheSecondTopNodeAddsToTheTotals) {
  std::string sid = placed_on_all();
  EXPECT_TRUE(log_has("do_init_params: Set HIERARCHICAL_FANOUT to 2."));
  EXPECT_GT(final_report(sid, kMachines[1], 5), 0);
  EXPECT_TRUE(log_has("H_STATUS_UPDATE: Accumulating rollup usages received from " + kMachines[1] + "\n"));
  EXPECT_TRUE(log_has("H_STATUS_UPDATE: rollup usages after accumlation for " + sid));
  EXPECT_EQ(read_file(log()).find("Caching rollup usages"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return machine_state(sid, kMachines[1]) == Status::STATE_COMPLETED; }));
}

// Fan-out 1: a chain, the third machine two levels below the top.
TEST_F(RollupPlacementFanoutOne, AFinalReportFromALevelTwoNodeIsCached) {
  std::string sid = placed_on_all();
  EXPECT_TRUE(log_has("do_init_params: Set HIERARCHICAL_FANOUT to 1."));
  EXPECT_GT(final_report(sid, kMachines[2], 5), 0);
  EXPECT_TRUE(log_has("H_STATUS_UPDATE: Caching rollup usages received from " + kMachines[2] + "\n"));
  EXPECT_EQ(read_file(log()).find("Accumulating rollup usages"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return machine_state(sid, kMachines[2]) == Status::STATE_COMPLETED; }));
}

}  // namespace
