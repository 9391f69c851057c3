// The central manager's modification order: who may send it, what each
// change does to the listed steps, and the wall-clock order that goes on to
// the primary machine when the manager runs a gang scheduler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExtendWallClockLimitsOutboundTransaction.h"
#include "JobModifyInboundTransaction.h"
#include "api/common/CvModifyParms.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "net/PeerIdentity.h"
#include "sdo/testing/WireBytes.h"
#include "tests/ScheddTestPeer.h"
#include "tests/StepOrderFixture.h"
#include "util/testing/CaptureLog.h"

namespace {
using schedd_test::Conn;
using schedd_test::record;
using M = Status::state_code;
using S = Step::state_code;

// send() makes this address the central manager and also uses it as the default sender, so a test
// has to pass another address to be refused on account of its machine.
constexpr const char* kCm = "192.0.2.200";
// These flags are OR'ed into a change's type next to its kind. WCLIMIT_ADD_MIN | kHard, for
// example, adds minutes to the hard limit and leaves the soft one as it was.
constexpr int kHard = MODIFY_EXTEND_HARD_WCLIMIT;
constexpr int kSoft = MODIFY_EXTEND_SOFT_WCLIMIT;
constexpr int kGang = MODIFY_CM_EXTERNAL_SCHEDULER;

// The identity the order is accepted from. Passing false changes the authenticated field alone, so
// a refusal can then be put down to that field.
PeerIdentity daemon_identity(bool authenticated = true) {
  PeerIdentity p;
  p.authenticated = authenticated;
  p.user = "root";
  p.cluster_daemon = true;
  p.uid = 0;
  return p;
}

// An authenticated user who is not marked as a cluster daemon. The name equals modify_request's
// default user, so one case can show that being named in the order gives no right to send it.
PeerIdentity owner() {
  PeerIdentity p;
  p.authenticated = true;
  p.user = "alice";
  p.uid = 1000;
  return p;
}

struct Change {
  int type;
  Element* value;
};

// The order's record: the parameters as the manager routes them.
std::string modify_request(const std::vector<std::string>& steps, const std::vector<Change>& changes,
                           const char* user = "alice") {
  auto* p = new CvModifyParms(CMD_FROM_CM);
  p->get_ref("test");
  p->Name = string(user);
  for (const std::string& s : steps) p->Steplist.insert(string(s.c_str()));
  for (const Change& c : changes) p->addChange(c.type, c.value);
  // The body is encoded while the reference on p is still held, and is released only afterwards,
  // because the lambda reads p through the pointer it captured.
  std::string body = wire_bytes::encode_record([&](CvStream& s) {
    Element* e = p;
    return s.route(e) != 0;
  });
  p->rel_ref("test");
  return record(body);
}

class JobModifyTest : public ::testing::Test, public schedd_test::StepOrderFixture {
 protected:
  void TearDown() override {
    // The current identity is set by pointer, so it must not be left pointing at something a
    // finished test owned.
    set_current_peer_identity(nullptr);
    take_refused_transaction();
    finish();
  }
  // Runs the order through the command driver from machine `from`; answers
  // what the daemon wrote back.
  std::string send(const std::string& request, const char* from = kCm, PeerIdentity who = daemon_identity()) {
    // The manager is named anew on every call, before the transaction runs, so the outcome depends
    // on how `from` compares with kCm and not on what an earlier call left behind.
    d->managerQueues().resetCentralManager(string(kCm));
    Machine* m = Machine::get_machine(from);
    Conn conn(request);
    // This stores the address of a parameter. It has to be cleared again before the function
    // returns, since `who` ends with the call.
    set_current_peer_identity(&who);
    CommandDriver<JobModifyInboundTransaction>::run(conn.stream, m, nullptr);
    set_current_peer_identity(nullptr);
    take_refused_transaction();
    m->rel_ref("test");
    return conn.peer->out;
  }
  // Two running steps, each with hard 3600/soft 1800 as current and original
  // limits.
  void twoRunningSteps() {
    file({{S::STATE_RUNNING, {M::STATE_RUNNING, M::STATE_RUNNING}}, {S::STATE_RUNNING, {M::STATE_RUNNING}}});
    for (int i = 0; i < 2; ++i) {
      StepVars& v = test_step(job, i)->getStepVars();
      // Current and original limits start out equal, so a change that reached only one of the pair
      // would show up as a difference.
      v.writeWallClockLimit().set(3600, 1800);
      v.writeOrigWallClockLimit().set(3600, 1800);
    }
  }
  // Step i's master task gets its one instance on machine.
  void masterOn(int i, const char* machine) {
    auto* n = new Node;
    auto* t = new Task;
    t->taskType(Task::MASTER);
    auto* ti = new TaskInstance;
    ti->machineName(string(machine));
    t->addTaskInstance(ti);
    n->addTask(t);
    test_step(job, i)->addNode(n);
  }
  // The step is looked up on each call, so the accessor follows the job filed last, even after
  // finish() and a new twoRunningSteps() within one test.
  const CvLimit& current(int i) { return test_step(job, i)->getStepVars().wallClockLimit(); }
  const CvLimit& original(int i) { return test_step(job, i)->getStepVars().origWallClockLimit(); }
  // Picks the wall-clock orders out of the direct queue by their dynamic type; outbound
  // transactions of other kinds are left out of the count.
  std::vector<ExtendWallClockLimitsOutboundTransaction*> orders() {
    std::vector<ExtendWallClockLimitsOutboundTransaction*> out;
    for (OutboundTransAction* t : d->direct())
      if (auto* w = dynamic_cast<ExtendWallClockLimitsOutboundTransaction*>(t)) out.push_back(w);
    return out;
  }
};

// Added values are minutes and set values are seconds: 10 added to 3600 gives 3600 + 600 = 4200,
// and to 1800 gives 2400, while a set value of 7200 is stored as it is. A type with neither limit
// flag moves nothing.
TEST_F(JobModifyTest, WallClockChangesMoveTheLimitsTheirFlagsName) {
  struct Case {
    const char* what;
    int type;
    int64_t value;
    int64_t hard, orig_hard, soft, orig_soft;  // step 0 afterwards
  } cases[] = {
      {"ten minutes more on the hard limit", WCLIMIT_ADD_MIN | kHard, 10, 4200, 4200, 1800, 1800},
      {"ten minutes more on both", WCLIMIT_ADD_MIN | kHard | kSoft, 10, 4200, 4200, 2400, 2400},
      {"the soft limit set", WALL_CLOCK_LIMIT | kSoft, 3600, 3600, 3600, 3600, 3600},
      {"the hard limit set", WALL_CLOCK_LIMIT | kHard, 7200, 7200, 7200, 1800, 1800},
      {"no limit named", WCLIMIT_ADD_MIN, 10, 3600, 3600, 1800, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs freshly filed steps. Without that, the second case would start from 4200 and
    // end at 4800. In the first round finish() runs with no job filed yet.
    finish();
    twoRunningSteps();
    EXPECT_EQ(send(modify_request({"host.1.0", "host.1.1"}, {{c.type, Element::allocate_int64(c.value)}})),
              "")
        << "the order is never answered";
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(current(i).hard(), c.hard);
      EXPECT_EQ(original(i).hard(), c.orig_hard);
      EXPECT_EQ(current(i).soft(), c.soft);
      EXPECT_EQ(original(i).soft(), c.orig_soft);
    }
    EXPECT_TRUE(orders().empty()) << "no gang scheduler: the nodes are not told";
  }
}

// Unlimited is held as -1, so it must not take part in the sum: -1 + 600 would turn no limit at
// all into one of 599 seconds.
TEST_F(JobModifyTest, AnUnlimitedLimitStaysUnlimitedWhenExtended) {
  file({{S::STATE_RUNNING, {M::STATE_RUNNING}}});
  send(modify_request({"host.1.0"}, {{WCLIMIT_ADD_MIN | kHard, Element::allocate_int64(10)}}));
  EXPECT_EQ(current(0).hard(), -1);
  EXPECT_EQ(original(0).hard(), -1);
}

// The first two changes carry a string where a number belongs and a number where a string belongs.
// The third is well formed and comes last, so it lands only if the order is still worked through
// after a skipped change.
TEST_F(JobModifyTest, AValueOfTheWrongKindSkipsOnlyItsChange) {
  twoRunningSteps();
  CaptureLog log(D_ALWAYS);
  send(modify_request({"host.1.0"}, {{WALL_CLOCK_LIMIT | kHard, Element::allocate_string("soon")},
                                     {JOB_CLASS, Element::allocate_int(4)},
                                     {ACCOUNT_NO, Element::allocate_string("acct9")}}));
  EXPECT_EQ(current(0).hard(), 3600);
  EXPECT_EQ(original(0).hard(), 3600);
  EXPECT_EQ(test_step(job, 0)->getStepVars().job_class, string(""));
  EXPECT_EQ(test_step(job, 0)->getStepVars().account, string("acct9"));
  EXPECT_NE(
      log.text().find("MODIFY: The value of change 22 for step host.1.0 is not of its kind; it is skipped."),
      std::string::npos);
}

// The order carries one distance in seconds and two flags for the limits it applies to. Setting
// the hard limit to 5400 sends 5400 - 3600 = 1800; setting the soft one to 1000 sends 1000 - 1800
// = -800. Setting both to 4000 gives 400 and 2200, which do not fit in one order, so two go out,
// the hard one first.
TEST_F(JobModifyTest, UnderAGangSchedulerThePrimaryMachineIsSentTheDistance) {
  struct Case {
    const char* what;
    int type;
    int64_t value;
    std::vector<std::vector<int64_t>> sent;  // inc_sec, inc_hard, inc_soft per order
  } cases[] = {
      {"ten minutes on both", WCLIMIT_ADD_MIN | kHard | kSoft | kGang, 10, {{600, 1, 1}}},
      {"a new hard limit travels as its distance", WALL_CLOCK_LIMIT | kHard | kGang, 5400, {{1800, 1, 0}}},
      {"a new soft limit travels as its distance", WALL_CLOCK_LIMIT | kSoft | kGang, 1000, {{-800, 0, 1}}},
      {"one value for two old limits: one order each",
       WALL_CLOCK_LIMIT | kHard | kSoft | kGang,
       4000,
       {{400, 1, 0}, {2200, 0, 1}}},
      {"no limit named: the order still goes", WCLIMIT_ADD_MIN | kGang, 10, {{600, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finish();
    twoRunningSteps();
    // The instance goes into step 0 of the job just filed, so this has to follow
    // twoRunningSteps(). Its machine name is what the order must show as primary_node.
    masterOn(0, "192.0.2.2");
    send(modify_request({"host.1.0"}, {{c.type, Element::allocate_int64(c.value)}}));
    std::vector<ExtendWallClockLimitsOutboundTransaction*> got = orders();
    // This must stop the test on a mismatch, because the loop below indexes c.sent by the number
    // of orders found.
    ASSERT_EQ(got.size(), c.sent.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k]->command(), JobModifyCmd);
      EXPECT_EQ(got[k]->primary_node, string("192.0.2.2"));
      EXPECT_EQ(got[k]->inc_sec, c.sent[k][0]);
      EXPECT_EQ(got[k]->inc_hard, c.sent[k][1]);
      EXPECT_EQ(got[k]->inc_soft, c.sent[k][2]);
    }
  }
  // A step without a master task instance has no primary machine.
  finish();
  twoRunningSteps();
  CaptureLog log(D_ALWAYS | D_NETWORK);
  send(modify_request({"host.1.1"}, {{WCLIMIT_ADD_MIN | kHard | kGang, Element::allocate_int64(10)}}));
  EXPECT_TRUE(orders().empty());
  EXPECT_NE(log.text().find("No primary machine is found for step host.1.1"), std::string::npos);
  // The limit moves (3600 + 600) although no order could be sent: changing the step does not
  // depend on finding a primary machine.
  EXPECT_EQ(current(1).hard(), 4200);
}

TEST_F(JobModifyTest, DataStagingAndScaleAcrossStepsKeepWhatTheyMayNotChange) {
  file({{S::STATE_IDLE, {}}, {S::STATE_IDLE, {}}});
  StepVars& staging = test_step(job, 0)->getStepVars();
  staging.job_class = "stage";
  staging.setFlag(STEPVARS_FLAG_STAGE_IN_STEP);
  test_step(job, 1)->getStepVars().job_class = "small";
  CaptureLog log(D_TRANSACTION);
  // Both steps get the same three changes, so step 1 serves as the control: what step 0 refuses as
  // a staging step, step 1 accepts.
  send(modify_request({"host.1.0", "host.1.1"}, {{JOB_CLASS, Element::allocate_string("large")},
                                                 {STEP_PREEMPTABLE, Element::allocate_int(5)},
                                                 {ACCOUNT_NO, Element::allocate_string("acct9")}}));
  EXPECT_EQ(staging.job_class, string("stage"));
  EXPECT_EQ(test_step(job, 1)->getStepVars().job_class, string("large"));
  EXPECT_NE(log.text().find("MODIFY: Cannot update JOB_CLASS from stage to large for step host.1.0."),
            std::string::npos);
  EXPECT_NE(log.text().find("MODIFY: Cannot update PREEMPTABLE to 5 for data staging step host.1.0."),
            std::string::npos);
  EXPECT_EQ(test_step(job, 0)->_preemptable, 0);
  // The value sent was 5 and the step holds 1: the field keeps yes or no, not the number received.
  EXPECT_EQ(test_step(job, 1)->_preemptable, 1);
  // The refusals skip only their own change.
  EXPECT_EQ(staging.account, string("acct9"));

  // The flag is set only now, after the first order has made step 1 preemptable. The refused 0 can
  // therefore be told from an accepted one, as the field stays at 1.
  test_step(job, 1)->getStepVars().setFlag(STEPVARS_FLAG_SCALE_ACROSS);
  send(modify_request({"host.1.1"}, {{STEP_PREEMPTABLE, Element::allocate_int(0)}}));
  EXPECT_EQ(test_step(job, 1)->_preemptable, 1);
  EXPECT_NE(log.text().find("MODIFY: Cannot update PREEMPTABLE to 0 for scale across step host.1.1."),
            std::string::npos);
}

TEST_F(JobModifyTest, TheOtherChangesLandInTheStep) {
  file({{S::STATE_IDLE, {}}});
  KmStep* s = test_step(job, 0);
  // Only step 0 is filed, so host.1.9 names nothing. The expectations below show that it does not
  // keep host.1.0 from being changed.
  send(modify_request({"host.1.0", "host.1.9"}, {{CLUSTER_OPTION, Element::allocate_string("SCALE_ACROSS")},
                                                 {STARTDATE, Element::allocate_int(1700000000)},
                                                 {JOB_TRACE, Element::allocate_int(3)},
                                                 {RG_ROTATE, Element::allocate_int(0)},
                                                 {SYSPRIO, Element::allocate_int(40)},
                                                 {RG_CONNECTIVITY, Element::allocate_int(7)}}));
  EXPECT_TRUE(s->getStepVars().flagIsSet(STEPVARS_FLAG_SCALE_ACROSS));
  EXPECT_EQ(s->getStepVars().start_date, 1700000000);
  EXPECT_EQ(s->_trace, 3);
  EXPECT_FALSE(s->getStepVars().flagIsSet(STEPVARS_FLAG_RG_ROTATE));
  EXPECT_TRUE(s->flagIsSet(Step::FLAG_SYSPRIO_FIXED));
  // Follows the order that set the scale-across flag, so it shows another option value clearing
  // the flag.
  send(modify_request({"host.1.0"}, {{CLUSTER_OPTION, Element::allocate_string("local")}}));
  EXPECT_FALSE(s->getStepVars().flagIsSet(STEPVARS_FLAG_SCALE_ACROSS));
}

// The first three cases each spoil one thing about the sender: the machine, the authentication, or
// the daemon identity. The last two come from the proper sender and fail later, while the order is
// read or its step is looked up.
TEST_F(JobModifyTest, OnlyTheCentralManagerChangesStepsAndABadOrderChangesNothing) {
  struct Case {
    const char* what;
    std::string request;
    const char* from;
    PeerIdentity who;
    const char* logged;
  } cases[] = {
      {"another machine's daemon",
       modify_request({"host.1.0"}, {{WCLIMIT_ADD_MIN | kHard, Element::allocate_int64(10)}}), "192.0.2.201",
       daemon_identity(), "Filter prevented transaction from executing."},
      {"an unauthenticated peer on the manager's machine",
       modify_request({"host.1.0"}, {{WCLIMIT_ADD_MIN | kHard, Element::allocate_int64(10)}}), kCm,
       daemon_identity(false), "Filter prevented transaction from executing."},
      {"the job's owner on the manager's machine, named in the order",
       modify_request({"host.1.0"}, {{WCLIMIT_ADD_MIN | kHard, Element::allocate_int64(10)}}, "alice"), kCm,
       owner(), "Filter prevented transaction from executing."},
      {"a cut-short order", std::string(), kCm, daemon_identity(),
       "MODIFY: Cannot receive command parameters."},
      {"a step not held",
       modify_request({"host.1.7"}, {{WCLIMIT_ADD_MIN | kHard, Element::allocate_int64(10)}}), kCm,
       daemon_identity(), "MODIFY: Cannot find step host.1.7. No modification will be done."},
  };
  // The cut-short order: the record of a real one, ending inside its lists.
  std::string whole = modify_request({"host.1.0"}, {{WCLIMIT_ADD_MIN | kHard, Element::allocate_int64(10)}});
  // Skips the 4 bytes in front of the body and drops its last 12. The rest is framed again by
  // record(), so the frame itself is whole and only the content ends early. Of a 100-byte request,
  // bytes 4 to 87 remain.
  std::string body = whole.substr(4, whole.size() - 4 - 12);
  // Fills the row that was left empty in the table. The index is its position there, so a case
  // added above it has to move this number too.
  cases[3].request = record(body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finish();
    twoRunningSteps();
    // A new capture for each case: three cases expect the same filter message, and one kept from
    // an earlier round would satisfy a later one.
    CaptureLog log(D_ALWAYS | D_NETWORK);
    // A refused or unreadable order gets no answer on the connection either; the log is where the
    // reason can be seen.
    EXPECT_EQ(send(c.request, c.from, c.who), "");
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    EXPECT_EQ(current(0).hard(), 3600);
  }
}

}  // namespace
