// The hierarchical status and accounting messages a node sends up a step's
// tree or to the scheduling daemon: their wire forms (read back the way the
// scheduling daemon reads them), what each form does with the answer, and
// what a failed try leads to.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/MachineAttrSet.h"
#include "job/Status.h"
#include "sdo/CvStream.h"
#include "HierarchicalAcctFailOutboundTransaction.h"
#include "HierarchicalAcctOutboundTransaction.h"
#include "HierarchicalStatusFailOutboundTransaction.h"
#include "HierarchicalStatusOutboundTransaction.h"
#include "SendStatusOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "tests/StartdTestFixture.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {
using namespace startd_unit;

// The cases give this id to each step they build, and the peer threads compare the id they read
// off the wire with it.
const char* kStepId = "schedd.example.7.0";
const char* kChild = "child.example";
constexpr int kDispatch = 1234567;

// A step of this machine in the daemon's starter table whose job names no
// scheduling daemon (nothing leaves the test unless a case names one).
TableStep table_step(Startd& d, Status::state_code state) {
  // The dispatch time travels in the status message only. The accounting test reads its pair list
  // straight after the step id.
  return TableStep(d, state, kStepId, kDispatch);
}

// Fills t with the local pair (state local) and a child's pair (RUNNING).
void fill(HierarchicalOutboundTransaction* t, Status::state_code local) {
  // Only the local pair gets a dispatch usage; the child's status is left without one. The two
  // message kinds treat this difference differently: the status test expects the usage to be gone
  // on arrival, the accounting test expects even the child to have one.
  Status own, child;
  own.state(local);
  child.state(Status::STATE_RUNNING);
  auto* du = new DispatchUsage;
  // The test's reference spans the set-up of the usage. After rel_ref below, du must not be
  // touched here any more.
  du->get_ref("test");
  set_utime(du->step_usage, 777);
  own.dispatchUsage(du);
  du->rel_ref("test");
  // The local pair has to be appended first. The receiving side of the status test expects this
  // machine at the head of the list, and the first pair's state decides whether usages follow the
  // list.
  t->appendStatus(*test_machine(local_host_name().c_str()), own);
  t->appendStatus(*test_machine(kChild), child);
}

// NORMAL is the message for the parent in the step's tree, FAIL the one used when that way has
// failed. The two differ in what a failed try leads to.
enum Form { NORMAL, FAIL };

// The message comes back with no reference taken. Each caller takes one with get_ref before using
// it and gives it back with rel_ref at the end of the case; there is no delete.
HierarchicalOutboundTransaction* status_form(Form f, StartdStep* s) {
  if (f == NORMAL) return new HierarchicalStatusOutboundTransaction(s, 0, 0);
  return new HierarchicalStatusFailOutboundTransaction(s, 0, 3);
}

// Returns the same base type as status_form, so that a table row can pick both the kind and the
// form at run time.
HierarchicalOutboundTransaction* acct_form(Form f, StartdStep* s) {
  if (f == NORMAL) return new HierarchicalAcctOutboundTransaction(s, 0, 0);
  return new HierarchicalAcctFailOutboundTransaction(s, 0, 3);
}

