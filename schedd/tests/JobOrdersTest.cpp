// The orders that delete a job, change a step's priority or eligibility,
// end a step that cannot run and bind a step to a reservation, and the
// container rule of the terminate and signal request: who may send each,
// what it answers, what it changes and what a request cut short leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/common/TerminateType.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvUserCommand.h"
#include "net/PeerIdentity.h"
#include "JobBindInboundTransaction.h"
#include "JobControlSignalInboundTransaction.h"
#include "JobDeleteInboundTransaction.h"
#include "JobEligibleInboundTransaction.h"
#include "JobNotrunInboundTransaction.h"
#include "JobPrioInboundTransaction.h"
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

constexpr const char* kCm = "192.0.2.200";
constexpr const char* kRm = "192.0.2.210";
// Neither manager's address. A request from here has only the sender's identity to rely on, so it
// shows what the address alone adds to a case.
constexpr const char* kElsewhere = "192.0.2.77";
// The log line of a request turned away by its filter. Cases that expect it also expect no answer
// at all, which sets them apart from a request that ran and answered a refusal code.
constexpr const char* kFiltered = "Filter prevented transaction from executing.";

// Each test files steps with filed(), feeds one encoded request to a transaction with send(), then
// compares the integers answered, the step or job left behind and the log. The tables run many
// cases on one fixture, so filed() and send() clear what the previous case left.
class JobOrdersTest : public ::testing::Test, public schedd_test::StepOrderFixture {
 protected:
  void SetUp() override {
    // The administrator list is static in CvUserCommand and outlives a test, so it is set here for
    // each test and emptied again in TearDown.
    Vector<string> admins(0, 5);
    admins.insert(string("admin1"));
    CvUserCommand::setAdministrators(admins);
  }
  void TearDown() override {
    // The identity is a bare pointer to an object of the test, so it is cleared first. The cluster
    // is deleted last, after finish(), because the daemon's manager queues were configured with
    // that pointer.
    set_current_peer_identity(nullptr);
    take_refused_transaction();
    finish();
    CvUserCommand::setAdministrators(Vector<string>(0, 5));
    delete cluster;
  }
  // Files the steps and names the managers: kCm the central manager, kRm
  // the resource manager.
  void filed(const std::vector<StepSpec>& steps, Job::step_type type = Job::BATCH) {
    // Ends the previous case before filing the next, so a table row never sees steps changed by
    // the row before it. The cluster is made once per test and reused, while the queues are
    // configured on every call.
    finish();
    file(steps, "alice", type);
    if (!cluster) {
      cluster = CvCluster::createNew();
      Vector<string> rm(0, 5);
      rm.insert(string(kRm));
      cluster->set_strings(CV_VarResourceManagerList, rm);
    }
    d->managerQueues().configure(cluster);
    d->managerQueues().resetCentralManager(string(kCm));
  }
  // Runs one request of transaction type T as if it came from the given address under the given
  // identity, and returns the integers written back. An empty vector means that nothing was
  // answered, which is not the same as an answer of 0.
  template <class T>
  std::vector<int> send(const std::string& request, const char* from, const PeerIdentity& who) {
    Machine* m = Machine::get_machine(from);
    Conn conn(request);
    // Has to be set before the run, which reads the request and judges its sender. Since the
    // pointer refers to the caller's object, it is cleared again as soon as the run returns.
    set_current_peer_identity(&who);
    CommandDriver<T>::run(conn.stream, m, nullptr);
    set_current_peer_identity(nullptr);
    take_refused_transaction();
    m->rel_ref("test");
    return answers(conn.peer->out);
  }
  // Tells whether host.1, the job that filed() makes, is still found. The lookup hands out a
  // reference that must be given back; after that the pointer is only compared with null and not
  // followed.
  bool job_filed() {
    string id("host.1");
    ScheddJob* sj = d->findJob(id);
    if (sj) sj->rel_jobRef("test");
    return sj != nullptr;
  }
  CvCluster* cluster = nullptr;
};

