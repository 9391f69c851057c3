// The readers of a child's hierarchical report: a report written by this
// daemon's own sender reads back field by field, in both list forms; a
// report cut short fails the reading routine it cuts, and nothing is half
// taken; the step is found in the starter table; a finished child's usage
// is kept apart from the node's own; and the handler of 158, which checks
// a report before the roll-up takes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "config/CvCluster.h"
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
#include "HierarchicalStatusUpdateInboundTransaction.h"
#include "net/PeerIdentity.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"
#include "Startd.h"
#include "StartdStep.h"
#include "job/DispatchUsage.h"
#include "tests/StartdTestFixture.h"
#include "StartdLockGuards.h"

// The cases drive a step from the test's one thread and reach the members
// its locks guard without taking them.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wthread-safety"
#endif

namespace {
using namespace startd_unit;

// The step id shared by all the cases. The last test also spells it out inside its expected log
// texts, so a new value here has to be carried over there.
const char* kStepId = "schedd.example.8.0";
constexpr int kDispatch = 7654321;

TableStep table_step(Startd& d, Status::state_code state) {
  return TableStep(d, state, kStepId, kDispatch);
}

// Leaves do_command empty so that a test can call the reading routines one at a time and look at
// the fields after each. The calls must follow the order of the report: step id, dispatch time,
// list, then usages.
class Reader : public HierarchicalInboundTransaction {
 public:
  Reader() { msg_prefix = "H_STATUS_RECEIVE"; }
  void do_command() override {}
};

// The real sender writes on a second thread while this thread reads the other end of the stream
// pair, so the check covers the agreement between writer and reader, not a hand-made byte
// sequence.
TEST(HierarchicalInboundTransactionTest, ReportFromTheSenderReadsBackInBothForms) {
  struct Case {
    const char* name;
    int version;
  } cases[] = {{"fast path", CV_PROTOCOL_VERSION}, {"full form", 219}};
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, Status::STATE_COMPLETED);
    // The version is set on both sides, here for the sender and below on the machine given to the
    // reader. They must agree, since the form of the list and the presence of the usages depend on
    // it.
    s->setOldestCVVersion(c.version);
    s->acctFlags(Step::ACCTING_ON);
    set_cumulative_utime(*s, &StartdStep::step_usage_cumulative, 300);
    set_cumulative_utime(*s, &StartdStep::starter_usage_cumulative, 40);
    StreamPair p;
    auto* t = new HierarchicalStatusOutboundTransaction(s, 0, 0);
    // The test holds a reference of its own because it reads t->ack after executeCommand has
    // finished; rel_ref at the end of the case gives it back.
    t->get_ref("test");
    Status own, child;
    own.state(Status::STATE_COMPLETED);
    child.state(Status::STATE_REMOVED);
    t->appendStatus(*test_machine(local_host_name().c_str()), own);
    t->appendStatus(*test_machine("child.example"), child);
    // executeCommand returns only once the answer has come, and the answer is sent further down by
    // this thread. Run on a single thread, the sender would wait for an ack that is never reached.
    std::thread node([&] { EXPECT_TRUE(t->executeCommand(p.peer)); });