// The message is executed on one end of a stream pair while a thread on the other end reads it
// field by field: command number, step id, dispatch time, pair list, then the report's end. The
// order of the reads is the wire form itself, so a field added to the message has to be read here
// at the same place.
TEST(HierarchicalMessagesTest, StatusMessageFollowsTheStepsOldestVersion) {
  struct Case {
    const char* name;
    Form form;
    int oldest;
    // Set apart from the first pair's state to show which of the two counts. A RUNNING step whose
    // first pair is COMPLETED sends usages; a COMPLETED step whose first pair is RUNNING does not.
    Status::state_code step_state;  // this node's own status of the step
    Status::state_code first;       // the first pair's status in the list
    // A completed first pair is not enough for usages: with flags 0 the same message is expected
    // to go without them.
    int acct;
    // Whether the two cumulative usages follow the list. At 219 they are not expected here even
    // for a completed step with accounting on; a second record is expected instead.
    bool usages;
    bool second_record;
  } cases[] = {
      {"running", NORMAL, CV_PROTOCOL_VERSION, Status::STATE_RUNNING, Status::STATE_RUNNING, Step::ACCTING_ON,
       false, false},
      {"completed with accounting", NORMAL, CV_PROTOCOL_VERSION, Status::STATE_COMPLETED,
       Status::STATE_COMPLETED, Step::ACCTING_DETAIL, true, false},
      {"completed without accounting", NORMAL, CV_PROTOCOL_VERSION, Status::STATE_COMPLETED,
       Status::STATE_COMPLETED, 0, false, false},
      {"the first pair decides the normal form", NORMAL, CV_PROTOCOL_VERSION, Status::STATE_RUNNING,
       Status::STATE_COMPLETED, Step::ACCTING_ON, true, false},
      // The receivers read the usages by the first pair, in either form.
      {"the first pair decides the failure form", FAIL, CV_PROTOCOL_VERSION, Status::STATE_RUNNING,
       Status::STATE_COMPLETED, Step::ACCTING_ON, true, false},
      {"failure form of a finished step whose pair still runs", FAIL, CV_PROTOCOL_VERSION,
       Status::STATE_COMPLETED, Status::STATE_RUNNING, Step::ACCTING_ON, false, false},
      {"a node at 219", NORMAL, 219, Status::STATE_COMPLETED, Status::STATE_COMPLETED, Step::ACCTING_ON,
       false, true},
      {"a failure form at 219", FAIL, 219, Status::STATE_COMPLETED, Status::STATE_COMPLETED, Step::ACCTING_ON,
       false, true},
  };
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, c.step_state);
    s->setOldestCVVersion(c.oldest);
    s->acctFlags(c.acct);
    // The step's and the starter's usage get different values, 4200 and 17, so that a swap of the
    // two on the wire is noticed.
    set_cumulative_utime(*s, &StartdStep::step_usage_cumulative, 4200);
    set_cumulative_utime(*s, &StartdStep::starter_usage_cumulative, 17);
    StreamPair p;
    // The reader needs its own thread because executeCommand does not return before the answer is
    // in. An ASSERT that fails in here leaves only this lambda, not the test.
    std::thread schedd([&] {
      CvStream& in = *p.peer;
      in.decode();
      int number = 0, when = -1;
      string sid;
      ASSERT_TRUE(in.route(number) && in.route(sid) && in.route(when));
      EXPECT_EQ(number, HierarchicalStatusCmd);
      EXPECT_STREQ(sid.c_str(), kStepId);
      EXPECT_EQ(when, kDispatch);
      MachineAttrSet<Status> list;
      // The list has two encodings, and the step's oldest version picks one. The reader must make
      // the same choice as the sender, or everything after the list is read out of place.
      ASSERT_TRUE(c.oldest >= CV_VERSION_STATUS_FAST_PATH ? list.routeFastPath(in) : list.decode_set(in));
      ASSERT_EQ(list.count(), 2);
      // A null cursor starts the walk. attributeAt then gives the status of the machine that first
      // or next has just returned.
      MachineAttrSet<Status>::cursor_t at = nullptr;
      CvMachine* first = list.first(at);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(Machine::nameCompare(first->name(), local_host_name().c_str()), 0)
          << "the node's own pair first";
      ASSERT_NE(list.attributeAt(at), nullptr);
      EXPECT_EQ(list.attributeAt(at)->state(), c.first);
      EXPECT_EQ(list.attributeAt(at)->dispatchUsage(), nullptr) << "158 pairs carry no dispatch usage";
      CvMachine* second = list.next(at);
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(Machine::nameCompare(second->name(), kChild), 0);
      // The wrapper stops the thread when a check inside the helper fails fatally; without it the
      // code would go on to answer a message it had not understood.
      ASSERT_NO_FATAL_FAILURE(expect_report_end(in, c.usages, 4200, 17, c.second_record));
      in.encode();
      int ack = 1;
      ASSERT_TRUE(in.route(ack) && in.endofrecord(1));
    });
    auto* t = status_form(c.form, s);
    // This reference keeps the message alive past executeCommand, so that its ack can still be
    // read below.
    t->get_ref("test");
    fill(t, c.first);
    EXPECT_TRUE(t->executeCommand(p.node));
    // The thread uses p and c by reference, so it has to end before the case's locals go.
    schedd.join();
    EXPECT_EQ(t->ack, 1);
    t->rel_ref("test");
  }
}

