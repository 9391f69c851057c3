// Starting a placed step: the central manager's start order at a running
// scheduling daemon, the versions asked of the resource manager, and the one
// hierarchical message that reaches the execution daemons of the step (test
// peers on three loopback addresses), with the refusals and the vacate that
// follows a machine the message could not reach.
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

bool is_start(const Delivered& d) { return d.command == 0; }

TEST_F(StartOrder, PlacedStepIsPendingAndEveryMachineGetsTheJobBufferWithOnlyThatStep) {
  peers_on(kMachines);
  versions({230, 221, 225});
  std::string job = submit_three_steps();
  std::string sid = job + ".1";
  EXPECT_EQ(start_order(job, 1, kMachines), 1);
  // The versions were not known: they were asked of the resource manager.
  EXPECT_GE(rm.count(QueryMachineVersionCmd), 1);
  ASSERT_TRUE(startd.waitFor(3, is_start));
  std::vector<std::string> nodes;
  for (const Delivered& d : startd.got()) {
    if (!is_start(d)) continue;
    nodes.push_back(d.node);
    EXPECT_EQ(d.step_id, sid);
    EXPECT_EQ(d.oldest, 221);
    EXPECT_FALSE(d.whole_job);
    EXPECT_EQ(d.steps, 1) << "the job buffer carries the started step alone";
  }
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, kMachines);
  EXPECT_EQ(state_of(sid), Step::STATE_PENDING);
  EXPECT_EQ(state_of(job + ".0"), Step::STATE_IDLE);
  EXPECT_TRUE(log_has("JOB_START: job buffer is enabled for step " + sid));
}

TEST_F(StartOrder, AMachineBelowVersion220GetsTheWholeJob) {
  peers_on(kMachines);
  versions({230, 219, 225});
  std::string job = submit_three_steps();
  EXPECT_EQ(start_order(job, 0, kMachines), 1);
  ASSERT_TRUE(startd.waitFor(3, is_start));
  for (const Delivered& d : startd.got()) {
    EXPECT_EQ(d.oldest, 219);
    EXPECT_TRUE(d.whole_job);
    EXPECT_EQ(d.steps, 3);
  }
  EXPECT_TRUE(log_has("JOB_START: job buffer is disabled for step " + job + ".0"));
}

TEST_F(StartOrder, RefusedOrdersAnswerMinusOneAndTellTheCentralManager) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_three_steps();
  // A step the daemon does not have: removed at the central manager.
  EXPECT_EQ(start_order(job, 0, kMachines, "127.0.0.1", job + ".7"), -1);
  EXPECT_TRUE(cm.waitFor([](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 8) > 0; }, 15000));
  EXPECT_TRUE(log_has("JOB_START:  Step " + job + ".7 cannot be found in Schedd."));
  // A step that is not idle: the central manager is reset.
  ASSERT_EQ(start_order(job, 0, kMachines), 1);
  int resets = cm_count(ScheddResetCmd);
  EXPECT_EQ(start_order(job, 0, kMachines), -1);
  EXPECT_TRUE(cm.waitFor([&](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 22) > resets; },
                         15000));
  EXPECT_EQ(state_of(job + ".0"), Step::STATE_PENDING);
  // An order whose step cannot be read starts nothing and says so.
  {
    ScheddClient cm_client(schedd_port, "127.0.0.1");
    ASSERT_TRUE(cm_client.ok());
    string sid(std::string(job + ".2").c_str());
    Element* not_a_step = Element::allocate_int(5);
    ASSERT_TRUE(cm_client.command(JobStartCmd) && cm_client.stream().route(sid) &&
                cm_client.stream().route(not_a_step) && cm_client.stream().endofrecord(1));
    release_element(not_a_step);
    int answer = 0;
    ASSERT_TRUE(cm_client.readInt(answer));
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(log_has("JOB_START: Cannot receive step " + job + ".2 from CM."));
    EXPECT_EQ(state_of(job + ".2"), Step::STATE_IDLE);
  }
  // Only the central manager may order a start: the step stays idle.
  EXPECT_EQ(start_order(job, 1, kMachines, "submit.test"), -99);
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  EXPECT_EQ(state_of(job + ".1"), Step::STATE_IDLE);
}

TEST_F(StartOrder, VersionsThatStayUnknownRejectTheStep) {
  peers_on(kMachines);
  std::string job = submit_three_steps();
  std::string sid = job + ".0";
  EXPECT_EQ(start_order(job, 0, kMachines), -1);
  EXPECT_TRUE(log_has("schedd could not know some nodes protocol version, and reject step " + sid));
  EXPECT_EQ(state_of(sid), Step::STATE_IDLE);
  EXPECT_TRUE(cm.waitFor([](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 11) > 0; }, 15000));
  EXPECT_TRUE(startd.got().empty());
  // The next placement asks again, and the rejected dispatch left nothing
  // behind on the machines.
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  EXPECT_EQ(start_order(job, 0, kMachines), 1);
  EXPECT_EQ(rm.count(QueryMachineVersionCmd), 2);
  ASSERT_TRUE(startd.waitFor(3, is_start));
  EXPECT_EQ(state_of(sid), Step::STATE_PENDING);
}

TEST_F(StartOrder, AMachineTheOrderCannotReachVacatesTheStep) {
  // The third machine has no execution daemon.
  peers_on({kMachines[0], kMachines[1]});
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_three_steps();
  std::string sid = job + ".0";
  EXPECT_EQ(start_order(job, 0, kMachines), 1);
  EXPECT_TRUE(log_has("The Step (" + sid + ") is being rejected due to error(HIC_COMM_ERROR) on node (127.0.0.4)."));
  // The vacate goes to the machines that got the order.
  ASSERT_TRUE(startd.waitFor(2, [](const Delivered& d) { return d.command == VacateJobCmd; }));
  for (const Delivered& d : startd.got()) {
    if (d.command != VacateJobCmd) continue;
    EXPECT_NE(d.node, kMachines[2]);
  }
  EXPECT_TRUE(state_becomes(sid, Step::STATE_VACATE_PENDING));
}

}  // namespace
