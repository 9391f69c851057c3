// Roll-up usages in the hierarchical status reports (HierarchicalStatusCmd
// 158), run on a stream in memory as the execution daemons send them: a
// report from a top node of the step's tree or from a child of one counts
// at once; one from further down is cached for the step's end, and counts
// there unless the machine reported through its parent meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StatusUpdateInboundTransaction.h"
#include "config/CvMachine.h"
#include "job/MachineAttrSet.h"
#include "job/Status.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestPeer.h"
#include "util/testing/CaptureLog.h"

namespace {

// The step's tree with a fan-out of 1: the top node, its child, its
// grandchild.
const char* const kRoot = "127.0.0.2";
const char* const kChild = "127.0.0.3";
const char* const kGrandchild = "127.0.0.4";

// A running step of accounting on the given machines, as its start order
// with the given fan-out placed it; reports are run as they arrive.
class RollupFixture : public schedd_test::FiledStepTest<schedd_test::QueueRecordingDaemon> {
 protected:
  void place(const std::vector<const char*>& machines, int fanout) {
    makeJob("host.9", "host.9.0");
    for (const char* name : machines) addMachine(name, statusIn(Status::STATE_RUNNING));
    step->state(Step::STATE_RUNNING);
    step->_fan_out = fanout;
    step->_acct_flags = Step::ACCTING_ON;
    step->setOldestCVVersion(CV_PROTOCOL_VERSION);
    d.number_of_networks = 1;
    ASSERT_NO_FATAL_FAILURE(fileJob());
    ASSERT_EQ(ss->machineListCount(), static_cast<int>(machines.size()));
  }
  // Sends the report of sender for the named machines, each completed, with
  // the subtree's roll-up of seconds of step time; answers the daemon's
  // answer.
  std::vector<int> report(const char* sender, std::vector<const char*> machines, int seconds) {
    MachineAttrSet<Status> list;
    for (const char* name : machines) {
      Machine* m = Machine::get_machine(name);
      Status st;
      st.state(Status::STATE_COMPLETED);
      list.add(*dynamic_cast<CvMachine*>(m), &st);
      m->rel_ref("test");
    }
    Rusage stepUsage, starterUsage;
    stepUsage._ru.ru_utime_sec = seconds;
    starterUsage._ru.ru_utime_sec = 10 * seconds;
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    s.encode();
    string id("host.9.0");
    int when = 0;
    EXPECT_TRUE(s.route(id) && s.route(when) && list.routeFastPath(s) && stepUsage.routeFastPath(s) &&
                starterUsage.routeFastPath(s) && s.endofrecord(1));
    std::string bytes = buf->bytes();
    list.clear();
    PeerIdentity pid = schedd_test::identity("root", true);
    pid.host = sender;
    pid.address = sender;
    Machine* from = Machine::get_machine(sender);
    schedd_test::Conn c(bytes);
    HierarchicalStatusUpdateInboundTransaction tx;
    tx.setStream(&c.stream);
    tx.setMachine(from);
    tx.setPeerIdentity(&pid);
    tx.do_command();
    from->rel_ref("test");
    return schedd_test::answers(c.peer->out);
  }
  std::string scrub() {
    CaptureLog log(D_ALWAYS);
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    ss->scrubRollupUsages();
    return log.text();
  }
};

class RollupReportsTest : public RollupFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(place({kRoot, kChild, kGrandchild}, 1)); }
};

TEST_F(RollupReportsTest, ARollupFromBelowTheFirstLevelCountsWhenItsMachineEndedOutsideTheTree) {
  EXPECT_EQ(report(kGrandchild, {kGrandchild}, 5), std::vector<int>{1});
  EXPECT_EQ(ss->failureRollupCount(), 1);
  EXPECT_TRUE(ss->rollupPending(kGrandchild));
  EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, 0) << "cached, not yet counted";
  std::string log = scrub();
  EXPECT_NE(log.find("Failure entry for machine(127.0.0.4) and its children will be accumulated.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, 5);
  EXPECT_EQ(ss->starter_usage_total._ru.ru_utime_sec, 50);
}

TEST_F(RollupReportsTest, ARollupFromBelowTheFirstLevelIsDiscardedWhenItsMachineReportedThroughItsParent) {
  EXPECT_EQ(report(kGrandchild, {kGrandchild}, 5), std::vector<int>{1});
  // The first level's report carries the grandchild's usage within its own.
  EXPECT_EQ(report(kChild, {kChild, kGrandchild}, 8), std::vector<int>{1});
  EXPECT_FALSE(ss->rollupPending(kGrandchild));
  EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, 8);
  std::string log = scrub();
  EXPECT_NE(log.find("Step(host.9.0) has recorded status(COMPLETED) from machine(127.0.0.4). Discarding the "
                     "failure entry\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, 8) << "counted once, through the tree";
  EXPECT_EQ(ss->failureRollupCount(), 0);
}

// Seven machines with fan-out 2: two top nodes (0, 1), their children (2
// and 4 under 0, 3 and 5 under 1), and 6 below 2.
TEST_F(RollupFixture, TheTopNodesAndTheirChildrenCountAtOnceTheRestIsCached) {
  const std::vector<const char*> machines = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                             "127.0.0.6", "127.0.0.7", "127.0.0.8"};
  ASSERT_NO_FATAL_FAILURE(place(machines, 2));
  struct Case {
    int sender;
    bool counted;
  } cases[] = {
      {0, true},   // the first top node
      {1, true},   // the second top node
      {3, true},   // the second top node's child
      {4, true},   // the first top node's second child
      {6, false},  // below the first level
  };
  int total = 0;
  int cached = 0;
  for (const Case& c : cases) {
    const char* sender = machines[static_cast<size_t>(c.sender)];
    SCOPED_TRACE(sender);
    EXPECT_EQ(report(sender, {sender}, c.sender + 1), std::vector<int>{1});
    if (c.counted)
      total += c.sender + 1;
    else
      ++cached;
    EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, total);
    EXPECT_EQ(ss->failureRollupCount(), cached);
    EXPECT_EQ(ss->rollupPending(sender), !c.counted);
  }
}

}  // namespace