// Here the usage travels inside each pair and not after the list, and it does so while the step is
// still running.
TEST(HierarchicalMessagesTest, AccountingPairsCarryACopyOfTheirDispatchUsage) {
  struct Case {
    const char* name;
    Form form;
    int oldest;
  } cases[] = {{"normal form", NORMAL, CV_PROTOCOL_VERSION},
               {"failure form", FAIL, CV_PROTOCOL_VERSION},
               {"a node at 219", NORMAL, 219}};
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, Status::STATE_RUNNING);
    s->setOldestCVVersion(c.oldest);
    s->acctFlags(Step::ACCTING_ON);
    StreamPair p;
    std::thread schedd([&] {
      CvStream& in = *p.peer;
      in.decode();
      int number = 0;
      string sid;
      ASSERT_TRUE(in.route(number) && in.route(sid));
      EXPECT_EQ(number, HierarchicalAcctCmd);
      EXPECT_STREQ(sid.c_str(), kStepId);
      MachineAttrSet<Status> list;
      ASSERT_TRUE(c.oldest >= CV_VERSION_STATUS_FAST_PATH ? list.routeFastPath(in) : list.decode_set(in));
      ASSERT_EQ(list.count(), 2);
      Status* own = list.attribute(local_host_name().c_str());
      ASSERT_NE(own, nullptr);
      ASSERT_NE(own->dispatchUsage(), nullptr);
      // 777 is the value fill put into the local status, so the figures arrive and not just an
      // empty usage.
      EXPECT_EQ(utime(own->dispatchUsage()->step_usage), 777);
      Status* child = list.attribute(kChild);
      ASSERT_NE(child, nullptr);
      // fill gave the child no usage, so a non-null one here was supplied on the way.
      EXPECT_NE(child->dispatchUsage(), nullptr) << "every 160 pair carries one";
      int more = 0;
      EXPECT_FALSE(in.route(more)) << "no dispatch time, no usages: the record ends here";
      // The failed read above stands at the end of the record. The record is finished off before
      // the stream is turned round for the answer.
      ASSERT_TRUE(in.skiprecord());
      in.encode();
      int ack = 1;
      ASSERT_TRUE(in.route(ack) && in.endofrecord(1));
    });
    auto* t = acct_form(c.form, s);
    t->get_ref("test");
    fill(t, Status::STATE_RUNNING);
    // The copy is the message's own: a later change of the step's usage
    // does not reach it.
    EXPECT_TRUE(t->executeCommand(p.node));
    schedd.join();
    EXPECT_EQ(t->ack, 1);
    t->rel_ref("test");
  }
}

