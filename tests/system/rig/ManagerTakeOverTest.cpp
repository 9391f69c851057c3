// The manager roles on the rig: when the host of a manager dies, the next
// candidate's master takes the role over, starts the manager, tells the
// administrators and the RAS log, and every master switches to it, while
// jobs queued before and after the death complete; when the primary comes
// back the alternate steps back to stand-by and jobs keep flowing. With
// three candidates of which only the last lives, the belief moves one place
// per check before the last takes over. As root, where the machine can make
// namespaces (the tests skip otherwise).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/system/rig/TakeOverSteps.h"

namespace {

// One manager role: the hosts' roles (host1 the primary, A; host2 the
// alternate, B; host3 runs jobs), the manager's program and the texts the
// masters use for it.
struct RoleCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> roles;
  const char* program;  // as rig.sh names it
  const char* role;     // "central manager", "resource manager"
  const char* recovery_mail;
  const char* return_mail;
  const char* ras_id;
  const char* ras_message;  // for host1
  const char* retiring_sent;
  const char* retiring_received;
  // The central manager's host while host1 is down, and once it is back.
  const char* cm_while_down;
  const char* cm_after_return;
};

void PrintTo(const RoleCase& c, std::ostream* os) {
  *os << c.name;
}

const RoleCase kRoles[] = {
    {"CentralManager",
     {{"host1", "cm"}, {"host2", "cm,rm,schedd,startd"}, {"host3", "schedd,startd"}},
     "negotiator",
     "central manager",
     "Central manager recovery took place",
     "Alternate central manager returned to stand-by state",
     "CV001003",
     "The central_manager on machine host1 is down.",
     "Master::exit_CM_state - about to send CM_RETIRING to host1",
     "Received CM_retiring from machine = host2",
     "host2",
     "host1"},
    {"ResourceManager",
     {{"host1", "rm"}, {"host2", "cm,rm,schedd,startd"}, {"host3", "schedd,startd"}},
     "resmgr",
     "resource manager",
     "Resource manager recovery took place",
     "Alternate resource manager returned to stand-by state",
     "CV001004",
     "The resource manager on machine host1 is down.",
     "Master::exit_RESD_state - about to send RESD_RETIRING to host1",
     "Received resd_retiring from machine = host2",
     "host2",
     "host2"},
};

class ManagerTakeOver : public TakeOverSteps, public ::testing::WithParamInterface<RoleCase> {
 protected:
  Rig::Options rigOptions() const override { return takeOverOptions(GetParam().roles); }
};

TEST_P(ManagerTakeOver, TheAlternateTakesOverAndStepsBackWhenThePrimaryReturns) {
  const RoleCase& c = GetParam();
  const std::string role = c.role;
  const std::vector<std::string> masters{"host2", "host3"};

  // Two jobs run (one starter on each execution host) when host1 dies.
  std::vector<std::string> ids{submitGated("host3", "before1"), submitGated("host3", "before2")};
  ASSERT_TRUE(expectStarted("before1"));
  ASSERT_TRUE(expectStarted("before2"));

  size_t b_from = mark("host2", "master"), c_from = mark("host3", "master");
  // The host dies: its master first (it would start its manager again),
  // then the manager.
  ASSERT_GT(rig.kill_program("host1", "master"), 0);
  ASSERT_GT(rig.kill_program("host1", c.program), 0);
  ids.push_back(submitGated("host3", "after1"));
  ids.push_back(submitGated("host3", "after2"));

  // B takes over, starts the manager, mails the administrators and writes
  // the RAS record naming the silent host; every living master switches.
  expectLog("host2", "master", "Alternate " + role + " host2 will become an active " + role + "\n", b_from,
            kTakeOverMs, "the take-over");
  expectRunning("host2", c.program, true, kJobMs);
  expectMail("host2", c.recovery_mail);
  std::vector<std::string> ras = expectRas("host2", {c.ras_id, c.ras_message});
  for (const std::string& line : ras) {
    EXPECT_NE(line.find("host1:Corva_master"), std::string::npos) << line;
    EXPECT_NE(line.find("Corva_negotiator"), std::string::npos) << line;
  }
  for (const std::string& h : masters)
    expectLog(h, "master", "Switching " + role + " to host2\n", h == "host2" ? b_from : c_from, kJobMs,
              "the switch to host2");

  // The jobs queued before and after the death complete.
  openGate();
  for (const char* job : {"after1", "after2"}) expectStarted(job);
  for (const std::string& id : ids) EXPECT_TRUE(expectEnded(c.cm_while_down, id)) << id;

  // host1 comes back: B steps back in its favour, tells it so and stops
  // its manager; the masters switch back.
  b_from = mark("host2", "master");
  c_from = mark("host3", "master");
  ASSERT_GT(rig.relaunch("host1"), 0) << rig.why();
  expectLog("host2", "master", "Alternate " + role + " host2 will return to stand-by state\n", b_from,
            kTakeOverMs, "the step back");
  expectLog("host2", "master", c.retiring_sent, b_from, kJobMs, "the retiring transaction");
  expectLog("host1", "master", c.retiring_received, 0, kJobMs, "the retiring transaction");
  expectRunning("host2", c.program, false, kJobMs);
  expectRunning("host1", c.program, true, kJobMs);
  expectMail("host2", c.return_mail);
  for (const std::string& h : masters)
    expectLog(h, "master", "Switching " + role + " to host1\n", h == "host2" ? b_from : c_from, kJobMs,
              "the switch back to host1");

  // Jobs keep flowing.
  std::string last = submitGated("host3", "back");
  EXPECT_TRUE(expectStarted("back"));
  EXPECT_TRUE(expectEnded(c.cm_after_return, last));
}