// The job id comes first, then the user on whose behalf the job is deleted. An empty user means
// that the request names nobody.
std::string delete_request(const std::string& job, const std::string& user) {
  return record(xstr(job) + xstr(user));
}

// Two checks stand between a request and the deletion. The filter looks at the peer and its
// identity and turns it away without an answer. A request that passes is answered with 0 for
// deleted, 1 for an unknown job, 2 for a user who may not delete it and 3 for a step that is still
// active.
TEST_F(JobOrdersTest, AJobIsDeletedOnlyForAnAdministratorOrItsOwnerThroughTheResourceManager) {
  PeerIdentity admin = identity("admin1", false);
  // The second argument marks a cluster daemon. That is not enough by itself: the same identity is
  // accepted from kRm and filtered from kElsewhere.
  PeerIdentity rm = identity("root", true);
  struct Case {
    const char* what;
    std::vector<StepSpec> steps;
    std::string request;
    const char* from;
    PeerIdentity who;
    std::vector<int> answered;  // empty: none
    bool deleted;
    const char* log;
  } cases[] = {
      {"an administrator, idle and held steps", {{S::STATE_IDLE, {}}, {S::STATE_HOLD, {}}},
       delete_request("host.1", ""), kElsewhere, admin, {0}, true, "Job host.1 removed"},
      {"an administrator naming another user", {{S::STATE_IDLE, {}}}, delete_request("host.1", "mallory"),
       kElsewhere, admin, {0}, true, "Job host.1 removed"},
      {"the resource manager for the owner", {{S::STATE_IDLE, {}}}, delete_request("host.1", "alice"), kRm, rm,
       {0}, true, "Job host.1 removed"},
      {"the resource manager for another user", {{S::STATE_IDLE, {}}}, delete_request("host.1", "mallory"), kRm,
       rm, {2}, false, "DELETE: User mallory can not delete job host.1"},
      {"the resource manager naming nobody", {{S::STATE_IDLE, {}}}, delete_request("host.1", ""), kRm, rm, {2},
       false, "DELETE: User (none) can not delete job host.1"},
      {"a running step", {{S::STATE_IDLE, {}}, {S::STATE_RUNNING, {M::STATE_RUNNING}}},
       delete_request("host.1", ""), kElsewhere, admin, {3}, false,
       "Job host.1 not deleted because step host.1.1 in RUNNING state"},
      {"an unknown job", {{S::STATE_IDLE, {}}}, delete_request("host.9", ""), kElsewhere, admin, {1}, false,
       "Job host.9 not found"},
      {"the owner itself", {{S::STATE_IDLE, {}}}, delete_request("host.1", "alice"), kElsewhere,
       identity("alice", false), {}, false, kFiltered},
      {"another user naming the owner", {{S::STATE_IDLE, {}}}, delete_request("host.1", "alice"), kElsewhere,
       identity("mallory", false), {}, false, kFiltered},
      {"an administrator without a credential", {{S::STATE_IDLE, {}}}, delete_request("host.1", ""), kElsewhere,
       identity("admin1", false, false), {}, false, kFiltered},
      {"a cluster daemon not the resource manager", {{S::STATE_IDLE, {}}}, delete_request("host.1", "alice"),
       kElsewhere, rm, {}, false, kFiltered},
      {"a request cut short", {{S::STATE_IDLE, {}}}, record(xstr("host.1")), kElsewhere, admin, {}, false,
       "DELETE: Cannot receive user name from API."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    filed(c.steps);
    // Opened after the steps are filed, so the text searched below comes from the request and not
    // from the setup.
    CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION | D_NETWORK);
    EXPECT_EQ(send<JobDeleteInboundTransaction>(c.request, c.from, c.who), c.answered);
    EXPECT_EQ(!job_filed(), c.deleted);
    EXPECT_FALSE(d->deleted_without_exclusive_lock) << "the trees change under their exclusive lock";
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    if (!c.deleted) {
      // The check does not end the test, so the remaining cases still run; the release therefore
      // needs its own null test.
      ScheddStep* ss = stepRecord(0);
      EXPECT_NE(ss, nullptr) << "the steps stay filed";
      if (ss) ss->rel_stepRef("test");
    }
  }
}