// Success of the try and the content of the answer are separate things: a refusal of -1 still
// counts as sent, and only a connection closed without an answer makes executeCommand return 0.
TEST(HierarchicalMessagesTest, AnswersDecideWhatFollowsTheExchange) {
  // Lies outside the answers the table uses, which are 1, 99 and -1.
  constexpr int kNoAnswer = -1000;
  struct Case {
    const char* name;
    bool acct;
    Form form;
    int answer;     // kNoAnswer: the peer closes the connection instead
    bool sent;      // the try counts as successful
    bool networks;  // the node writes its number of networks after the answer
  } cases[] = {
      {"status taken", false, NORMAL, 1, true, false},
      {"status taken, networks asked", false, NORMAL, 99, true, true},
      {"status refused by the parent", false, NORMAL, -1, true, false},
      {"status not answered", false, NORMAL, kNoAnswer, false, false},
      {"failure form taken", false, FAIL, 1, true, false},
      {"failure form taken, networks asked", false, FAIL, 99, true, true},
      {"failure form not answered", false, FAIL, kNoAnswer, false, false},
      {"accounting taken", true, NORMAL, 1, true, false},
      {"accounting refused by the parent", true, NORMAL, -1, true, false},
      {"accounting not answered", true, NORMAL, kNoAnswer, false, false},
      {"accounting failure form refused", true, FAIL, -1, true, false},
  };
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, Status::STATE_RUNNING);
    s->setOldestCVVersion(CV_PROTOCOL_VERSION);
    StreamPair p;
    // Written by the peer thread and read by the test after the join, so it needs no lock.
    int networks = -1;
    std::thread peer([&] {
      CvStream& in = *p.peer;
      in.decode();
      int number = 0;
      // The rest of the message is skipped unread, since this test looks only at what follows it.
      ASSERT_TRUE(in.route(number) && in.skiprecord());
      if (c.answer == kNoAnswer) {
        in.close();
        return;
      }
      in.encode();
      int ack = c.answer;
      ASSERT_TRUE(in.route(ack) && in.endofrecord(1));
      // Only the answer 99 makes the node write once more, so the peer turns back to reading just
      // for those rows. In the others it would wait for a number that is not sent.
      if (!c.networks) return;
      in.decode();
      ASSERT_TRUE(in.route(networks) && in.skiprecord());
    });
    HierarchicalOutboundTransaction* t = c.acct ? acct_form(c.form, s) : status_form(c.form, s);
    t->get_ref("test");
    fill(t, Status::STATE_RUNNING);
    // No scheduling daemon is named: a refusal by the parent finds no host
    // for the failure form, which is logged.
    EXPECT_EQ(t->executeCommand(p.node) != 0, c.sent);
    peer.join();
    if (c.networks) {
      EXPECT_EQ(networks, d.getNumberOfNetworks());
    }
    // Without an answer there is no value to compare, so ack is left unchecked for those rows.
    if (c.answer != kNoAnswer) {
      EXPECT_EQ(t->ack, c.answer);
    }
    t->rel_ref("test");
  }
}

// Calls reInit directly, with no connection, to see the verdict after a failed try. The normal
// forms are removed whether or not a failure form could take over; the failure forms ask for
// another try, or leave the queue once the daemon is shutting down.
TEST(HierarchicalMessagesTest, FailedTriesHandOverOrRetryUntilShutdown) {
  struct Case {
    const char* name;
    bool acct;
    Form form;
    bool shutting_down;
    int want;
  } cases[] = {
      {"status to the parent", false, NORMAL, false, OutboundTransAction::REMOVE},
      {"status failure form", false, FAIL, false, OutboundTransAction::RETRY},
      {"status failure form at shutdown", false, FAIL, true, OutboundTransAction::DEQUEUE},
      {"accounting to the parent", true, NORMAL, false, OutboundTransAction::REMOVE},
      {"accounting failure form", true, FAIL, false, OutboundTransAction::RETRY},
      {"accounting failure form at shutdown", true, FAIL, true, OutboundTransAction::DEQUEUE},
  };
  Startd d(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableStep s = table_step(d, Status::STATE_COMPLETED);
    set_cumulative_utime(*s, &StartdStep::step_usage_cumulative, 4200);
    HierarchicalOutboundTransaction* t = c.acct ? acct_form(c.form, s) : status_form(c.form, s);
    t->get_ref("test");
    // The daemon object is shared by all rows, so the flag is set for this one call and cleared
    // straight after it. Left set, it would turn the next failure form's RETRY into DEQUEUE.
    d.shutting_down = c.shutting_down ? 1 : 0;
    EXPECT_EQ(t->reInit(1), c.want);
    d.shutting_down = 0;
    // The status to the parent is the one row where the step's 4200 goes to 0. Accounting messages
    // and failure forms must leave the step's usage as it was.
    if (!c.acct && c.form == NORMAL) {
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::step_usage_cumulative), 0)
          << "with no scheduling daemon to hand the status to, the tree's usage is dropped";
    } else {
      EXPECT_EQ(cumulative_utime(*s, &StartdStep::step_usage_cumulative), 4200);
    }
    t->rel_ref("test");
  }
}