    Machine* sender = test_machine("sender.example");
    sender->setVersion(c.version);
    Reader r;
    r.setStream(p.node);
    r.setMachine(sender);
    p.node->decode();
    // The command number comes ahead of the report and is not part of what the rx routines read,
    // so it has to be taken off the stream before rxStepId.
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
    // The lookup goes by machine, not by position, so finding STATE_REMOVED shows that the second
    // pair kept its own status and did not take the COMPLETED of the first.
    Status* removed = r.statusList.attribute(*test_machine("child.example"), at);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->state(), Status::STATE_REMOVED);
    // Only a sender of at least this version puts the two usages after the list. Reading them from
    // an older one would take the end of the record for data.
    if (c.version >= CV_VERSION_ROLLUP_USAGES) {
      ASSERT_TRUE(r.rxCumulativeUsages());
      EXPECT_EQ(utime(r.stepUsage), 300);
      EXPECT_EQ(utime(r.starterUsage), 40);
      ASSERT_TRUE(r.rxSkipRecord());
    } else {
      // The older form ends with two records, the second of them empty. Both must be skipped
      // before the stream can be turned round for the ack.
      ASSERT_TRUE(r.rxSkipRecord());
      ASSERT_TRUE(r.rxSkipRecord()) << "the empty second record";
    }
    // The ack has to go out before the join, because the sender's thread is waiting for it.
    ASSERT_TRUE(r.send_ack(1));
    node.join();
    EXPECT_EQ(t->ack, 1);

    // Finding the step sets ss and turns ack to 1. A step that is not found leaves ss null and ack
    // at -1, as StepNotOnThisNodeIsNotFound checks.
    ASSERT_TRUE(r.locateStep());
    EXPECT_EQ(r.ss, s.get());
    EXPECT_EQ(r.ack, 1);
    if (c.version >= CV_VERSION_ROLLUP_USAGES) {
      // The children's totals of this new step start at zero, so one report of 300 and 40 leaves
      // exactly those sums. Had the usage gone into the node's own total, that would read 600.
      r.accumulateUsages();
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::children_step_usage_cumulative), 300)
          << "the child's usage adds to the children's total";
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::children_starter_usage_cumulative), 40);
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::step_usage_cumulative), 300) << "the node's own stays its own";
    }
    // Pairs with the successful locateStep above and comes before the step itself goes out of
    // scope.
    r.releaseStep();
    t->rel_ref("test");
  }
}

TEST(HierarchicalInboundTransactionTest, ReportCutShortFailsTheRoutineItCuts) {
  // Each value names the last thing written before the record ends. The routine that needs the
  // next field must fail, and those before it must still succeed.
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
    // Writes the start of a list by hand, two integers and the machine's key, and stops before any
    // Status. The reader has then begun a pair it cannot complete.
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
      // Only one of the two usages is written. rxCumulativeUsages needs both the step's and the
      // starter's, so it fails here just as it does when neither is present.
      if (c.cut == IN_USAGES) {
        Rusage one;
        ASSERT_TRUE(one.routeFastPath(out));
      }
    }
    // The shortened record is still closed and sent, so the reader meets the end of a record and
    // not a silent stream.
    ASSERT_TRUE(out.endofrecord(1));

    Reader r;
    r.setStream(p.node);
    p.node->decode();
    ASSERT_TRUE(r.rxStepId());
    bool time_read = r.rxDispatchTime();
    EXPECT_EQ(time_read, c.cut != AFTER_STEP_ID);
    // After a failed read there is nothing further to take from this record, so the case ends at
    // the routine that was cut.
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
  // No step was put in the table of this Startd, so the lookup misses. The ack of -1 is only the
  // field's value: the handler sends no answer at all for such a step, as the last test shows.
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
    // The settling takes one side whole and does not pick the larger value field by field. With a
    // sample of 900 the starter time becomes 0, although 40 was reported; with a sample of 100 the
    // reported pair stays, 300 and 40.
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
    // The child's 5000 is larger than either sample on purpose. If it leaked into the node's own
    // total, that would be 5300, would beat the sample of 900, and the checks below would fail.
    s->addChildUsages(child_step, child_starter);
    set_utime(s->dispatchUsage()->step_usage, c.sampled);
    {
      // set_best_usage is called with the step lock held, and the block ends the hold before the
      // sender's thread is started.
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
    // The reads run left to right and stop at the first failure. The result is checked with EXPECT
    // because leaving the test here would destroy a thread that has not been joined, which ends
    // the whole program.
    bool read = p.node->route(number) && r.rxStepId() && r.rxDispatchTime() && r.rxStatusList() &&
                r.rxCumulativeUsages();
    EXPECT_TRUE(read);
    // In the first case 900 + 5000 gives 5900 for the step and 0 + 7 gives 7 for the starter; in
    // the second the sums are 5300 and 47.
    EXPECT_EQ(utime(r.stepUsage), c.own_after + 5000) << "the subtree's usage goes up";
    EXPECT_EQ(utime(r.starterUsage), c.own_starter_after + 7);
    EXPECT_TRUE(r.rxSkipRecord());
    EXPECT_TRUE(r.send_ack(1));
    node.join();
    t->rel_ref("test");
  }
}

// A child's report to the handler of 158, written as a child daemon writes
// it, from an authenticated daemon that claims the host from.
struct ChildReport {
  // Used twice by deliver: as the machine of the first pair in the list and as the host of the
  // authenticated peer.
  const char* from;
  const char* step_id = kStepId;
  int dispatch = kDispatch;
  Status::state_code state = Status::STATE_READY;
  bool usages = false;  // the finished child's cumulative usages follow
  const char* also = nullptr;  // a second pair, for this machine
};

