/*
 * Checks the daemon's small, self-contained answers: which step ids it accepts, its default ports,
 * the flags it reads from the environment, the texts for rejections and times, and the stopping of
 * its timers. Tests that need a daemon build a fresh Startd, so no daemon state passes from one
 * case to the next. The process environment is shared, however, and the switches test clears its
 * variables at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "config/CvConfig.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/TimeText.h"

namespace {

// Single dots are fine, but an empty id, a slash or two dots in a row are refused, even inside a
// longer name as in "h.1..0".
TEST(StartdTest, StepIdsThatWouldLeaveTheExecuteDirectoryAreRefused) {
  struct Case {
    const char* id;
    bool safe;
  } cases[] = {{"host.1.0", true}, {"a", true}, {"", false}, {"h/1.0", false}, {"..", false}, {"h.1..0", false}};
  for (const Case& c : cases) EXPECT_EQ(startd_step_id_is_safe(c.id), c.safe) << c.id;
}

TEST(StartdTest, DefaultPortsWithoutAClusterConfiguration) {
  // The expected ports hold only without a cluster, so the test stops here if one is set.
  ASSERT_EQ(CvConfig::this_cluster, nullptr);
  Startd d(1);
  EXPECT_EQ(d.netprocessStreamPort(), 9611);
  EXPECT_EQ(d.netprocessDgramPort(), 9615);
  EXPECT_EQ(d.getStepFromPID(1), nullptr);
}

TEST(StartdTest, EnvironmentSwitches) {
  struct Case {
    // In these five columns null leaves the variable unset. Values match by exact case:
    // "Network_Table" sets no barrier flag, "network_table" does.
    const char* barrier;
    const char* resolve;
    const char* connections;
    const char* ntbl_thread;
    const char* extra;
    // Compared as a whole word, so one flag too many fails as well.
    unsigned flags;
    // "3" gives scale 3 and the extra-buffer flag; "0", "x" and unset give 1 without it.
    int scale;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr,
       Startd::RESOLVE_ADDRESSES | Startd::CONNECTION_PER_NETTABLE | Startd::PROCESS_NTBL_THREAD, 1},
      {"complete_status", "no", "per_node", "no", "0", Startd::BARRIER_COMPLETE_STATUS, 1},
      {"Network_Table", "no", "per_transaction", "no", "3",
       Startd::CONNECTION_PER_NETTABLE_TX | Startd::EXTRA_NTBL_BUFFER, 3},
      {"network_table", "yes", "other", "yes", "x",
       Startd::BARRIER_NETTABLE | Startd::RESOLVE_ADDRESSES | Startd::CONNECTION_PER_NETTABLE |
           Startd::PROCESS_NTBL_THREAD,
       1},
      {"ready_status", "no", "per_node", "no", nullptr, Startd::BARRIER_READY_STATUS, 1},
  };
  auto set = [](const char* name, const char* v) {
    if (v)
      setenv(name, v, 1);
    else
      unsetenv(name);
  };
  for (const Case& c : cases) {
    Startd d(1);
    set("CV_BARRIER", c.barrier);
    set("CV_RESOLVE_ADDRESSES", c.resolve);
    set("CV_NTBL_TX_CONNECTIONS", c.connections);
    set("CV_PROCESS_NTBL_THREAD", c.ntbl_thread);
    set("CV_EXTRA_NTBL_BUFFER", c.extra);
    d.readEnvironmentSwitches();
    EXPECT_EQ(d.startd_environment_flags, c.flags) << (c.barrier ? c.barrier : "unset");
    EXPECT_EQ(d.ntbl_scale_factor, c.scale) << (c.extra ? c.extra : "unset");
  }
  for (const char* v : {"CV_BARRIER", "CV_RESOLVE_ADDRESSES", "CV_NTBL_TX_CONNECTIONS", "CV_PROCESS_NTBL_THREAD",
                        "CV_EXTRA_NTBL_BUFFER"})
    unsetenv(v);
}

TEST(StartdTest, RejectionTextsOfTheAdmissionReasons) {
  struct Case {
    int reason;
    const char* message;
    const char* want;  // the whole text, or (partial) a part of it
    bool partial;
  } cases[] = {
      {2, "", "Startd machine suspended, drained or flushed.", false},
      {3, "", "Startd unable to start Starter process.", false},
      {4, "", "Startd Class specified is not available.", false},
      {14, "", "Duplicate job key encountered.", false},
      {7, "", "Job step killed prior to starting.", false},
      {27, " (en0)", "Startd could not allocate the adapter windows. (en0)", false},
      {29, "h.1.0", "Startd could not build all Network Tables in time for the Step h.1.0", false},
      {30, "h.1.0", "The job step h.1.0 will be rejected", true},
      {99, "ignored", "", false},
  };
  for (const Case& c : cases) {
    // Copied at once, because the returned text is a temporary that ends with this statement.
    std::string text = StartdStep::rejectText(c.reason, c.message).c_str();
    if (c.partial)
      EXPECT_NE(text.find(c.want), std::string::npos) << c.reason << ": " << text;
    else
      EXPECT_EQ(text, c.want) << c.reason;
  }
}

TEST(StartdTest, DispatchTimesAreLocalTimeTextOrUnknown) {
  EXPECT_EQ(std::string(time_text(0).c_str()), "UNKNOWN");
  // One second past zero is already a real time; only 0 reads as unknown.
  for (time_t t : {static_cast<time_t>(1), static_cast<time_t>(1712345678)}) {
    char want[64];
    struct tm tmv;
    // Uses the zone of the running process, so the expected text holds wherever the test runs.
    localtime_r(&t, &tmv);
    strftime(want, sizeof want, "%a %b %e %H:%M:%S %Y", &tmv);
    EXPECT_EQ(std::string(time_text(t).c_str()), want) << t;
  }
}

TEST(StartdTest, TheShutdownStopsEveryTimerTheCombinedOneToo) {
  // Whichever of the two forms the accounting and limit passes run in, no
  // pass is left running through the freezer clean-up and the exit.
  const IntervalTimers::Intervals forms[] = {{0, 0, 60000}, {60000, 30000, 0}};
  for (const IntervalTimers::Intervals& form : forms) {
    Startd d(1);
    d.timers.set_intervals(form);
    // Proves the timers were set; otherwise the check after the cancel could pass without anything
    // having been stopped.
    ASSERT_EQ(d.timers.intervals(), form);
    d.cancelAllTimers();
    EXPECT_EQ(d.timers.intervals(), IntervalTimers::Intervals{}) << form.acct << " " << form.limit << " "
                                                                  << form.acct_limit;
  }
}

}  // namespace
