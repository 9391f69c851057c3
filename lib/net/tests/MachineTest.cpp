/*
 * Checks the versions a Machine keeps, how a thread reports its peer's version, and the traces,
 * registry and reference counts around it. A Machine holds a current version and a last known one;
 * setVersion(-1) clears the first and leaves the second, which is what calling_peer_version()
 * answers through the thread's remote machine. The trace tests create their CaptureLog before the
 * calls it is to record.
 */
#include "net/Machine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"

TEST(MachineTest, VersionsFollowSetVersion) {
  Machine m("node1");
  EXPECT_EQ(m.getVersion(), -1);
  EXPECT_EQ(m.getLastKnownVersion(), -1);
  m.setVersion(225);
  EXPECT_EQ(m.getVersion(), 225);
  EXPECT_EQ(m.getLastKnownVersion(), 225);
  m.setVersion(-1);
  EXPECT_EQ(m.getVersion(), -1);
  EXPECT_EQ(m.getLastKnownVersion(), 225);
}

TEST(MachineTest, RaiseVersionLiftsOnlyAnUnknownOrLowerLastKnownVersion) {
  struct Case {
    int before;  // -1: never learnt
    bool raised;
    // Both versions after raiseVersion(230): 150 rises to 230, while 231 stays and the call
    // returns false.
    int after;
  } cases[] = {{-1, true, 230}, {150, true, 230}, {229, true, 230}, {230, false, 230}, {231, false, 231}};
  for (const Case& c : cases) {
    Machine m("node1");
    if (c.before != -1) m.setVersion(c.before);
    EXPECT_EQ(m.raiseVersion(230), c.raised) << c.before;
    EXPECT_EQ(m.getLastKnownVersion(), c.after) << c.before;
    EXPECT_EQ(m.getVersion(), c.after) << c.before;
  }
}

// The wire forms ask sdo/ for the calling thread's peer version: the
// thread's remote machine answers with its last known version, and other
// threads have none.
TEST(MachineTest, TheCallingThreadsMachineAnswersItsPeerVersion) {
  Thread::initialize();
  EXPECT_EQ(calling_peer_version(), kNoPeerVersion) << "a thread without a peer machine";
  Machine m("peer");
  Thread::getThread()->remoteMachine(&m);
  EXPECT_EQ(calling_peer_version(), -1) << "a machine whose version was never learnt";
  m.setVersion(150);
  EXPECT_EQ(calling_peer_version(), 150);
  m.setVersion(-1);
  EXPECT_EQ(calling_peer_version(), 150) << "the last known version stays";
  int other = 0;
  std::thread([&] { other = calling_peer_version(); }).join();
  EXPECT_EQ(other, kNoPeerVersion) << "another thread has no peer machine";
  // m is a local, so the thread must let go of it before it is destroyed.
  Thread::getThread()->remoteMachine(nullptr);
  EXPECT_EQ(calling_peer_version(), kNoPeerVersion);
}

TEST(MachineTest, ProtocolLockIsTraced) {
  CaptureLog log(D_LOCKING);
  Machine m("node1");
  m.getLastKnownVersion();
  std::string text = log.text();
  EXPECT_NE(text.find("Attempting to lock protocol lock for read."), std::string::npos) << text;
  EXPECT_NE(text.find("Releasing lock on protocol lock."), std::string::npos) << text;
}

TEST(MachineTest, ReferenceTracesNeedBothCategories) {
  struct Case {
    DebugFlags cats;
    bool traced;
  } cases[] = {{D_REFCOUNT, false}, {D_REFCOUNT | D_MACHINE, true}};
  for (const auto& c : cases) {
    CaptureLog log(c.cats);
    // A new machine starts at count 0, so the pair of calls goes to 1 and back to 0; m isn't
    // touched after that. The trace prints the name in lower case.
    auto* m = new Machine("Traced.Host");
    m->get_ref(nullptr);
    m->rel_ref(nullptr);
    std::string text = log.text();
    if (c.traced) {
      EXPECT_EQ(text,
                "+REF(MACHINE): traced.host: count incremented to 1, label NULL.\n"
                "-REF(MACHINE): traced.host: count decremented to 0, label NULL.\n");
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

TEST(MachineTest, RegistryFindsByNameWithoutCase) {
  Machine* a = Machine::get_machine("Alpha.Example");
  Machine* b = Machine::find_machine("alpha.example", 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Machine::find_machine("beta.example", 1), nullptr);
  EXPECT_EQ(Machine::nameCompare("Alpha", "alpha"), 0);
  EXPECT_NE(Machine::nameCompare("alpha", "alpha2"), 0);
  // Both successful look-ups returned the same machine, and each gets its own rel_ref() before the
  // registry is cleared.
  a->rel_ref(nullptr);
  b->rel_ref(nullptr);
  Machine::clearRegistry();
}

// With the count starting at 0, the very first release is one too many. EXPECT_DEATH runs it in a
// child process, so the test program survives the abort.
TEST(MachineDeathTest, ReleaseBelowZeroAborts) {
  EXPECT_DEATH(
      {
        Machine* m = new Machine("x");
        m->rel_ref(nullptr);
      },
      "");
}