// The handler's answer, or kNone when it sent none.
constexpr int kNone = -1000;

// Writes the whole report first, then runs the handler on the same thread, and reads the answer
// last. The stream pair holds the bytes in between, so no second thread is needed. No command
// number is written, since the handler starts at the step id.
int deliver(const ChildReport& r) {
  StreamPair p;
  CvStream& out = *p.peer;
  out.encode();
  string sid(r.step_id);
  int when = r.dispatch;
  EXPECT_TRUE(out.route(sid) && out.route(when));
  AttributedSetX<CvMachine, Status> list;
  AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
  list.insert_last(*test_machine(r.from), at);
  list.attribute(at)->state(r.state);
  if (r.also) {
    list.insert_last(*test_machine(r.also), at);
    list.attribute(at)->state(r.state);
  }
  EXPECT_TRUE(list.routeFastPath(out));
  // The cases ask for usages only together with a COMPLETED child and a step that has accounting
  // on. The 2000 set here is the child_usage those cases expect.
  if (r.usages) {
    Rusage step, starter;
    set_utime(step, 2000);
    set_utime(starter, 30);
    EXPECT_TRUE(step.routeFastPath(out) && starter.routeFastPath(out));
  }
  EXPECT_TRUE(out.endofrecord(1));
  HierarchicalStatusUpdateInboundTransaction h;
  PeerIdentity peer;
  peer.authenticated = true;
  peer.uid = 0;
  peer.cluster_daemon = true;
  peer.host = r.from;
  h.setStream(p.node);
  h.setPeerIdentity(&peer);
  h.do_command();
  // The handler holds only a pointer, and peer, declared after h, is destroyed before it. Clearing
  // the pointer keeps h from ending its life with a dangling one.
  h.setPeerIdentity(nullptr);
  // Ends the handler's sending side, so that a handler that sent nothing shows up as a failed read
  // and kNone. Without it the read below would wait for bytes that never come.
  shutdown(p.fds[1], SHUT_WR);
  out.decode();
  int answer = 0;
  if (!out.route(answer)) return kNone;
  return answer;
}