INSTANTIATE_TEST_SUITE_P(Roles, ManagerTakeOver, ::testing::ValuesIn(kRoles),
                         [](const ::testing::TestParamInfo<RoleCase>& i) {
                           return std::string(i.param.name);
                         });

// Candidates A, B and C of the central manager: only C lives on.
class LastCandidate : public TakeOverSteps {
 protected:
  Rig::Options rigOptions() const override {
    return takeOverOptions({{"host1", "cm"}, {"host2", "cm"}, {"host3", "cm,rm,schedd,startd"}});
  }
};

TEST_F(LastCandidate, BelievesTheNextCandidateAtTheFirstCheckAndTakesOverAtTheSecond) {
  size_t from = mark("host3", "master");
  ASSERT_GT(rig.kill_program("host1", "master"), 0);
  ASSERT_GT(rig.kill_program("host1", "negotiator"), 0);
  ASSERT_GT(rig.kill_program("host2", "master"), 0);

  const std::string silent_a = "NOT receiving heartbeat from central manager host1\n";
  const std::string silent_b = "NOT receiving heartbeat from central manager host2\n";
  const std::string take = "Alternate central manager host3 will become an active central manager\n";
  ASSERT_NE(expectLog("host3", "master", take, from, kTakeOverMs, "the take-over"), std::string::npos);
  // One read of the log once the last line is there: A's silence, then a
  // further check, B's silence, the take-over, in that order.
  std::string log = text("host3", "master");
  size_t a = log.find(silent_a, from);
  ASSERT_NE(a, std::string::npos) << log.substr(from);
  size_t check = log.find("Checking for heartbeat.\n", a + silent_a.size());
  size_t b = log.find(silent_b, from);
  ASSERT_NE(b, std::string::npos) << log.substr(from);
  size_t t = log.find(take, from);
  EXPECT_LT(a, check) << log.substr(from);
  EXPECT_LT(check, b) << "B's silence was judged in the check that found A's:\n" << log.substr(from);
  EXPECT_LT(b, t) << log.substr(from);
  EXPECT_EQ(log.find(silent_a, a + 1), std::string::npos) << "A was judged twice:\n" << log.substr(from);

  // The RAS record names B, the candidate believed active when C took
  // over; C runs the central manager and is the one its master switches to.
  std::vector<std::string> ras =
      expectRas("host3", {"CV001003", "The central_manager on machine host2 is down."});
  for (const std::string& line : ras) EXPECT_NE(line.find("host2:Corva_master"), std::string::npos) << line;
  expectRunning("host3", "negotiator", true, kJobMs);
  expectLog("host3", "master", "Switching central manager to host3\n", from, kJobMs, "the switch");
}

}  // namespace
