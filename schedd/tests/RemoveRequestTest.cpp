// Removal on request: the remove entry of the state machine, the central
// manager's terminate order (who may send it, what it answers, what it
// starts) and the programming interface's terminate and signal request
// (who may ask, one answer per step).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvUserCommand.h"
#include "net/PeerIdentity.h"
#include "JobCheckInboundTransaction.h"
#include "JobControlSignalInboundTransaction.h"
#include "JobTerminateInboundTransaction.h"
#include "StepTermination.h"
#include "tests/ScheddTestPeer.h"
#include "tests/StepOrderFixture.h"
#include "sdo/testing/WireBytes.h"
#include "util/testing/CaptureLog.h"

namespace {
using schedd_test::Conn;
using schedd_test::kWorkerWaitMs;
using schedd_test::answers;
using schedd_test::identity;
using schedd_test::record;
using wire_bytes::ints;
using wire_bytes::xstr;
using M = Status::state_code;
using S = Step::state_code;

// The machine that send() makes the central manager; a terminate order has to come from it.
constexpr const char* kCm = "192.0.2.200";

// The order carries the step id, a user name and the kind of termination, in that order. The
// truncated case below stops before the last of them.
std::string terminate_request(const std::string& sid, int type) {
  return record(xstr(sid) + xstr("root") + ints({type}));
}

// The verify name says as whom the sender asks, and an empty one means as administrator. The last
// integer tells whether the signal number before it counts: 9 with 0 is refused as a signal
// without its value, 9 with 1 delivers signal 9.
std::string signal_request(const std::string& id, const std::string& user, int type, const std::string& verify,
                           int sig, int given) {
  return record(xstr(id) + xstr(user) + ints({type}) + xstr(verify) + ints({sig, given}));
}

// A test files its steps with file(), sends requests or calls the daemon directly, then looks at
// the step states and at what the daemon recorded. Tests with several cases call finish() before
// each file(), so that one case's steps and orders don't reach the next.
class RemoveRequestTest : public ::testing::Test, public schedd_test::StepOrderFixture {
 protected:
  void SetUp() override {
    // The cases about administrators rest on admin1 being in this list. It is static, so TearDown
    // empties it again.
    Vector<string> admins(0, 5);
    admins.insert(string("admin1"));
    CvUserCommand::setAdministrators(admins);
  }
  void TearDown() override {
    set_current_peer_identity(nullptr);
    take_refused_transaction();
    finish();
    CvUserCommand::setAdministrators(Vector<string>(0, 5));
  }
  // Runs the request through the command driver as the command reader
  // would, from machine (by name) with the identity given.
  template <class T>
  std::vector<int> send(const std::string& request, const char* from, const PeerIdentity& who) {
    // The central manager is named before the request runs, because the terminate order is judged
    // by the machine it comes from.
    d->managerQueues().resetCentralManager(string(kCm));
    Machine* m = Machine::get_machine(from);
    Conn conn(request);
    // The identity is installed as a pointer to the caller's object, so it is taken away again as
    // soon as the request has run.
    set_current_peer_identity(&who);
    CommandDriver<T>::run(conn.stream, m, nullptr);
    set_current_peer_identity(nullptr);
    take_refused_transaction();
    m->rel_ref("test");
    // An empty list means that the sender got no answer at all, which is different from a negative
    // one.
    return answers(conn.peer->out);
  }
  bool has_fanout(int cmd) {
    // One local copy is searched, so begin and end are sure to belong to the same vector.
    std::vector<int> f = d->fanout();
    return std::find(f.begin(), f.end(), cmd) != f.end();
  }
};

// A step with machines goes to remove pending and a kill order follows; an idle one has none to
// wait for and is removed at once. A step that is already ending keeps its state, gets no second
// kill order and is not muted. Mail is muted for the idle and the starting step, but not for the
// running one.
TEST_F(RemoveRequestTest, TheRemoveEntryLeavesEndingStepsAloneAndMutesStepsThatDoNotRun) {
  struct Case {
    S before;
    std::vector<M> machines;
    S after;
    bool kill_order;
    bool muted;  // DONT_SEND_MAIL
  } cases[] = {
      {S::STATE_RUNNING, {M::STATE_RUNNING}, S::STATE_REMOVE_PENDING, true, false},
      {S::STATE_IDLE, {}, S::STATE_REMOVED, false, true},
      {S::STATE_STARTING, {M::STATE_READY}, S::STATE_REMOVE_PENDING, true, true},
      {S::STATE_REMOVE_PENDING, {M::STATE_REMOVE_PENDING}, S::STATE_REMOVE_PENDING, false, false},
      {S::STATE_COMPLETED, {}, S::STATE_COMPLETED, false, false},
      {S::STATE_REMOVED, {}, S::STATE_REMOVED, false, false},
      {S::STATE_NOTRUN, {}, S::STATE_NOTRUN, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Step::stateName(c.before));
    // On the first pass nothing has been filed yet, so finish() has to cope with that.
    finish();
    // A second step, still idle, keeps the job filed: a job whose steps
    // have all ended leaves the daemon on a thread of its own, and would
    // take the record of an ended step with it while the test looks on.
    file({{c.before, c.machines}, {S::STATE_IDLE, {}}});
    ScheddStep* ss = stepRecord(0);
    ASSERT_NE(ss, nullptr);
    // The caller holds the step's lock around the remove entry. The results are read without
    // waiting, since the entry does its work before it returns.
    ss->Lock("test");
    d->doJobRemoveCommand(ss, nullptr);
    ss->UnLock("test");
    EXPECT_EQ(state(0), c.after) << Step::stateName(state(0));
    EXPECT_EQ(has_fanout(KillJobCmd), c.kill_order);
    EXPECT_EQ((ss->flags & DONT_SEND_MAIL) != 0, c.muted);
    ss->rel_stepRef("test");
  }
}

// Both conditions are needed for a notice: the job is interactive and the step has the no-allocate
// flag. Dropping either one gives zero.
TEST_F(RemoveRequestTest, TheLauncherOfAnInteractiveStepWithoutAllocationIsTold) {
  struct Case {
    Job::step_type type;
    bool no_allocate;
    size_t notices;
  } cases[] = {{Job::INTERACTIVE, true, 1}, {Job::INTERACTIVE, false, 0}, {Job::BATCH, true, 0}};
  for (const Case& c : cases) {
    finish();
    file({{S::STATE_RUNNING, {M::STATE_RUNNING}}}, "alice", c.type);
    // The listener's host and port are set for the batch job too, so its missing notice is due to
    // the job type and not to a missing address.
    job->submitHost(string("submit.test"));
    job->apiPort(9999);
    if (c.no_allocate) test_step(job, 0)->setFlag(Step::FLAG_NO_ALLOCATE);
    ScheddStep* ss = stepRecord(0);
    ss->Lock("test");
    d->doJobRemoveCommand(ss, nullptr);
    ss->UnLock("test");
    ss->rel_stepRef("test");
    EXPECT_EQ(d->api().size(), c.notices) << c.type << " " << c.no_allocate;
  }
}

// A sender who may not give the order gets no answer: the wrong machine, no authentication, or an
// ordinary user. From the central manager, an unreadable order or an empty step id is answered -1,
// and the other orders 1. That includes a step not held here, for which a removed notice goes back
// to the central manager.
TEST_F(RemoveRequestTest, TheCentralManagersTerminateOrderIsCarriedOutOnlyFromIt) {
  // The arguments are the user name, whether the peer is a cluster daemon and, when given, whether
  // it is authenticated.
  PeerIdentity cm = identity("root", true);
  struct Case {
    const char* what;
    std::string request;
    const char* from;
    PeerIdentity who;
    std::vector<int> answered;
    S after;
    int order;   // the fan-out order that follows (0: none)
    int notice;  // the notice to the central manager (0: none)
  } cases[] = {
      {"remove of a running step", terminate_request("host.1.0", TERMINATE_BY_REMOVE), kCm, cm, {1},
       S::STATE_REMOVE_PENDING, KillJobCmd, 0},
      {"vacate of a running step", terminate_request("host.1.0", TERMINATE_BY_VACATE), kCm, cm, {1},
       S::STATE_VACATE_PENDING, VacateJobCmd, 0},
      {"system hold of a running step", terminate_request("host.1.0", TERMINATE_BY_SYSTEM_HOLD), kCm, cm, {1},
       S::STATE_VACATE_PENDING, VacateJobCmd, 0},
      {"a signal order does nothing", terminate_request("host.1.0", TERMINATE_BY_SIGNAL), kCm, cm, {1},
       S::STATE_RUNNING, 0, 0},
      {"a step not held here", terminate_request("host.1.7", TERMINATE_BY_REMOVE), kCm, cm, {1}, S::STATE_RUNNING,
       0, JobRemovedCmd},
      {"an empty step id", terminate_request("", TERMINATE_BY_REMOVE), kCm, cm, {-1}, S::STATE_RUNNING, 0, 0},
      {"a truncated order", record(xstr("host.1.0") + xstr("root")), kCm, cm, {-1}, S::STATE_RUNNING, 0, 0},
      {"another machine's daemon", terminate_request("host.1.0", TERMINATE_BY_REMOVE), "192.0.2.201", cm, {},
       S::STATE_RUNNING, 0, 0},
      {"an unauthenticated peer on the manager's machine", terminate_request("host.1.0", TERMINATE_BY_REMOVE), kCm,
       identity("root", true, false), {}, S::STATE_RUNNING, 0, 0},
      {"a user on the manager's machine", terminate_request("host.1.0", TERMINATE_BY_REMOVE), kCm,
       identity("alice", false), {}, S::STATE_RUNNING, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finish();
    file({{S::STATE_RUNNING, {M::STATE_RUNNING}}});
    EXPECT_EQ(send<JobTerminateInboundTransaction>(c.request, c.from, c.who), c.answered);
    // The answer can be out before the state has changed, because a worker carries out the order;
    // hence the wait.
    EXPECT_TRUE(eventually([&] { return state(0) == c.after; }, kWorkerWaitMs)) << Step::stateName(state(0));
    if (c.order) {
      EXPECT_TRUE(eventually([&] { return has_fanout(c.order); }, kWorkerWaitMs));
    } else {
      EXPECT_TRUE(d->fanout().empty());
    }
    EXPECT_EQ(d->notices(), c.notice ? std::vector<int>{c.notice} : std::vector<int>{});
  }
  // A user hold ends in the same pending state as a plain vacate, so the flag on the step is what
  // tells the two apart.
  finish();
  file({{S::STATE_RUNNING, {M::STATE_RUNNING}}});
  send<JobTerminateInboundTransaction>(terminate_request("host.1.0", TERMINATE_BY_USER_HOLD), kCm, cm);
  EXPECT_TRUE(eventually([&] { return state(0) == S::STATE_VACATE_PENDING; }, kWorkerWaitMs));
  EXPECT_TRUE(test_step(job, 0)->flagIsSet(Step::FLAG_USER_HOLD));
}

// With a verify name, the peer must be authenticated under that name and the name must be the
// owner's. With an empty one, the peer must be an administrator or a cluster daemon. Being an
// administrator does not help someone who asks under another name: admin1 with "mallory" is
// refused.
TEST_F(RemoveRequestTest, OnlyTheAuthenticatedOwnerOrAnAdministratorMayTerminate) {
  struct Case {
    const char* what;
    PeerIdentity who;
    const char* verify;
    bool allowed;
  } cases[] = {
      {"the owner asking as user", identity("alice", false), "alice", true},
      {"another user naming the owner", identity("mallory", false), "alice", false},
      {"another user naming himself", identity("mallory", false), "mallory", false},
      {"the owner without a credential", identity("alice", false, false), "alice", false},
      {"an administrator asking as administrator", identity("admin1", false), "", true},
      {"a cluster daemon asking as administrator", identity("root", true), "", true},
      {"the owner asking as administrator", identity("alice", false), "", false},
      {"an administrator asking as another user", identity("admin1", false), "mallory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    string why;
    EXPECT_EQ(JobControlSignalInboundTransaction::mayTerminate(&c.who, string(c.verify), string("alice"),
                                                               string("alice"), string("host.1.0"), why),
              c.allowed);
    // A refusal has to come with a reason that names the step.
    if (!c.allowed) {
      EXPECT_NE(std::string(why.c_str()).find("can not terminate step host.1.0"), std::string::npos);
    }
  }
}

// This rule is stricter than the one for terminating: owning the job is not enough, even with a
// credential.
TEST_F(RemoveRequestTest, OnlyAnAdministratorOrAClusterDaemonMayPutAStepOnSystemHold) {
  struct Case {
    const char* what;
    PeerIdentity who;
    bool allowed;
  } cases[] = {
      {"the job's owner", identity("alice", false), false},
      {"the owner without a credential", identity("alice", false, false), false},
      {"an administrator", identity("admin1", false), true},
      {"a cluster daemon", identity("root", true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    string why;
    EXPECT_EQ(
        JobControlSignalInboundTransaction::maySystemHold(&c.who, string("alice"), string("host.1.0"), why),
        c.allowed);
    if (!c.allowed) {
      EXPECT_NE(std::string(why.c_str()).find("on system hold"), std::string::npos);
    }
  }
}

// A job id is answered with one integer per step, a step id with a single one. A refusal ends the
// walk, so mallory gets one -3 and not three. The other codes are -1 for an empty or truncated
// request, -2 for an id that can't be parsed or found, and -4 for a signal without its value.
TEST_F(RemoveRequestTest, TheSignalRequestAnswersOncePerStepOfTheJob) {
  PeerIdentity alice = identity("alice", false);
  PeerIdentity mallory = identity("mallory", false);
  // With three steps the middle one can be removed alone while its neighbours show that they were
  // left running.
  const std::vector<StepSpec> three = {{S::STATE_RUNNING, {M::STATE_RUNNING}},
                                       {S::STATE_RUNNING, {M::STATE_RUNNING}},
                                       {S::STATE_RUNNING, {M::STATE_RUNNING}}};
  struct Case {
    const char* what;
    std::string request;
    PeerIdentity who;
    std::vector<int> answered;
    S after;  // of every step, eventually
    int order;
  } cases[] = {
      {"the owner vacates the job", signal_request("host.1", "alice", TERMINATE_BY_VACATE, "alice", 0, 0), alice,
       {1, 1, 1}, S::STATE_VACATE_PENDING, VacateJobCmd},
      {"another user is refused at the first step",
       signal_request("host.1", "alice", TERMINATE_BY_VACATE, "alice", 0, 0), mallory, {-3}, S::STATE_RUNNING, 0},
      {"the owner removes one step", signal_request("host.1.1", "alice", TERMINATE_BY_REMOVE, "alice", 0, 0),
       alice, {1}, S::STATE_RUNNING, KillJobCmd},
      {"a signal without its value", signal_request("host.1.0", "alice", TERMINATE_BY_SIGNAL, "alice", 9, 0),
       alice, {-4}, S::STATE_RUNNING, 0},
      {"an unknown job", signal_request("host.9", "alice", TERMINATE_BY_REMOVE, "alice", 0, 0), alice, {-2},
       S::STATE_RUNNING, 0},
      {"an id without a number", signal_request("host", "alice", TERMINATE_BY_REMOVE, "alice", 0, 0), alice,
       {-2}, S::STATE_RUNNING, 0},
      {"an empty id", signal_request("", "alice", TERMINATE_BY_REMOVE, "alice", 0, 0), alice, {-1},
       S::STATE_RUNNING, 0},
      {"a truncated request", record(xstr("host.1.0") + xstr("alice") + ints({0})), alice, {-1},
       S::STATE_RUNNING, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finish();
    file(three);
    // The sender is not the central manager's machine; here the peer's identity decides, not where
    // it asks from.
    EXPECT_EQ(send<JobControlSignalInboundTransaction>(c.request, "192.0.2.77", c.who), c.answered);
    // Step 1 is left out of this check, because in the case that removes host.1.1 it ends up in
    // another state than steps 0 and 2.
    EXPECT_TRUE(eventually([&] { return state(0) == c.after && state(2) == c.after; }, kWorkerWaitMs))
        << Step::stateName(state(0)) << " " << Step::stateName(state(2));
    // Of these cases only the removal of host.1.1 expects a kill order, so the order also marks
    // the case in which step 1 must change.
    if (c.order == KillJobCmd) {
      EXPECT_TRUE(eventually([&] { return state(1) == S::STATE_REMOVE_PENDING; }, kWorkerWaitMs));
    }
    if (c.order) {
      EXPECT_TRUE(eventually([&] { return has_fanout(c.order); }, kWorkerWaitMs));
    } else {
      EXPECT_TRUE(d->fanout().empty());
    }
  }
  // A signal with its value goes to the step's machines.
  finish();
  file(three);
  EXPECT_EQ(send<JobControlSignalInboundTransaction>(
                signal_request("host.1.2", "alice", TERMINATE_BY_SIGNAL, "alice", 9, 1), "192.0.2.77", alice),
            std::vector<int>{1});
  // Nothing is waited for: the signal order has been recorded by the time the request returns.
  EXPECT_EQ(d->fanout(), std::vector<int>{SignalJobCmd});
  EXPECT_EQ(d->signals(), std::vector<int>{9});
}

// The remove order is accepted with 1, but no kill order is fanned out. A checkpoint order goes
// out directly instead, the step stays running, and the removal is remembered in remove_pending.
TEST_F(RemoveRequestTest, ARemoveDuringACheckpointWaitsForTheCheckpointsAbort) {
  file({{S::STATE_RUNNING, {M::STATE_RUNNING}}});
  KmStep* step = test_step(job, 0);
  // The flag and the checkpointing mark must be in place before the order arrives, since they put
  // the step in the middle of a checkpoint.
  step->getStepVars().setFlag(STEPVARS_FLAG_HALCYON_JOB);
  step->_checkpointing = 1;
  EXPECT_EQ(send<JobTerminateInboundTransaction>(terminate_request("host.1.0", TERMINATE_BY_REMOVE), kCm,
                                                 identity("root", true)),
            std::vector<int>{1});
  std::vector<OutboundTransAction*> direct = d->direct();
  // The next line reads the first element, so a wrong count has to stop the test here.
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0]->command(), CkptOrderCmd);
  EXPECT_TRUE(step->remove_pending);
  EXPECT_EQ(state(0), S::STATE_RUNNING) << "the checkpoint's end removes it";
  EXPECT_TRUE(d->fanout().empty());
}

// For a batch step a user hold leads to vacate pending and the hold flag. An interactive step
// given the same order goes to remove pending, and the flag stays off.
TEST_F(RemoveRequestTest, AnInteractiveStepIsRemovedWhateverTheOrderAsks) {
  file({{S::STATE_RUNNING, {M::STATE_RUNNING}}}, "alice", Job::INTERACTIVE);
  send<JobTerminateInboundTransaction>(terminate_request("host.1.0", TERMINATE_BY_USER_HOLD), kCm,
                                       identity("root", true));
  EXPECT_TRUE(eventually([&] { return state(0) == S::STATE_REMOVE_PENDING; }, kWorkerWaitMs))
      << Step::stateName(state(0));
  EXPECT_FALSE(test_step(job, 0)->flagIsSet(Step::FLAG_USER_HOLD));
  string text;
  // The text is matched up to "at: ", as what follows may vary from run to run.
  EXPECT_NE(std::string(test_step(job, 0)->getMessages(text).c_str()).find("The job step was cancelled by root at: "),
            std::string::npos);
}

// The submission time must match exactly: 5000 finds the job, while 5001 does not and 0 is no
// wildcard. A request without the time is answered -1 as well, the same as an unknown job.
TEST_F(RemoveRequestTest, TheJobCheckFindsOnlyTheJobWithItsSubmissionTime) {
  file({{S::STATE_IDLE, {}}});
  PeerIdentity alice = identity("alice", false);
  struct Case {
    std::string request;
    int answer;
  } cases[] = {
      {record(xstr("host.1") + ints({5000})), 0},
      {record(xstr("host.1") + ints({5001})), -1},
      {record(xstr("host.1") + ints({0})), -1},
      {record(xstr("host.9") + ints({5000})), -1},
      {record(xstr("host.1")), -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(send<JobCheckInboundTransaction>(c.request, "192.0.2.77", alice), std::vector<int>{c.answer});
}

}  // namespace

namespace {
// The last part after a dot must be a number, and the id names a step when the part before it is a
// number too. So host.x.3 is job 3 of "host.x", while "7" fails for want of a dot. In ".1.2"
// nothing stands before the two numbers, and it counts as a job id.
TEST(ProcIdParse, AnIdEndsInANumberAndNamesAStepWithTwo) {
  struct Case {
    const char* id;
    bool parsed;
    bool step;
  } cases[] = {
      {"host.1.0", true, true}, {"host.1", true, false},      {"node.example.com.12.3", true, true},
      {"host.x.3", true, false}, {"host", false, false},      {"host.", false, false},
      {"7", false, false},       {"", false, false},          {".1.2", true, false},
  };
  for (const Case& c : cases) {
    bool step = false;
    EXPECT_EQ(parse_proc_id(string(c.id), step), c.parsed) << c.id;
    // The step flag is looked at only after a successful parse; nothing is expected of it for a
    // rejected id.
    if (c.parsed) {
      EXPECT_EQ(step, c.step) << c.id;
    }
  }
}
}  // namespace
