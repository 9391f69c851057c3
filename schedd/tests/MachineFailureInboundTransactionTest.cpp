// The central manager's notice of failed machines: which statuses go
// machine-down, what the manager is answered, the dispatch that follows,
// and the notices that change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MachineFailureInboundTransaction.h"
#include "fwork/CommandDriver.h"
#include "net/PeerIdentity.h"
#include "sdo/testing/WireBytes.h"
#include "tests/ScheddTestPeer.h"
#include "tests/StepOrderFixture.h"
#include "util/testing/CaptureLog.h"

namespace {
using schedd_test::Conn;
using schedd_test::kWorkerWaitMs;
using schedd_test::answers;
using schedd_test::identity;
using schedd_test::record;
using wire_bytes::ints;
using wire_bytes::str_elem;
using wire_bytes::xstr;
using M = Status::state_code;
using S = Step::state_code;

// Feeds encoded notices to MachineFailureInboundTransaction through CommandDriver and compares the
// integers it answers, its log lines and the states left in the step. notice() builds a request,
// and send() runs it with a chosen sender, identity and write failure. The tests expect 1 for a
// notice that was acted on, -1 for an unknown step or machine, -2 when no listed machine was in a
// state to fail, and no answer at all for an unreadable or refused request. Jobs come from
// StepOrderFixture, and file() must run before a notice is sent.
constexpr const char* kCm = "192.0.2.200";

// Encodes an array as its type tag, the number of elements and then the elements: two machines
// give CV_ArrayType, 2 and two strings. The count is what lets a test declare more names than it
// sends.
std::string names(const std::vector<std::string>& machines) {
  std::string out = ints({CV_ArrayType, static_cast<int>(machines.size())});
  for (const std::string& m : machines) out += str_elem(m);
  return out;
}

std::string notice(const std::string& sid, const std::vector<std::string>& machines) {
  return record(str_elem(sid) + names(machines));
}

class MachineFailureTest : public ::testing::Test, public schedd_test::StepOrderFixture {
 protected:
  void TearDown() override {
    // Cleared before finish(), so that no identity from a test is still set while the daemon is
    // taken down.
    set_current_peer_identity(nullptr);
    take_refused_transaction();
    finish();
  }
  std::vector<int> send(const std::string& request, const char* from = kCm,
                        const PeerIdentity& who = identity("root", true), bool fail_writes = false) {
    // The manager's address is kCm on each call, so the from argument alone decides whether the
    // sender's address matches.
    d->managerQueues().resetCentralManager(string(kCm));
    Machine* m = Machine::get_machine(from);
    Conn conn(request, fail_writes);
    // Only the address of who is kept, and who may be a temporary that dies with the caller's
    // expression. It therefore has to be unset before send() returns.
    set_current_peer_identity(&who);
    CommandDriver<MachineFailureInboundTransaction>::run(conn.stream, m, nullptr);
    set_current_peer_identity(nullptr);
    take_refused_transaction();
    // Gives back the reference that get_machine took above.
    m->rel_ref("test");
    return answers(conn.peer->out);
  }
  // Points into the live step, so callers hold a StepLockGuard while they use the result.
  Status* status(int machine) {
    return test_step(job, 0)->machineStatus(machines[static_cast<size_t>(machine)]->name());
  }
};

TEST_F(MachineFailureTest, TwoRunningMachinesGoDownAndTheStepIsVacated) {
  file({{S::STATE_RUNNING, {M::STATE_RUNNING, M::STATE_RUNNING, M::STATE_RUNNING}}});
  EXPECT_EQ(send(notice("host.1.0", {"192.0.2.1", "192.0.2.2"})), std::vector<int>{1});
  // The answer can arrive before the step changes, as a worker thread does the vacating. The state
  // is therefore polled for up to kWorkerWaitMs.
  EXPECT_TRUE(eventually([&] { return state(0) == S::STATE_VACATE_PENDING; }, kWorkerWaitMs))
      << Step::stateName(state(0));
  ScheddStep* ss = stepRecord(0);
  {
    // The inner block ends the lock before rel_stepRef gives up the reference, so the guard never
    // outlives the hold on the record.
    StepLockGuard hold(ss, TracedLock::READ, "test");
    // One message names both failed machines and is stored on the second one's status. The first
    // one's status gets none.
    EXPECT_EQ(status(0)->messageLevel(), Status::MSG_NONE);
    ASSERT_EQ(status(1)->messages().size(), 1);
    EXPECT_EQ(status(1)->messages()[0],
              string("The following machines failed while attempting to run the job step:\n"
                     "\t192.0.2.1\n\t192.0.2.2\n"));
    EXPECT_EQ(status(1)->messageLevel(), Status::MSG_ERROR);
    // The flag marks a failure still to be handled, and must be gone once the step has reached
    // VACATE_PENDING.
    EXPECT_FALSE(test_step(job, 0)->getStepVars().flagIsSet(STEPVARS_FLAG_PENDING_MACHFAILURE));
  }
  ss->rel_stepRef("test");
}

TEST_F(MachineFailureTest, NoticesThatChangeNothing) {
  struct Case {
    const char* what;
    std::vector<M> states;
    std::string request;
    std::vector<int> answered;
    // Null where no log line is demanded; the answer and the states are still checked.
    const char* logged;
  } cases[] = {
      {"a machine not in the step",
       {M::STATE_RUNNING, M::STATE_RUNNING},
       notice("host.1.0", {"192.0.2.1", "192.0.2.9"}),
       {-1},
       "MACH_FAILURE: Machine 192.0.2.9, is not allocated to job step host.1.0."},
      {"a step not held",
       {M::STATE_RUNNING, M::STATE_RUNNING},
       notice("host.1.5", {"192.0.2.1"}),
       {-1},
       "MACH_FAILURE: Could not find corresponding ScheddStep for host.1.5."},
      {"only idle and ended machines",
       {M::STATE_IDLE, M::STATE_COMPLETED},
       notice("host.1.0", {"192.0.2.1", "192.0.2.2"}),
       {-2},
       nullptr},
      {"no step id",
       {M::STATE_RUNNING, M::STATE_RUNNING},
       record(ints({CV_IntegerType, 4})),
       {},
       "MACH_FAILURE: Error receiving step id from Central Manager on 192.0.2.200."},
      {"the machine list cut short",
       {M::STATE_RUNNING, M::STATE_RUNNING},
       record(str_elem("host.1.0") + ints({CV_ArrayType, 2}) + str_elem("192.0.2.1")),
       {},
       "MACH_FAILURE: Error receiving machine list from Central Manager on 192.0.2.200."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes down the job of the previous case, so each notice meets a newly filed host.1.0.
    finish();
    file({{S::STATE_RUNNING, c.states}});
    // Made anew for each case, so a line logged by an earlier one cannot satisfy the search below.
    CaptureLog log(D_ALWAYS | D_NETWORK);
    EXPECT_EQ(send(c.request), c.answered);
    if (c.logged) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
    EXPECT_EQ(machineState(0, 0), c.states[0]);
    EXPECT_EQ(machineState(0, 1), c.states[1]);
    EXPECT_EQ(state(0), S::STATE_RUNNING);
  }
}

TEST_F(MachineFailureTest, OnlyTheCentralManagerMayTellAndAnUnsentAnswerPutsTheStatusesBack) {
  file({{S::STATE_RUNNING, {M::STATE_RUNNING, M::STATE_RUNNING}}});
  CaptureLog log(D_ALWAYS | D_NETWORK);
  // Each of these two requests breaks one condition: here the address is wrong and the identity
  // right, in the next the address is right and the identity is not.
  EXPECT_TRUE(send(notice("host.1.0", {"192.0.2.1"}), "192.0.2.201").empty());
  EXPECT_TRUE(send(notice("host.1.0", {"192.0.2.1"}), kCm, identity("alice", false)).empty());
  EXPECT_NE(log.text().find("Filter prevented transaction from executing."), std::string::npos);
  EXPECT_EQ(machineState(0, 0), M::STATE_RUNNING);

  // The notice itself is valid, but the write of the answer fails. The manager would not know that
  // it was taken, so both machines must be running again afterwards.
  send(notice("host.1.0", {"192.0.2.1", "192.0.2.2"}), kCm, identity("root", true), true);
  EXPECT_NE(log.text().find("MACH_FAILURE: Error sending acknowledgement for step host.1.0."),
            std::string::npos);
  EXPECT_EQ(machineState(0, 0), M::STATE_RUNNING);
  EXPECT_EQ(machineState(0, 1), M::STATE_RUNNING);
  EXPECT_EQ(state(0), S::STATE_RUNNING);
  ScheddStep* ss = stepRecord(0);
  {
    StepLockGuard hold(ss, TracedLock::READ, "test");
    // Putting the statuses back covers the failure message and its level too, not just the state.
    EXPECT_EQ(status(1)->messages().size(), 0);
    EXPECT_EQ(status(1)->messageLevel(), Status::MSG_NONE);
  }
  ss->rel_stepRef("test");
}

}  // namespace