// The list holds one pair per machine. A second status for the child overwrites its state in
// place, so the size stays 2 and the local pair stays first.
TEST(HierarchicalMessagesTest, ALaterPairOfTheSameMachineReplacesTheFirst) {
  Startd d(1);
  TableStep s = table_step(d, Status::STATE_RUNNING);
  auto* t = new HierarchicalStatusOutboundTransaction(s, 0, 0);
  t->get_ref("test");
  fill(t, Status::STATE_RUNNING);
  Status later;
  later.state(Status::STATE_COMPLETED);
  t->appendStatus(*test_machine(kChild), later);
  EXPECT_EQ(t->statusList.size(), 2);
  auto* copy = new HierarchicalStatusFailOutboundTransaction(s, 0, 3);
  copy->get_ref("test");
  // The failure form takes over the pairs in their order. That matters because its first pair,
  // too, decides whether usages are sent.
  t->copyStatusList(copy);
  ASSERT_EQ(copy->statusList.size(), 2);
  ASSERT_NE(copy->firstStatus(), nullptr);
  EXPECT_EQ(copy->firstStatus()->state(), Status::STATE_RUNNING) << "the order is kept";
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  Status* child = copy->statusList.attribute(*test_machine(kChild), c);
  ASSERT_NE(child, nullptr);
  // COMPLETED is the later status; RUNNING here would mean that the pair from fill had survived.
  EXPECT_EQ(child->state(), Status::STATE_COMPLETED);
  copy->rel_ref("test");
  t->rel_ref("test");
}

TEST(HierarchicalMessagesTest, AnEndedStepsStarterLogIsMergedOncePerStarter) {
  // Every report of an ended step, single or hierarchical, ends with the
  // same clean-up; only the first one for a starter merges its log.
  enum Report { SINGLE, HIERARCHICAL };
  struct Case {
    const char* name;
    Report first, second;
  } cases[] = {{"single report, then hierarchical", SINGLE, HIERARCHICAL},
               {"hierarchical report, then single", HIERARCHICAL, SINGLE},
               {"two hierarchical reports", HIERARCHICAL, HIERARCHICAL}};
  TempDir dir("mergeonce");
  ASSERT_FALSE(dir.path().empty());
  const std::string log = dir.file("starter.log");
  CvCluster* cluster = CvCluster::createNew();
  cluster->set_string(CV_VarStarterLog, string(log.c_str()));
  CvConfig::set_this_cluster(cluster);
  // Nothing is sent: taking and dropping the only reference is enough to set off the message's
  // clean-up, which is where the log is merged. The cast gives both branches of the conditional a
  // common type.
  auto finish = [](Report r, StartdStep* s) {
    OutboundTransAction* t = r == SINGLE
                                 ? static_cast<OutboundTransAction*>(new SendStatusOutboundTransaction(s))
                                 : new HierarchicalStatusOutboundTransaction(s, 0, 0);
    t->get_ref("test");
    t->rel_ref("test");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new daemon and step for each row, so that no merged pid is carried over from the row
    // before.
    Startd d(1);
    // As the daemon's log set-up opens it at every configuration read.
    d.starterPrinter.configure(cluster);
    TableStep s = table_step(d, Status::STATE_COMPLETED);
    // The pid names the log to merge: 4321 stands for starter.log.4321, which is appended to
    // starter.log.
    s->ended_StarterPid = 4321;
    write_file(log, "");
    write_file(log + ".4321", "first part\n");
    finish(c.first, s);
    EXPECT_EQ(s->merged_StarterPid, 4321);
    EXPECT_EQ(read_file(log), "first part\n");
    // The file is put back with other text, so that a second merge would show as an extra line in
    // the common log.
    write_file(log + ".4321", "written again\n");
    finish(c.second, s);
    EXPECT_EQ(read_file(log), "first part\n") << "merged a second time";
    // A later starter of the step (a recovery one) has its own log merged.
    s->ended_StarterPid = 4322;
    write_file(log + ".4322", "recovery\n");
    // The ended pid 4322 now differs from the merged 4321, so this report merges again and the
    // recovery line lands after the first part.
    finish(c.second, s);
    EXPECT_EQ(s->merged_StarterPid, 4322);
    EXPECT_EQ(read_file(log), "first part\nrecovery\n");
    // The rewritten file was not merged, so it is still lying there.
    unlink((log + ".4321").c_str());
  }
  // The configuration is global to the process; it is taken back so that later tests do not run
  // with this one's log path.
  CvConfig::set_this_cluster(nullptr);
}

}  // namespace