// The handler on a top node with the children c1 and c2: the answers, and
// what the step's roll-up took.
TEST(HierarchicalInboundTransactionTest, AChildsReportIsCheckedThenTakenIntoTheRollUp) {
  enum Setup { NONE, EXPECT_REMOVED, ACCOUNTING, ACCOUNTING_ENDED, BAD_STATUS_FILE, FINAL_SENT };
  struct Case {
    const char* name;
    Setup setup;
    std::vector<ChildReport> reports;
    // Matched to reports by index, so both lists need the same length.
    std::vector<int> answers;
    // A refused report leaves -1, and the first one taken brings it to 0. The repeated report from
    // c1 leaves it at 0, which shows it was not counted twice.
    int counted;  // reported_children afterwards (-1: no cycle counts)
    int pairs;    // in children_status
    int64_t child_usage;
    // A text that must appear somewhere in the captured log; null means the log is not checked.
    const char* logged;
  } cases[] = {
      {"another dispatch time", NONE, {{"c1.example", kStepId, kDispatch + 1}}, {-1}, -1, 0, 0,
       "does not match the step dispatch time"},
      {"a dispatch time of 0 is not compared", NONE, {{"c1.example", kStepId, 0}}, {1}, 0, 1, 0, nullptr},
      {"neither expected nor terminated", EXPECT_REMOVED, {{"c1.example", kStepId, kDispatch, Status::STATE_RUNNING}},
       {-1}, -1, 0, 0, "H_STATUS_RECEIVE: Received invalid status for step schedd.example.8.0"},
      {"terminated, if not the expected end", EXPECT_REMOVED,
       {{"c1.example", kStepId, kDispatch, Status::STATE_VACATED}}, {1}, 0, 1, 0, nullptr},
      {"a step not here gets no answer", NONE, {{"c1.example", "schedd.example.99.0"}}, {kNone}, -1, 0, 0, nullptr},
      {"a repeat is answered and not counted", NONE, {{"c1.example"}, {"c1.example"}}, {1, 1}, 0, 1, 0,
       "Status update is received from a child (c1.example) again."},
      {"from a daemon that is not a child", NONE, {{"c9.example"}}, {-1}, -1, 0, 0, "is not a child of this node"},
      {"a finished child's usage, the step ended here", ACCOUNTING_ENDED,
       {{"c1.example", kStepId, kDispatch, Status::STATE_COMPLETED, true}}, {1}, 0, 1, 2000, nullptr},
      {"a finished child's usage, the step still running here", ACCOUNTING,
       {{"c1.example", kStepId, kDispatch, Status::STATE_COMPLETED, true}}, {1}, 0, 1, 2000, nullptr},
      {"a child named in another case", NONE, {{"C1.Example"}}, {1}, 0, 1, 0, nullptr},
      {"a pair for a machine not below this node is skipped", NONE,
       {{"c1.example", kStepId, kDispatch, Status::STATE_READY, false, "elsewhere.example"}}, {1}, 0, 1, 0,
       "names machine (elsewhere.example), which is not below this node"},
      {"a pair for a node further down is taken", NONE,
       {{"c1.example", kStepId, kDispatch, Status::STATE_READY, false, "c3.example"}}, {1}, 0, 2, 0, nullptr},
      {"after the step's final report", FINAL_SENT, {{"c1.example"}}, {-1}, -1, 0, 0,
       "comes after the step's final report"},
      {"the cycle's record cannot be written", BAD_STATUS_FILE, {{"c1.example"}}, {-1}, 0, 1, 0,
       "Failed to write hierarchical status to status file for step (schedd.example.8.0)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CvCluster* cluster = CvCluster::createNew();
    cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
    CvConfig::set_this_cluster(cluster);
    // A file that is not a status file is put under the step's name before the report comes. The
    // report is then still counted and its pair kept, 0 and 1, but the answer is -1 because the
    // record could not be written.
    if (c.setup == BAD_STATUS_FILE) {
      std::string path = dir.path() + "/job_status." + kStepId;
      int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
      ASSERT_EQ(write(fd, "not a status file", 17), 17);
      close(fd);
    }
    CaptureLog log(D_ALWAYS | D_HIERARCHICAL);
    {
      Startd d(1);
      TableStep s(d, c.setup == ACCOUNTING_ENDED ? Status::STATE_COMPLETED : Status::STATE_RUNNING, kStepId,
                  kDispatch);
      s->setOldestCVVersion(CV_PROTOCOL_VERSION);
      s->_level = 0;
      if (c.setup == ACCOUNTING || c.setup == ACCOUNTING_ENDED) s->acctFlags(Step::ACCTING_ON);
      {
        ChildrenStatusGuard childrenHold(*s, "test");
        Vector<string> all;
        // With two children, c1 and c2 report directly to this node and c3 sits further down. A
        // pair for c3 is therefore taken, while elsewhere.example is not in the list and its pair
        // is skipped.
        for (const char* n : {"self.example", "c1.example", "c2.example", "c3.example"}) all.insert(string(n));
        s->allChildren(all);
        s->_children = 2;
        // With REMOVED expected, a child still RUNNING is refused, but VACATED is accepted because
        // it is a terminated state, even if not the expected one.
        if (c.setup == EXPECT_REMOVED) s->_expt_state = Status::STATE_REMOVED;
        if (c.setup == FINAL_SENT) s->hier_final_sent = true;
      }
      for (size_t i = 0; i < c.reports.size(); ++i) EXPECT_EQ(deliver(c.reports[i]), c.answers[i]) << i;
      // Taken again only after the last deliver, and kept through the checks and the clearing
      // below. The hold used for the setup ended before the handler ran.
      ChildrenStatusGuard childrenHold(*s, "test");
      EXPECT_EQ(s->reported_children, c.counted) << log.text();
      EXPECT_EQ(s->children_status.size(), c.pairs);
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::children_step_usage_cumulative), c.child_usage);
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::step_usage_cumulative), 0) << "the node's own is untouched";
      if (c.logged) {
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
      }
      s->cleanHierarchicalStatus();
      s->children_status.clearList();
    }
    // The cluster was installed for the whole process, so it is taken out again before the next
    // case installs its own with another directory.
    CvConfig::set_this_cluster(nullptr);
  }
}

}  // namespace
