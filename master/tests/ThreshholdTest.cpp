// The thresholds of the file-system monitor: the hysteresis of check() and
// what each action says and does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "NotifyThreshhold.h"
#include "RecordingActions.h"
#include "SuspendThreshhold.h"
#include "TerminateThreshhold.h"
#include "util/testing/CaptureLog.h"

namespace {

// Records which action each check fired: 'L' low, 'H' high, '-' none.
class CountingThreshhold : public Threshhold {
 public:
  using Threshhold::Threshhold;
  // Both actions are replaced, so a check leaves just a letter and does nothing else. The message
  // is ignored.
  void lowAction(const string&) override { fired += 'L'; }
  void highAction(const string&) override { fired += 'H'; }
  std::string fired;
};

TEST(ThreshholdTest, FiresOnceOnEachCrossingWithHysteresis) {
  struct Case {
    const char* what;
    // Both bounds are exclusive: the low action needs a value below lower, the high one a value
    // above upper. With 100 and 200, neither 100 nor 200 fires.
    int64_t lower, upper;
    std::vector<int64_t> values;
    // For 99, 201, 300, 150, 99, 201 the result is "LH--LH": 99 fires low and arms high, 201 fires
    // high and arms low, 300 and 150 find nothing armed for them, then 99 and 201 repeat the pair.
    const char* fired;  // one letter per value
  } cases[] = {
      {"equal to the lower bound fires nothing", 100, 200, {100}, "-"},
      {"one below the lower bound fires", 100, 200, {101, 99}, "-L"},
      {"below the lower bound at the first check fires at once", 100, 200, {5}, "L"},
      {"staying below or between the bounds fires nothing more", 100, 200, {99, 50, 150, 99, 200}, "L----"},
      {"equal to the upper bound fires nothing", 100, 200, {99, 200}, "L-"},
      {"above the upper bound fires once and arms the low action",
       100,
       200,
       {99, 201, 300, 150, 99, 201},
       "LH--LH"},
      {"the high action waits for a low one", 100, 200, {150, 250, 300}, "---"},
      {"a lower bound of 0 never fires", 0, 0, {0, 0, 1}, "---"},
      {"beyond 32 bits like small values",
       5000000000LL,
       6000000000LL,
       {5000000000LL, 4999999999LL, 6000000000LL, 6000000001LL, 4294967297LL},
       "-L-HL"},
      {"a lower bound of the largest value still fires", INT64_MAX, INT64_MAX, {INT64_MAX - 1}, "L"},
  };
  for (const Case& c : cases) {
    // A new object for each case starts with only the low action armed, which the direction check
    // below confirms. It can do without an actions object because both actions are overridden.
    CountingThreshhold t("File System Size", "B", c.lower, c.upper, nullptr);
    EXPECT_EQ(t.direction(), Threshhold::GOING_DOWN);
    std::string got;
    for (int64_t v : c.values) {
      size_t before = t.fired.size();
      t.check(v, "msg");
      // The value is stored on each check, whether or not an action fired.
      EXPECT_EQ(t.currentValue(), v) << c.what;
      // Appends whatever this one check added. If both actions fired in a single check, two
      // letters would be added and the comparison would fail.
      got += t.fired.size() == before ? std::string("-") : t.fired.substr(before);
    }
    EXPECT_EQ(got, c.fired) << c.what;
  }
}

const char* kMsg = "Filesystem ID = 1 2\nDirectory(ies) =/var/log";

TEST(ThreshholdTest, NotifyMailsTheFallAndTheRecovery) {
  struct Case {
    const char* name;
    const char* unit;
    // Amounts are printed in steps of 1000, not 1024, with three decimals: 262144 B reads 262.144
    // KB and 1048576 B is rounded to 1.049 MB. Without a unit only the prefix remains, as in
    // 20.000 K.
    int64_t lower, upper, low_value, high_value;
    const char* low_subject;
    const char* low_body;
    const char* high_body;
  } cases[] = {
      {"File System Size", "B", 262144, 524288, 1000, 1048576, "File System Size Low",
       "Filesystem ID = 1 2\nDirectory(ies) =/var/log\nFile System Size has fallen below the specified lower "
       "Notify threshhold of 262.144 KB\nit is currently at 1.000 KB",
       "Filesystem ID = 1 2\nDirectory(ies) =/var/log\nFile System Size has recovered and is now above "
       "specified upper Notify threshhold of 524.288 KB\nit is currently at 1.049 MB"},
      {"Available Inodes", "", 20000, 30000, 12345, 999999, "Available Inodes Low",
       "Filesystem ID = 1 2\nDirectory(ies) =/var/log\nAvailable Inodes has fallen below the specified lower "
       "Notify threshhold of 20.000 K\nit is currently at 12.345 K",
       "Filesystem ID = 1 2\nDirectory(ies) =/var/log\nAvailable Inodes has recovered and is now above "
       "specified upper Notify threshhold of 30.000 K\nit is currently at 999.999 K"},
  };
  for (const Case& c : cases) {
    RecordingActions a;
    NotifyThreshhold t(c.name, c.unit, c.lower, c.upper, &a);
    CaptureLog log(D_ALWAYS);
    t.check(c.low_value, kMsg);
    t.check(c.high_value, kMsg);
    // The low subject is built from the threshold's name, while the recovery subject is the same
    // fixed text for space and for inodes.
    std::vector<std::string> want_calls = {std::string("mail ") + c.low_subject,
                                           "mail Filesystem Space recovered"};
    EXPECT_EQ(a.calls(), want_calls) << c.name;
    std::vector<std::string> want_bodies = {c.low_body, c.high_body};
    EXPECT_EQ(a.bodies(), want_bodies) << c.name;
    // The mailed text must also be in the log, ended by a newline.
    EXPECT_NE(log.text().find(std::string(c.low_body) + "\n"), std::string::npos) << c.name;
    EXPECT_NE(log.text().find(std::string(c.high_body) + "\n"), std::string::npos) << c.name;
  }
}

TEST(ThreshholdTest, SuspendStopsWhatItsFlagsNameAndResumesIt) {
  const std::string low_head =
      std::string(kMsg) +
      "\nFile System Size has fallen below the specified lower Suspend threshhold of 1.000 KB"
      "\nit is currently at 10 B";
  const std::string high_head = std::string(kMsg) +
                                "\nFile System Size has risen above the upper Suspend threshhold of 2.000 KB"
                                "\nit is currently at 3.000 KB";
  struct Case {
    const char* what;
    // For example 0x5 is binary 101: bit 0 for the logs and bit 2 for the schedd.
    int flags;  // bit order: logs, savelogs, schedd, startd, history, reservation history
    // The order matters: daemons are drained first, then the mail goes out, and only then are the
    // logs and the accounting switched off. The lines in the body follow an order of their own,
    // logs first.
    std::vector<std::string> low_calls;
    const char* low_lines;
    std::vector<std::string> high_calls;
    const char* high_lines;
  } cases[] = {
      {"no flag only mails", 0, {"mail Corvane suspended"}, "", {"mail Corvane resumed"}, ""},
      {"logs and schedd",
       0x5,
       {"drain 1", "mail Corvane suspended", "logs 0"},
       "\nCorvane logs are being stopped\nSchedd is being drained",
       {"resume 1", "mail Corvane resumed", "logs 1"},
       "\nCorvane logs are being resumed\nSchedd is being resumed"},
      {"startd only",
       0x8,
       {"drain 4", "mail Corvane suspended"},
       "\nStartd is being drained",
       {"resume 4", "mail Corvane resumed"},
       "\nStartd is being resumed"},
      {"every flag",
       0x3f,
       {"drain 1", "drain 4", "mail Corvane suspended", "logs 0", "savelogs 0", "acct 0", "resacct 0"},
       "\nCorvane logs are being stopped\nCorvane savelogs are being stopped\nSchedd is being drained"
       "\nStartd is being drained\nAccounting is being turned off\nReservation accounting is being turned "
       "off",
       {"resume 1", "resume 4", "mail Corvane resumed", "logs 1", "savelogs 1", "acct 1", "resacct 1"},
       "\nCorvane logs are being resumed\nCorvane savelogs are being resumed\nSchedd is being resumed"
       "\nStartd is being resumed\nAccounting is being turned on\nReservation accounting is being turned on"},
  };
  CaptureLog log(D_ALWAYS);
  for (const Case& c : cases) {
    RecordingActions a;
    SuspendThreshhold t("File System Size", "B", 1000, 2000, &a);
    t.setLogs(c.flags & 1);
    // The shift binds tighter than &, so this takes bit 1 alone. flags() must then pack the six
    // settings back into the same number.
    t.setSavelogs(c.flags >> 1 & 1);
    t.setSchedd(c.flags >> 2 & 1);
    t.setStartd(c.flags >> 3 & 1);
    t.setHistory(c.flags >> 4 & 1);
    t.setReservationHistory(c.flags >> 5 & 1);
    EXPECT_EQ(t.flags(), c.flags) << c.what;
    // 10 is below the lower bound of 1000 and fires the suspension; this also arms the resumption
    // that 3000, above 2000, fires further down.
    t.check(10, kMsg);
    EXPECT_EQ(a.calls(), c.low_calls) << c.what;
    // ASSERT, because the next line reads element 0, which must exist.
    ASSERT_EQ(a.bodies().size(), 1u) << c.what;
    EXPECT_EQ(a.bodies()[0], low_head + c.low_lines) << c.what;
    a.clear();
    t.check(3000, kMsg);
    EXPECT_EQ(a.calls(), c.high_calls) << c.what;
    ASSERT_EQ(a.bodies().size(), 1u) << c.what;
    EXPECT_EQ(a.bodies()[0], high_head + c.high_lines) << c.what;
  }
}

TEST(ThreshholdTest, SuspendFlagsKeepTheLowBitOnly) {
  SuspendThreshhold t("File System Size", "B", 1, 2, nullptr);
  // 2 has its low bit clear, so the logs stay off. 3 has it set, so the schedd's bit 2 goes on,
  // giving 0x4.
  t.setLogs(2);
  t.setSchedd(3);
  EXPECT_EQ(t.flags(), 0x4);
}

TEST(ThreshholdTest, TerminateLogsWithTheLogsOnThenMailsAndShutsDown) {
  for (int logs_were : {0, 1}) {
    RecordingActions a;
    // The state the logs were in before the action. The action must turn them on to write its text
    // and then put back this value, so both 0 and 1 are tried.
    a.logs_were = logs_were;
    TerminateThreshhold t("Available Inodes", "", 100, 200, &a);
    CaptureLog log(D_ALWAYS);
    t.check(99, kMsg);
    // The logs are back in their earlier state before the mail is sent, and the shutdown comes
    // last.
    std::vector<std::string> want = {"logs 1", "logs " + std::to_string(logs_were), "mail Corvane terminated",
                                     "shutdown 0"};
    EXPECT_EQ(a.calls(), want);
    std::string body = std::string("Corvane is being terminated because ") + kMsg +
                       "\nAvailable Inodes has fallen below the specified lower Terminate threshhold of 100"
                       "\nit is currently at 99";
    ASSERT_EQ(a.bodies().size(), 1u);
    EXPECT_EQ(a.bodies()[0], body);
    EXPECT_NE(log.text().find(body + "\n"), std::string::npos);
    // Its upper bound has no action.
    a.clear();
    t.check(1000, kMsg);
    EXPECT_TRUE(a.calls().empty());
    // After the rise the direction reads as it does on a new threshold, even though no action was
    // taken for it.
    EXPECT_EQ(t.direction(), Threshhold::GOING_DOWN);
  }
}

}  // namespace
