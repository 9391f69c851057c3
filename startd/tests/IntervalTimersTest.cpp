// The step's pending-transaction timer: what arming, re-arming and
// disarming change, and its action for a step the node no longer has.
#include <gtest/gtest.h>

#include <string>

#include "config/CvCluster.h"
#include "IntervalTimers.h"
#include "Startd.h"
#include "util/testing/CaptureLog.h"

namespace {

// The search resumes one character past each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Far beyond any test's run: the timer never fires here.
constexpr int kLong = 3600000;

// Each case replays a list of calls on a fresh timer. The interval and wait type are checked as
// the last call left them, while the wake and cancel counts cover the whole run: armed then
// disarmed ends at 0 and NONE, yet has logged one wake and one cancel.
TEST(PendingTxTimerTest, ArmingRearmingAndDisarming) {
  struct Call {
    int interval;
    PendingTxTimer::waitType wait;
  };
  struct Case {
    const char* name;
    std::vector<Call> calls;
    int want_interval;
    PendingTxTimer::waitType want_wait;
    int want_wakes;
    int want_cancels;
  } cases[] = {
      {"disarming a timer never armed", {{0, PendingTxTimer::NONE}}, 0, PendingTxTimer::NONE, 0, 0},
      {"armed for the children's status", {{kLong, PendingTxTimer::HIER_STATUS}}, kLong,
       PendingTxTimer::HIER_STATUS, 1, 0},
      {"the same interval again changes only what it waits on",
       {{kLong, PendingTxTimer::HIER_STATUS}, {kLong, PendingTxTimer::NTBL_RETRY}}, kLong,
       PendingTxTimer::NTBL_RETRY, 1, 0},
      {"armed, then disarmed", {{kLong, PendingTxTimer::HIER_STATUS}, {0, PendingTxTimer::NONE}}, 0,
       PendingTxTimer::NONE, 1, 1},
      {"a negative interval is only stored", {{-5, PendingTxTimer::HIER_STATUS}}, -5, PendingTxTimer::HIER_STATUS,
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    // The timer is created with new and ended through destroy(), with no delete here. It must not
    // be touched after that call.
    auto* t = new PendingTxTimer;
    t->monitor("h.example.1.0");
    for (const Call& call : c.calls) t->update_interval(call.interval, call.wait);
    EXPECT_EQ(t->interval.load(), c.want_interval);
    EXPECT_EQ(t->waiting(), c.want_wait);
    // The log is copied before destroy(), so nothing that destroy() may log can add to the counts
    // below.
    std::string text = log.text();
    t->destroy();
    EXPECT_EQ(count_of(text, "Wake up pending tx timer for h.example.1.0, with interval = "), c.want_wakes) << text;
    EXPECT_EQ(count_of(text, "Cancel pending tx timer for h.example.1.0."), c.want_cancels) << text;
  }
}

// The daemon is given no steps, so looking up h.example.9.0 has to miss. The action must log each
// miss and return without sending.
TEST(PendingTxTimerTest, AStepInNeitherTableIsLoggedAndLeftAlone) {
  Startd d(1);
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  auto* t = new PendingTxTimer;
  t->monitor("h.example.9.0");
  // Waiting on the children's status without being armed: the action is
  // run here, not by the timer.
  t->update_interval(0, PendingTxTimer::HIER_STATUS);
  t->IntervalAction();
  t->destroy();
  std::string text = log.text();
  // The wait type is logged as a number, and HIER_STATUS appears as 1.
  EXPECT_NE(text.find("Entered with waitingOn = 1."), std::string::npos) << text;
  EXPECT_NE(text.find("Could not find corresponding StartdStep for h.example.9.0."), std::string::npos) << text;
  EXPECT_NE(text.find("Could not find StartdStep for h.example.9.0 in reconstructed table."), std::string::npos)
      << text;
  EXPECT_NE(text.find("Step(h.example.9.0) does not exist"), std::string::npos) << text;
  EXPECT_EQ(text.find("H_STATUS_SEND"), std::string::npos) << "nothing is sent for a step that is gone\n" << text;
}

// HIERARCHICAL_STATUS_WAIT is read with the timers: unset or below 1 it is
// the default minute, any other value is taken as it is; the value in use
// is logged.
TEST(IntervalTimersTest, HierarchicalStatusWaitIsReadWithTheTimers) {
  // This has to be an ASSERT, because the next line dereferences the result.
  ASSERT_NE(CvCluster::fieldTable().findByKey("HIERARCHICAL_STATUS_WAIT"), nullptr);
  EXPECT_EQ(CvCluster::fieldTable().findByKey("HIERARCHICAL_STATUS_WAIT")->id, CV_VarHierarchicalStatusWait);
  struct Case {
    const char* name;
    bool set;
    int value;
    int want;
  } cases[] = {
      {"not set", false, 0, 60}, {"0", true, 0, 60},   {"-1", true, -1, 60},
      {"7", true, 7, 7},         {"100", true, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    // No case expects 1, so a reading that left the old value in place would fail in all of them.
    d.hierarchical_status_wait = 1;
    CvCluster cluster;
    // The first case leaves the keyword out of the cluster altogether, which is a different input
    // from setting it to 0, though both must give 60.
    if (c.set) cluster.set_int(CV_VarHierarchicalStatusWait, c.value);
    CaptureLog log(D_ALWAYS);
    d.timers.init_wakeup_timers(&cluster);
    EXPECT_EQ(d.hierarchical_status_wait.load(), c.want);
    // The line must show the value in use and not the configured one: for -1 it has to say 60
    // seconds.
    std::string line = "Configuration keyword: HIERARCHICAL_STATUS_WAIT = " + std::to_string(c.want) + " seconds";
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    // Replaces the intervals read from the cluster with default ones before d goes out of scope.
    d.timers.set_intervals(IntervalTimers::Intervals{});
  }
}

}  // namespace