// The resource manager's own account may be an administrator (root often
// is): a relayed request still needs the owner it names.
TEST_F(JobOrdersTest, ARelayedDeleteIsNotAnAdministratorsForTheResourceManagersAccount) {
  Vector<string> admins(0, 5);
  admins.insert(string("admin1"));
  // Now the sending account matches the administrator list by name. The answer must still be 2 for
  // a wrong owner and for an empty one, just as when root is not listed.
  admins.insert(string("root"));
  CvUserCommand::setAdministrators(admins);
  PeerIdentity rm = identity("root", true);
  for (const char* user : {"mallory", ""}) {
    SCOPED_TRACE(user);
    filed({{S::STATE_IDLE, {}}});
    EXPECT_EQ(send<JobDeleteInboundTransaction>(delete_request("host.1", user), kRm, rm), std::vector<int>{2});
    EXPECT_TRUE(job_filed());
  }
}

// Each complete request from the central manager is answered with 1, even when no priority
// changes. What tells the manager that the step is gone is the JobRemovedCmd notice, expected for
// a step that has ended, is being removed or is not held here.
TEST_F(JobOrdersTest, ThePriorityChangesOnlyForAStepThatHasNotEnded) {
  struct Case {
    const char* what;
    S state;
    std::string request;
    std::vector<int> answered;
    int priority;
    std::vector<int> notices;
  } cases[] = {
      {"an idle step", S::STATE_IDLE, record(xstr("host.1.0") + ints({42})), {1}, 42, {}},
      {"a completed step", S::STATE_COMPLETED, record(xstr("host.1.0") + ints({42})), {1}, 7, {JobRemovedCmd}},
      {"a step being removed", S::STATE_REMOVE_PENDING, record(xstr("host.1.0") + ints({42})), {1}, 7,
       {JobRemovedCmd}},
      {"a step not held here", S::STATE_IDLE, record(xstr("host.1.9") + ints({42})), {1}, 7, {JobRemovedCmd}},
      {"a request cut short", S::STATE_IDLE, record(xstr("host.1.0")), {}, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    filed({{c.state, {}}, {S::STATE_IDLE, {}}});
    // A starting value that differs both from the 42 requested and from the 0 of a newly filed
    // step, so that an untouched priority can be told from one that was set or reset.
    test_step(job, 0)->priority(7);
    EXPECT_EQ(send<JobPrioInboundTransaction>(c.request, kCm, identity("root", true)), c.answered);
    EXPECT_EQ(test_step(job, 0)->priority(), c.priority);
    EXPECT_EQ(d->notices(), c.notices);
  }
  // The same request and identity as in the first case, with only the address changed: the
  // priority is the central manager's to set. No priority was given to this step, so it stays at
  // 0.
  filed({{S::STATE_IDLE, {}}});
  CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION | D_NETWORK);
  EXPECT_EQ(send<JobPrioInboundTransaction>(record(xstr("host.1.0") + ints({42})), kElsewhere, identity("root", true)),
            std::vector<int>{});
  EXPECT_NE(log.text().find(kFiltered), std::string::npos);
  EXPECT_EQ(test_step(job, 0)->priority(), 0);
}

