// The readers of a child's hierarchical report: a report written by this
// daemon's own sender reads back field by field, in both list forms; a
// report cut short fails the reading routine it cuts, and nothing is half
// taken; the step is found in the starter table.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "job/Job.h"
#include "job/Status.h"
#include "sdo/AttributedSet.h"
#include "sdo/CvStream.h"
#include "HierarchicalInboundTransaction.h"
#include "HierarchicalStatusOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "job/DispatchUsage.h"
#include "tests/StartdTestFixture.h"
#include "StartdLockGuards.h"

namespace {
using namespace startd_unit;

const char* kStepId = "schedd.example.8.0";
constexpr int kDispatch = 7654321;

TableStep table_step(Startd& d, Status::state_code state) {
  return TableStep(d, state, kStepId, kDispatch);
}

class Reader : public HierarchicalInboundTransaction {
 public:
  Reader() { msg_prefix = "H_STATUS_RECEIVE"; }
  void do_command() override {}
};

TEST(HierarchicalInboundTransactionTest, ReportFromTheSenderReadsBackInBothForms) {
  struct Case {
    const char* name;
    int version;
  } cases[] = {{"fast path", CV_PROTOCOL_VERSION}, {"full form", 219}};
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, Status::STATE_COMPLETED);
    s->setOldestCVVersion(c.version);
    s->acctFlags(Step::ACCTING_ON);
    set_cumulative_utime(*s, &StartdStep::step_usage_cumulative, 300);
    set_cumulative_utime(*s, &StartdStep::starter_usage_cumulative, 40);
    StreamPair p;
    auto* t = new HierarchicalStatusOutboundTransaction(s, 0, 0);
    t->get_ref("test");
    Status own, child;
    own.state(Status::STATE_COMPLETED);
    child.state(Status::STATE_REMOVED);
    t->appendStatus(*test_machine(local_host_name().c_str()), own);
    t->appendStatus(*test_machine("child.example"), child);
    std::thread node([&] { EXPECT_TRUE(t->executeCommand(p.peer)); });

    Machine* sender = test_machine("sender.example");
    sender->setVersion(c.version);
    Reader r;
    r.setStream(p.node);
    r.setMachine(sender);
    p.node->decode();
    int number = 0;
    ASSERT_TRUE(p.node->route(number));
    EXPECT_EQ(number, HierarchicalStatusCmd);
    ASSERT_TRUE(r.rxStepId());
    EXPECT_STREQ(r.step_id.c_str(), kStepId);
    ASSERT_TRUE(r.rxDispatchTime());
    EXPECT_EQ(r.dispatch_time, kDispatch);
    ASSERT_TRUE(r.rxStatusList());
    ASSERT_EQ(r.statusList.size(), 2);
    AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
    Status* removed = r.statusList.attribute(*test_machine("child.example"), at);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->state(), Status::STATE_REMOVED);
    if (c.version >= CV_VERSION_ROLLUP_USAGES) {
      ASSERT_TRUE(r.rxCumulativeUsages());
      EXPECT_EQ(utime(r.stepUsage), 300);
      EXPECT_EQ(utime(r.starterUsage), 40);
      ASSERT_TRUE(r.rxSkipRecord());
    } else {
      ASSERT_TRUE(r.rxSkipRecord());
      ASSERT_TRUE(r.rxSkipRecord()) << "the empty second record";
    }
    ASSERT_TRUE(r.send_ack(1));
    node.join();
    EXPECT_EQ(t->ack, 1);

    ASSERT_TRUE(r.locateStep());
    EXPECT_EQ(r.ss, s.get());
    EXPECT_EQ(r.ack, 1);
    if (c.version >= CV_VERSION_ROLLUP_USAGES) {
      r.accumulateUsages();
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::children_step_usage_cumulative), 300)
          << "the child's usage adds to the children's total";
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::children_starter_usage_cumulative), 40);
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::step_usage_cumulative), 300) << "the node's own stays its own";
    }
    r.releaseStep();
    t->rel_ref("test");
  }
}