// The answer is 1 whether or not the step is held here, and -1 when the reason text is missing. A
// code of 0 in the table means that the step was left alone; the two that end carry 1002 and the
// reason sent.
TEST_F(JobOrdersTest, AStepThatCanNeverRunEndsNotRunWithItsCompletionCode) {
  struct Case {
    const char* what;
    Job::step_type type;
    std::string request;
    const char* from;
    std::vector<int> answered;
    S after;
    int code;
    size_t api_notices;
  } cases[] = {
      {"a batch step", Job::BATCH, record(xstr("host.1.0") + xstr("dependency false")), kCm, {1}, S::STATE_NOTRUN,
       1002, 0},
      {"an interactive step", Job::INTERACTIVE, record(xstr("host.1.0") + xstr("dependency false")), kCm, {1},
       S::STATE_NOTRUN, 1002, 1},
      {"a step not held here", Job::BATCH, record(xstr("host.1.9") + xstr("x")), kCm, {1}, S::STATE_IDLE, 0, 0},
      {"a request cut short", Job::BATCH, record(xstr("host.1.0")), kCm, {-1}, S::STATE_IDLE, 0, 0},
      {"another peer", Job::BATCH, record(xstr("host.1.0") + xstr("x")), kElsewhere, {}, S::STATE_IDLE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    filed({{S::STATE_IDLE, {}}, {S::STATE_IDLE, {}}}, c.type);
    // An interactive step has a submitter waiting on a host and port. With both set, one notice to
    // the API is expected; the batch step gets none.
    if (c.type == Job::INTERACTIVE) {
      job->submitHost(string("submit.test"));
      job->apiPort(9999);
    }
    EXPECT_EQ(send<JobNotrunInboundTransaction>(c.request, c.from, identity("root", true)), c.answered);
    // The step may end on a worker after the answer is already back, so the state is waited for
    // and not read once.
    EXPECT_TRUE(eventually([&] { return state(0) == c.after; }, kWorkerWaitMs)) << Step::stateName(state(0));
    EXPECT_EQ(test_step(job, 0)->completionCode(), c.code);
    EXPECT_EQ(d->api().size(), c.api_notices);
    if (c.code) {
      string text;
      EXPECT_NE(std::string(test_step(job, 0)->getMessages(text).c_str()).find("dependency false"),
                std::string::npos);
    }
    EXPECT_TRUE(d->notices().empty()) << "the manager decided it: it is not told";
  }
}

// This order is never answered, so success and failure look alike to the sender. Only the stored
// time, the message passed to the resource manager and the log tell the cases apart.
TEST_F(JobOrdersTest, TheEligibilityTimeIsKeptAndPassedToTheResourceManager) {
  struct Case {
    const char* what;
    std::string request;
    const char* from;
    time_t eligible;
    size_t to_resource_manager;
    const char* log;
  } cases[] = {
      {"a step held here", record(xstr("host.1.0") + ints({1700000000})), kCm, 1700000000, 1,
       "JOB ELIGIBILITY: Step host.1.0 new eligibility time 1700000000."},
      {"a step not held here", record(xstr("host.1.9") + ints({1700000000})), kCm, 0, 0,
       "JOB ELIGIBILITY: Cannot find step host.1.9. Ignored!"},
      {"a request cut short", record(xstr("host.1.0")), kCm, 0, 0,
       "JOB ELIGIBILITY: Step host.1.0 cannot receive eligibility time from CM."},
      {"another peer", record(xstr("host.1.0") + ints({1700000000})), kElsewhere, 0, 0, kFiltered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    filed({{S::STATE_IDLE, {}}});
    CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION | D_NETWORK);
    EXPECT_EQ(send<JobEligibleInboundTransaction>(c.request, c.from, identity("root", true)), std::vector<int>{});
    EXPECT_EQ(test_step(job, 0)->eligibilityTime(), c.eligible);
    EXPECT_EQ(d->resourceManager().size(), c.to_resource_manager);
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
  }
}

// Method 8 is stored as 8, and another value such as 5 is stored as 4. A container step takes the
// reservation as its flexible one: res.7 goes there, while its own reservation stays "old" and its
// binding stays 0.
TEST_F(JobOrdersTest, AReservationBindingIsFirmUnlessSoftWasAsked) {
  struct Case {
    const char* what;
    bool container;
    std::string request;
    const char* from;
    std::vector<int> answered;
    const char* reservation;
    const char* flexible;
    int binding;
  } cases[] = {
      {"soft", false, record(xstr("host.1.0") + xstr("res.7") + ints({8})), kCm, {0}, "res.7", "", 8},
      {"any other method", false, record(xstr("host.1.0") + xstr("res.7") + ints({5})), kCm, {0}, "res.7", "", 4},
      {"a container step", true, record(xstr("host.1.0") + xstr("res.7") + ints({8})), kCm, {0}, "old", "res.7",
       0},
      {"a step not held here", false, record(xstr("host.1.9") + xstr("res.7") + ints({8})), kCm, {0}, "old", "", 0},
      {"a request cut short", false, record(xstr("host.1.0") + xstr("res.7")), kCm, {}, "old", "", 0},
      {"another peer", false, record(xstr("host.1.0") + xstr("res.7") + ints({8})), kElsewhere, {}, "old", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    filed({{S::STATE_IDLE, {}}});
    KmStep* s = test_step(job, 0);
    s->_container_step = c.container ? 1 : 0;
    s->_reservation_id = "old";
    s->_requested_reservation_id = "asked";
    EXPECT_EQ(send<JobBindInboundTransaction>(c.request, c.from, identity("root", true)), c.answered);
    EXPECT_EQ(std::string(s->_reservation_id.c_str()), c.reservation);
    EXPECT_EQ(std::string(s->_flex_reservation_id.c_str()), c.flexible);
    EXPECT_EQ(s->_reservation_binding, c.binding);
    // An answer of 0 does not prove a binding, because a step not held here gets it too. That case
    // is picked out by its label, so the text here must change together with the table. A binding,
    // also that of a container step, clears the requested reservation.
    bool bound = c.answered == std::vector<int>{0} && std::string(c.what) != "a step not held here";
    EXPECT_EQ(s->_requested_reservation_id.length() == 0, bound);
  }
}

// The field order is the wire order: step id, user, kind of termination, the name to verify, then
// two integers left at 0.
std::string signal_request(const std::string& id, const std::string& user, int type, const std::string& verify) {
  return record(xstr(id) + xstr(user) + ints({type}) + xstr(verify) + ints({0, 0}));
}

// Two rules are tested apart. Any kind other than removal is refused even for an administrator,
// and removal is refused for the owner. Both refusals answer -3 and leave the step running, so the
// log text shows which rule applied.
TEST_F(JobOrdersTest, AContainerStepIsOnlyRemovedAndOnlyByAnAdministrator) {
  PeerIdentity alice = identity("alice", false);
  PeerIdentity admin = identity("admin1", false);
  struct Case {
    const char* what;
    std::string request;
    PeerIdentity who;
    std::vector<int> answered;
    S after;
    const char* log;
  } cases[] = {
      {"an administrator removes it", signal_request("host.1.0", "admin1", TERMINATE_BY_REMOVE, ""), admin, {1},
       S::STATE_REMOVE_PENDING, "will be terminated by"},
      {"the owner removes it", signal_request("host.1.0", "alice", TERMINATE_BY_REMOVE, "alice"), alice, {-3},
       S::STATE_RUNNING, "Step host.1.0 is container step which can not be terminated by non-administrator"},
      {"an administrator vacates it", signal_request("host.1.0", "admin1", TERMINATE_BY_VACATE, ""), admin, {-3},
       S::STATE_RUNNING,
       "TERMINATE: User admin1 can not vacate or send a signal to step host.1.0 because it is a container step"},
      {"the owner holds it", signal_request("host.1.0", "alice", TERMINATE_BY_USER_HOLD, "alice"), alice, {-3},
       S::STATE_RUNNING, "because it is a container step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    filed({{S::STATE_RUNNING, {M::STATE_RUNNING}}});
    test_step(job, 0)->_container_step = 1;
    CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION | D_NETWORK);
    EXPECT_EQ(send<JobControlSignalInboundTransaction>(c.request, kElsewhere, c.who), c.answered);
    EXPECT_TRUE(eventually([&] { return state(0) == c.after; }, kWorkerWaitMs)) << Step::stateName(state(0));
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
  }
}

}  // namespace