TEST(HierarchicalInboundTransactionTest, ReportCutShortFailsTheRoutineItCuts) {
  enum Cut { AFTER_STEP_ID, IN_LIST, AFTER_LIST, IN_USAGES };
  struct Case {
    const char* name;
    Cut cut;
  } cases[] = {{"after the step id", AFTER_STEP_ID},
               {"inside the list", IN_LIST},
               {"after the list", AFTER_LIST},
               {"inside the usages", IN_USAGES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPair p;
    CvStream& out = *p.peer;
    out.encode();
    string sid(kStepId);
    int when = kDispatch;
    ASSERT_TRUE(out.route(sid));
    if (c.cut != AFTER_STEP_ID) {
      ASSERT_TRUE(out.route(when));
    }
    if (c.cut == IN_LIST) {
      int locate = 1, mode = 0;
      Element* key = Element::allocate_string("child.example");
      ASSERT_TRUE(out.route(locate) && out.route(mode) && out.route(key));
      release_element(key);
    } else if (c.cut != AFTER_STEP_ID) {
      AttributedSetX<CvMachine, Status> list;
      AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
      list.insert_last(*test_machine("child.example"), at);
      ASSERT_TRUE(list.routeFastPath(out));
      if (c.cut == IN_USAGES) {
        Rusage one;
        ASSERT_TRUE(one.routeFastPath(out));
      }
    }
    ASSERT_TRUE(out.endofrecord(1));

    Reader r;
    r.setStream(p.node);
    p.node->decode();
    ASSERT_TRUE(r.rxStepId());
    bool time_read = r.rxDispatchTime();
    EXPECT_EQ(time_read, c.cut != AFTER_STEP_ID);
    if (!time_read) continue;
    bool list_read = r.rxStatusList();
    EXPECT_EQ(list_read, c.cut != IN_LIST);
    if (!list_read) continue;
    EXPECT_EQ(r.statusList.size(), 1);
    EXPECT_FALSE(r.rxCumulativeUsages());
    EXPECT_EQ(r.getStatus(), 0);
  }
}

TEST(HierarchicalInboundTransactionTest, StepNotOnThisNodeIsNotFound) {
  Startd d(1);
  Reader r;
  r.step_id = "schedd.example.99.0";
  EXPECT_FALSE(r.locateStep());
  EXPECT_EQ(r.ss, nullptr);
  EXPECT_EQ(r.ack, -1);
}

// What finished children reported is kept apart from the node's own usage:
// the settling of the node's dispatch usage at its end sees its own only,
// whether the dispatch usage or the reported total is larger, and the
// node's report up the tree carries both added.
TEST(HierarchicalInboundTransactionTest, AChildsUsageTravelsWithTheNodesReportButStaysOutOfItsOwn) {
  struct Case {
    const char* name;
    int64_t sampled;  // the node's dispatch usage, step user time
    int64_t own_after;          // the node's step user time after the settling
    int64_t own_starter_after;  // and its starter's (the sample has none)
  } cases[] = {{"the sample is larger", 900, 900, 0}, {"the reported total is larger", 100, 300, 40}};
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, Status::STATE_COMPLETED);
    s->setOldestCVVersion(CV_PROTOCOL_VERSION);
    s->acctFlags(Step::ACCTING_ON);
    set_cumulative_utime(*s, &StartdStep::step_usage_cumulative, 300);
    set_cumulative_utime(*s, &StartdStep::starter_usage_cumulative, 40);
    Rusage child_step, child_starter;
    set_utime(child_step, 5000);
    set_utime(child_starter, 7);
    s->addChildUsages(child_step, child_starter);
    set_utime(s->dispatchUsage()->step_usage, c.sampled);
    {
      StepLockGuard stepHold(*s, "test");
      s->set_best_usage();
    }
    EXPECT_EQ(utime(s->dispatchUsage()->step_usage), c.own_after) << "the node's accounting is its own";
    EXPECT_EQ(cumulative_utime(*s, &StartdStep::step_usage_cumulative), c.own_after);

    StreamPair p;
    auto* t = new HierarchicalStatusOutboundTransaction(s, 0, 0);
    t->get_ref("test");
    Status own;
    own.state(Status::STATE_COMPLETED);
    t->appendStatus(*test_machine(local_host_name().c_str()), own);
    std::thread node([&] { EXPECT_TRUE(t->executeCommand(p.peer)); });
    Machine* sender = test_machine("sender.example");
    sender->setVersion(CV_PROTOCOL_VERSION);
    Reader r;
    r.setStream(p.node);
    r.setMachine(sender);
    p.node->decode();
    int number = 0;
    bool read = p.node->route(number) && r.rxStepId() && r.rxDispatchTime() && r.rxStatusList() &&
                r.rxCumulativeUsages();
    EXPECT_TRUE(read);
    EXPECT_EQ(utime(r.stepUsage), c.own_after + 5000) << "the subtree's usage goes up";
    EXPECT_EQ(utime(r.starterUsage), c.own_starter_after + 7);
    EXPECT_TRUE(r.rxSkipRecord());
    EXPECT_TRUE(r.send_ack(1));
    node.join();
    t->rel_ref("test");
  }
}

}  // namespace
