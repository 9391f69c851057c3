// The manager roles' state machine over a fake master (RoleHost) with a
// fake clock: take-over after silence, belief moving down the list, the
// step back, the primary that never yields, the time-out reports, and the
// set-up of each place in the list; every case runs for the three roles
// with their own texts.
#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <vector>

#include "ManagerRole.h"
#include "RoleTexts.h"
#include "util/Debug.h"
#include "util/testing/CaptureLog.h"

namespace {

// Records what the role asks of its master, and in which hold of the
// Configuration lock the switches and the RAS record come.
class FakeHost : public RoleHost {
 public:
  // The fake clock. It moves only when a test sets it, so the times below are written as 1000 plus
  // the seconds elapsed.
  time_t now = 1000;
  // The machine the role believes it runs on. It is set before init, which looks up its place in
  // the candidate list.
  std::string self = "c";
  int validate = 1;
  bool record = false;
  std::vector<std::string> calls;
  struct Mail {
    std::string subject, body;
    int lines;
  };
  std::vector<Mail> mails;
  std::vector<std::string> error_logs;
  // Models the lock as one word: "none", "shared" or "exclusive". It starts as "shared" because
  // the tests call most of the role's methods as a thread that already holds the lock shared.
  std::string hold = "shared";  // what the calling thread holds
  std::vector<std::string> switch_holds, ras_holds;

  time_t roleNow() override { return now; }
  string roleLocalHost() override { return self.c_str(); }
  // Ignores case, so "A" and "a" are one candidate.
  int roleNameCompare(const string& a, const string& b) override { return strcasecmp(a.c_str(), b.c_str()); }
  int validateManager(RoleKind) override { return validate; }
  bool managerRecordExists(RoleKind) override { return record; }
  string managerExecutable(RoleKind) override { return "/bin/manager"; }
  void startRoleManager(RoleKind) override { calls.push_back("start"); }
  void stopRoleManager(RoleKind) override { calls.push_back("stop"); }
  void roleMail(const string& subject, const string& body, int lines) override {
    mails.push_back({subject.c_str(), body.c_str(), lines});
  }
  void roleErrorLog(const string& text) override { error_logs.push_back(text.c_str()); }
  void roleRas(RoleKind, const string& silent) override {
    calls.push_back(std::string("ras ") + silent.c_str());
    ras_holds.push_back(hold);
  }
  void sendRoleHeartbeat(RoleKind, const string& h) override { calls.push_back(std::string("heartbeat ") + h.c_str()); }
  void sendRoleRequest(RoleKind, const string& h) override { calls.push_back(std::string("request ") + h.c_str()); }
  void sendRoleRetiring(RoleKind, const string& h) override { calls.push_back(std::string("retiring ") + h.c_str()); }
  void sendRoleNotice(RoleKind, const string& h, const string& m) override {
    calls.push_back(std::string("notice ") + h.c_str() + "=" + m.c_str());
  }
  void switchManager(RoleKind, const string& n) override {
    calls.push_back(std::string("switch ") + n.c_str());
    switch_holds.push_back(hold);
  }
  void writeRoleRecord(RoleKind, const string& dir, const string& n) override {
    calls.push_back(std::string("write ") + dir.c_str() + " " + n.c_str());
  }
  void removeRoleRecord(RoleKind, const string& dir) override { calls.push_back(std::string("remove ") + dir.c_str()); }
  void sendLocalNotices(RoleKind) override { calls.push_back("local"); }
  void forwardNotices(RoleKind) override { calls.push_back("forward"); }
  void roleTaken(RoleKind) override { calls.push_back("taken"); }
  void roleLeft(RoleKind) override { calls.push_back("left"); }
  void tradeConfigToExclusive(const char*) override {
    // Each change of hold checks the one it starts from, so a role that trades or releases out of
    // turn fails the test even where the test does not look at the lock.
    EXPECT_EQ(hold, "shared");
    hold = "exclusive";
  }
  void tradeConfigToShared(const char*) override {
    EXPECT_EQ(hold, "exclusive");
    hold = "shared";
  }
  void holdConfigShared(const char*) override {
    EXPECT_EQ(hold, "none");
    hold = "shared";
  }
  void releaseConfig(const char*) override {
    EXPECT_EQ(hold, "shared");
    hold = "none";
  }

  // The calls since the last take, without the record traffic.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start of the string, so this is a prefix test.
    // Tests that care about the record read calls directly instead.
    for (const std::string& c : calls)
      if (c.rfind("write ", 0) != 0 && c.rfind("remove ", 0) != 0) out.push_back(c);
    calls.clear();
    return out;
  }
};

using Calls = std::vector<std::string>;

// Formats a role text as the role would, so the cases can look for the finished line in the log. A
// text that uses fewer than two names simply leaves the rest unread.
std::string text(const char* fmt, const char* a = "", const char* b = "") {
  return dprintfToBuf(0, 0, 0, fmt, a, b).c_str();
}

class ManagerRoleTest : public ::testing::TestWithParam<RoleKind> {
 protected:
  const RoleTexts& t() { return role_texts(GetParam()); }
  // REGMGR tells only the local daemons of a new holder; the other two roles also forward the
  // notice.
  bool forwards() { return GetParam() != RoleKind::REGMGR; }
  // Heartbeat H 60 s and count 2 (T 120 s): the real timer never comes
  // within a test; the test runs the timer's action itself.
  ManagerRole::Config config(std::vector<string> names) {
    ManagerRole::Config c;
    c.candidates = std::move(names);
    c.region = "r1";
    c.log_dir = "/logs";
    c.heartbeat = 60;
    c.count = 2;
    return c;
  }
  // The timer's action as the timer thread runs it: no hold yet.
  void tick(ManagerRole& r, time_t at) {
    host.now = at;
    host.hold = "none";
    r.timerAction();
    // The action has to take the shared hold itself and give it back. Afterwards the hold is put
    // back to "shared" for the test's next direct calls.
    EXPECT_EQ(host.hold, "none");
    host.hold = "shared";
  }
  void heartbeat(ManagerRole& r, const char* from) {
    r.heartbeatFrom(from);
    // A heartbeat may lead to a switch, which needs the exclusive hold; the role must have traded
    // back to shared before it returns.
    EXPECT_EQ(host.hold, "shared");
  }
  // What follows when a holder is learnt from another machine: the local daemons are told, then
  // the notice is forwarded where the role does that. A machine's own take-over does not include
  // these calls.
  Calls withNotices(Calls c) {
    c.push_back("local");
    if (forwards()) c.push_back("forward");
    return c;
  }
  bool logged(const std::string& s) { return log.text().find(s) != std::string::npos; }

  CaptureLog log{D_ALWAYS | D_FULLDEBUG};
  FakeHost host;
};

// Each check gives up on one candidate. At 1120 a has been silent for 120 s and the belief moves
// to b; at 1240 b is silent too and the next in line is c itself, which takes over. The candidates
// above therefore decide how many checks a take-over needs.
TEST_P(ManagerRoleTest, OnlyTheLastAliveTakesOverAtTheSecondCheckAndNamesTheSecondSilent) {
  ManagerRole r(GetParam(), host);
  host.self = "c";
  r.init(config({"a", "b", "c"}));
  EXPECT_EQ(r.state(), 1);
  EXPECT_EQ(r.periodSeconds(), 120);
  host.take();

  // The timer runs once per time-out from the set-up.
  tick(r, 1000 + 120);
  EXPECT_TRUE(logged(text(t().silence_log, "a")));
  EXPECT_FALSE(logged(text(t().silence_log, "b")));
  EXPECT_EQ(r.activeIndex(), 1) << "b is believed active";
  EXPECT_EQ(r.state(), 1);
  EXPECT_EQ(host.take(), Calls{});

  tick(r, 1000 + 240);
  EXPECT_TRUE(logged(text(t().silence_log, "b")));
  EXPECT_TRUE(logged(text(t().enter_log, "c")));
  // The manager is started before the switch is announced, and the RAS record names b, the one
  // found silent last, not the primary.
  EXPECT_EQ(host.take(), (Calls{"start", "switch c", "taken", "ras b"}));
  EXPECT_EQ(host.ras_holds, std::vector<std::string>{"shared"});
  // The switch needs the exclusive hold, yet the RAS record that follows is written under the
  // shared one, so the role trades back in between.
  EXPECT_EQ(host.switch_holds, std::vector<std::string>{"exclusive"});
  EXPECT_EQ(r.state(), 2);
  EXPECT_EQ(r.stateTime(), 1000 + 240);
  EXPECT_EQ(r.lastKnown(), "c");
  // The active machine's timer runs at the heartbeat interval of 60 s instead of the 120 s
  // time-out.
  EXPECT_EQ(r.periodSeconds(), 60);
  ASSERT_EQ(host.mails.size(), 1u);
  EXPECT_EQ(host.mails[0].subject, "Corvane Problem\n");
  EXPECT_EQ(host.mails[0].body, t().recovery_mail_body);
  EXPECT_EQ(host.mails[0].lines, 20);
  EXPECT_EQ(host.error_logs, std::vector<std::string>{text(t().enter_error_log, "c")});
}

// b stands directly below the primary, so the first check is enough. Heartbeats go only to the
// candidates below the holder, c and d, and not up to a.
TEST_P(ManagerRoleTest, TakeOverHeartbeatsTheLowerCandidatesAtOnce) {
  ManagerRole r(GetParam(), host);
  host.self = "b";
  r.init(config({"a", "b", "c", "d"}));
  host.take();
  tick(r, 1000 + 120);
  // The take-over's own heartbeats, then the same action's.
  EXPECT_EQ(host.take(), (Calls{"start", "switch b", "heartbeat c", "heartbeat d", "taken", "ras a",
                                "heartbeat c", "heartbeat d"}));
  // 30 s after the last heartbeats, less than the interval of 60 s, so nothing is sent. At 180
  // exactly 60 s have passed, and that is enough.
  tick(r, 1000 + 150);
  EXPECT_EQ(host.take(), Calls{});
  tick(r, 1000 + 180);
  EXPECT_EQ(host.take(), (Calls{"heartbeat c", "heartbeat d"}));
}

// The shutdown stops the timer for good: a take-over that was under way
// when it did sets the heartbeat period, and the timer stays stopped.
TEST_P(ManagerRoleTest, AStoppedTimerStaysStoppedWhenATakeOverSetsItsPeriod) {
  ManagerRole r(GetParam(), host);
  host.self = "b";
  r.init(config({"a", "b", "c"}));
  EXPECT_TRUE(r.timerArmed());
  r.stopTimer();
  EXPECT_FALSE(r.timerArmed());
  // tick calls the action directly, which plays an action already running when the timer was
  // stopped. The take-over still completes and still sets the period to 60, but setting a period
  // must not arm the timer again.
  tick(r, 1000 + 120);
  ASSERT_EQ(r.state(), 2) << "the check took the role over";
  EXPECT_EQ(r.periodSeconds(), 60);
  EXPECT_FALSE(r.timerArmed());
}

// The primary is active from init on, without waiting for any silence.
TEST_P(ManagerRoleTest, PrimaryHeartbeatsEveryIntervalIgnoresNoticesAndNeverStepsBack) {
  ManagerRole r(GetParam(), host);
  host.self = "a";
  r.init(config({"a", "b", "c"}));
  EXPECT_EQ(r.state(), 2);
  EXPECT_TRUE(r.runsHere());
  EXPECT_EQ(r.machineTypeBits(), t().primary_bit);
  EXPECT_EQ(r.periodSeconds(), 60);
  EXPECT_TRUE(logged(text(t().primary_debug, "a")));
  host.take();

  tick(r, 1000 + 60);
  EXPECT_EQ(host.take(), (Calls{"heartbeat b", "heartbeat c"}));
  // 59 s after the heartbeats at 1060, one second too early; the next line is at the full 60 s.
  tick(r, 1000 + 119);
  EXPECT_EQ(host.take(), Calls{});
  tick(r, 1000 + 120);
  EXPECT_EQ(host.take(), (Calls{"heartbeat b", "heartbeat c"}));

  // The tests call notify with the exclusive hold, unlike heartbeatFrom, which is entered with the
  // shared one.
  host.hold = "exclusive";
  r.notify("b");
  r.notify("z");
  host.hold = "shared";
  heartbeat(r, "b");
  EXPECT_EQ(host.take(), Calls{});
  EXPECT_EQ(r.lastKnown(), "a");
  EXPECT_EQ(r.state(), 2);
  // A request is answered to the machine that asked, with the name of the last known holder.
  r.request("c");
  EXPECT_EQ(host.take(), Calls{"notice c=a"});
}

TEST_P(ManagerRoleTest, OnlyTheFirstHeartbeatAfterSilenceTellsOfAHolder) {
  ManagerRole r(GetParam(), host);
  host.self = "c";
  r.init(config({"a", "b", "c"}));
  host.take();
  // Neither heartbeat changes anything: a has not been judged silent, so hearing it is no news,
  // and z is in no list.
  heartbeat(r, "a");
  heartbeat(r, "z");
  EXPECT_EQ(host.take(), Calls{}) << "never judged silent, or not listed";

  // a was last heard at 1000. Exactly 120 s of silence already count as silent.
  tick(r, 1000 + 120);
  EXPECT_EQ(r.activeIndex(), 1);
  host.now = 1000 + 200;
  // Matches a in spite of the case, and the spelling that was heard is the one kept as last known.
  heartbeat(r, "A");
  EXPECT_EQ(host.take(), withNotices({"switch A"}));
  EXPECT_EQ(host.switch_holds, std::vector<std::string>{"exclusive"});
  EXPECT_EQ(r.activeIndex(), 0) << "the belief moves up to the holder heard";
  EXPECT_EQ(r.lastKnown(), "A");
  heartbeat(r, "a");
  EXPECT_EQ(host.take(), Calls{});

  // Only 40 s since a was heard at 1200, so the belief stays at index 0 and c does not take over.
  tick(r, 1000 + 240);
  EXPECT_EQ(r.activeIndex(), 0) << "a was heard within the time-out";
  EXPECT_EQ(r.state(), 1);
}

// An alternate believes a notice only about a candidate above itself or a machine outside the
// list. Here b is the machine itself, and C matches c below it.
TEST_P(ManagerRoleTest, NoticeOfACandidateAtOrBelowAnAlternateChangesNothing) {
  ManagerRole r(GetParam(), host);
  host.self = "b";
  r.init(config({"a", "b", "c"}));
  host.take();
  host.hold = "exclusive";
  r.notify("b");
  r.notify("C");
  EXPECT_EQ(host.take(), Calls{});
  EXPECT_EQ(r.lastKnown(), "a");
  // The switch is carried out although a is already the last known holder, so a repeated notice is
  // passed on again.
  r.notify("a");
  EXPECT_EQ(host.take(), withNotices({"switch a"}));
  r.notify("x");
  EXPECT_EQ(host.take(), withNotices({"switch x"})) << "an unlisted holder is followed";
  EXPECT_EQ(r.lastKnown(), "x");
  EXPECT_EQ(r.state(), 1);
}

TEST_P(ManagerRoleTest, ActiveAlternateHearingAHigherCandidateStepsBack) {
  ManagerRole r(GetParam(), host);
  host.self = "b";
  r.init(config({"a", "b", "c"}));
  tick(r, 1000 + 120);
  ASSERT_EQ(r.state(), 2);
  host.take();
  // Drops the mail, log entries and holds of the take-over, so the counts below belong to the step
  // back alone.
  host.mails.clear();
  host.error_logs.clear();
  host.switch_holds.clear();

  host.now = 1000 + 200;
  heartbeat(r, "a");
  // The higher candidate is told first that this machine is retiring, then the manager is stopped,
  // and only after that does the switch to a go out.
  EXPECT_EQ(host.take(), withNotices({"retiring a", "stop", "left", "switch a"}));
  EXPECT_EQ(host.switch_holds, std::vector<std::string>{"exclusive"});
  EXPECT_EQ(r.state(), 1);
  EXPECT_EQ(r.stateTime(), 1000 + 200);
  EXPECT_EQ(r.activeIndex(), 0);
  // Back to checking once per time-out, 60 * 2 = 120 s.
  EXPECT_EQ(r.periodSeconds(), 120);
  EXPECT_TRUE(logged(text(t().exit_log, "b")));
  EXPECT_TRUE(logged(text(t().exit_retiring_debug, "a")));
  ASSERT_EQ(host.mails.size(), 1u);
  EXPECT_EQ(host.mails[0].subject, "Corvane Information\n");
  EXPECT_EQ(host.mails[0].body, t().standby_mail_body);
  EXPECT_EQ(host.mails[0].lines, 20);
  // This text may be null for a role, and then nothing may be written to the error log.
  if (t().exit_error_log) {
    EXPECT_EQ(host.error_logs, std::vector<std::string>{text(t().exit_error_log, "b")});
  } else {
    EXPECT_TRUE(host.error_logs.empty());
  }
}

TEST_P(ManagerRoleTest, ReconfigurationStepsBackInFavourOfThePrimary) {
  ManagerRole r(GetParam(), host);
  host.self = "c";
  r.init(config({"a", "b", "c"}));
  tick(r, 1000 + 120);
  tick(r, 1000 + 240);
  ASSERT_EQ(r.state(), 2);
  host.take();
  // The argument is the index of the candidate that gets the role. Unlike a step back after a
  // heartbeat, this one makes no switch and sends no notices.
  r.exitState(0);
  EXPECT_EQ(host.take(), (Calls{"retiring a", "stop", "left"}));
  EXPECT_EQ(r.state(), 1);
  // The list has three names, so 3 is the first index outside it and must be turned away.
  r.exitState(3);
  EXPECT_EQ(host.take(), Calls{}) << "no such candidate";
}

// The time active is counted from the set-up at 1000 and must be greater than the 60 s interval:
// 60 is not enough, 61 is. A manager that has only just started is left running.
TEST_P(ManagerRoleTest, HolderRecyclesItsManagerOnlyWhenActiveLongerThanTheInterval) {
  struct Case {
    int held;
    bool recycles;
  } cases[] = {{59, false}, {60, false}, {61, true}};
  for (const Case& c : cases) {
    FakeHost h;
    // The role keeps using its host, so the host is declared first and outlives it.
    ManagerRole r(GetParam(), h);
    h.self = "a";
    r.init(config({"a", "b"}));
    h.take();
    log.clear();
    h.now = 1000 + c.held;
    r.retiring("b");
    EXPECT_TRUE(logged(text(t().retiring_debug, "b")));
    EXPECT_EQ(h.take(), c.recycles ? (Calls{"stop", "start"}) : Calls{}) << c.held;
    if (t().recycle_log) {
      EXPECT_EQ(logged(text(t().recycle_log, "/bin/manager", "b")), c.recycles) << c.held;
    }
  }
  FakeHost h;
  // Active or not is what counts here: this stand-by has been in its state for 4000 s and still
  // does nothing.
  ManagerRole standby(GetParam(), h);
  h.self = "b";
  standby.init(config({"a", "b"}));
  h.take();
  h.now = 5000;
  standby.retiring("c");
  EXPECT_EQ(h.take(), Calls{});
}

// A report about a name other than the last known holder comes from a daemon that is behind, and
// is settled with a local notice. Otherwise all the candidates are asked, unless this machine is
// the holder and its manager's record exists; then a mail goes out instead of any request.
TEST_P(ManagerRoleTest, TimeoutReportAsksTheCandidatesOrTellsTheLocalDaemons) {
  struct Case {
    const char* what;
    const char* self;
    bool record;
    const char* reported;
    Calls calls;
    bool mails;
  } cases[] = {
      {"another name: the local daemons only", "b", false, "x", {"local"}, false},
      {"stand-by: every candidate, own included", "b", false, "a", {"request a", "request b", "request c"}, false},
      {"holder without the manager's record", "a", false, "a", {"request a", "request b", "request c"}, false},
      {"holder with the manager's record: mail", "a", true, "a", {}, true},
      {"no candidate", "z", false, "a", {"request a", "request b", "request c"}, false},
  };
  for (const Case& c : cases) {
    FakeHost h;
    ManagerRole r(GetParam(), h);
    h.self = c.self;
    h.record = c.record;
    r.init(config({"a", "b", "c"}));
    h.take();
    h.mails.clear();
    log.clear();
    r.timeoutReport(c.reported);
    EXPECT_EQ(h.take(), c.calls) << c.what;
    EXPECT_TRUE(logged(text(t().timeout_debug, c.reported))) << c.what;
    ASSERT_EQ(h.mails.size(), c.mails ? 1u : 0u) << c.what;
    if (c.mails) {
      const std::string body = text(t().timeout_mail_body, "a");
      EXPECT_EQ(h.mails[0].subject, "Corvane Problem\n");
      EXPECT_EQ(h.mails[0].body, body);
      EXPECT_EQ(h.mails[0].lines, 0);
      EXPECT_TRUE(logged(body));
    }
    // The mail case has no calls, so the emptiness test must come before calls[0].
    if (!c.calls.empty() && c.calls[0] != "local") {
      // This text takes a number, the count of candidates asked, so it cannot go through text,
      // which passes only strings.
      EXPECT_TRUE(logged(dprintfToBuf(0, 0, 0, t().requests_debug, 3).c_str())) << c.what;
      EXPECT_TRUE(logged(text(t().request_debug, "c"))) << c.what;
    }
    if (c.calls == Calls{"local"}) {
      EXPECT_TRUE(logged(text(t().timeout_mismatch_debug, "x", "a"))) << c.what;
    }
  }
}

TEST_P(ManagerRoleTest, MachineInNoListStaysIdleButFollowsNotices) {
  ManagerRole r(GetParam(), host);
  host.self = "z";
  r.init(config({"a", "b"}));
  EXPECT_EQ(r.state(), 0);
  EXPECT_EQ(r.periodSeconds(), 0);
  EXPECT_EQ(r.machineTypeBits(), 0);
  EXPECT_FALSE(r.isCandidate("z"));
  // The lookup ignores case as well.
  EXPECT_EQ(r.indexOf("B"), 1);
  // Reads calls directly rather than through take, because the record has to show here: it is
  // written after the switch and before the notices.
  host.calls.clear();
  tick(r, 1000 + 600);
  EXPECT_TRUE(host.calls.empty());
  host.hold = "exclusive";
  r.notify("b");
  EXPECT_EQ(host.calls, withNotices({"switch b", "write /logs b"}));
  EXPECT_EQ(r.lastKnown(), "b");
}

// Set-up removes the record in the log directory without writing a new one; the primary a is only
// assumed to be the holder. The first switch writes it.
TEST_P(ManagerRoleTest, SetUpRemovesTheRecordAndEverySwitchWritesIt) {
  ManagerRole r(GetParam(), host);
  host.self = "b";
  r.init(config({"a", "b", "c"}));
  EXPECT_EQ(host.calls, Calls{"remove /logs"});
  EXPECT_EQ(r.machineTypeBits(), t().alternate_bit);
  EXPECT_EQ(r.myIndex(), 1);
  EXPECT_EQ(r.lastKnown(), "a");
  EXPECT_TRUE(logged(text(t().alternate_debug, "b")));
  for (const char* n : {"a", "b", "c"}) EXPECT_TRUE(logged(text(t().adding_debug, n)));
  if (t().manager_log) {
    EXPECT_TRUE(logged(text(t().manager_log, "a")));
  }
  host.calls.clear();
  // Does the switch and the record and nothing more; the notices seen elsewhere come from the
  // callers.
  r.changeLastKnown("c");
  EXPECT_EQ(host.calls, (Calls{"switch c", "write /logs c"}));
  EXPECT_TRUE(logged(text(t().switch_log, "c")));
  EXPECT_EQ(r.candidates(), (std::vector<string>{"a", "b", "c"}));
}

// A failed validation leaves the machine as if it were in no list, with state, type bits and
// period all 0, but it is reported by mail and in the error log.
TEST_P(ManagerRoleTest, AlternateThatCannotRunTheManagerTakesNoPart) {
  ManagerRole r(GetParam(), host);
  host.self = "b";
  host.validate = -1;
  r.init(config({"a", "b", "c"}));
  EXPECT_EQ(r.state(), 0);
  EXPECT_EQ(r.machineTypeBits(), 0);
  EXPECT_EQ(r.periodSeconds(), 0);
  ASSERT_EQ(host.mails.size(), 1u);
  EXPECT_EQ(host.mails[0].subject, "Corvane Problem\n");
  EXPECT_EQ(host.mails[0].body, t().unable_mail_body);
  EXPECT_EQ(host.mails[0].lines, 5);
  EXPECT_EQ(host.error_logs, std::vector<std::string>{text(t().unable_error_log, "b")});
  if (t().unable_log) {
    EXPECT_TRUE(logged(text(t().unable_log, "b")));
  }
}

// An interval of 0 means 300 s and a count of 0 means 6, each on its own: {0, 0} gives 300 * 6 =
// 1800, {60, 0} gives 60 * 6 = 360, {0, 2} gives 300 * 2 = 600.
TEST_P(ManagerRoleTest, TimingFromTheIntervalAndTheCount) {
  struct Case {
    int heartbeat, count, h, t;
  } cases[] = {{0, 0, 300, 1800}, {60, 3, 60, 180}, {60, 0, 60, 360}, {0, 2, 300, 600}};
  for (const Case& c : cases) {
    FakeHost h;
    ManagerRole r(GetParam(), h);
    h.self = "b";
    ManagerRole::Config cf = config({"a", "b"});
    cf.heartbeat = c.heartbeat;
    cf.count = c.count;
    r.init(cf);
    EXPECT_EQ(r.heartbeatSeconds(), c.h) << c.heartbeat << "," << c.count;
    EXPECT_EQ(r.timeoutSeconds(), c.t) << c.heartbeat << "," << c.count;
    EXPECT_EQ(r.periodSeconds(), c.t) << "an alternate checks once per time-out";
  }
}

INSTANTIATE_TEST_SUITE_P(Roles, ManagerRoleTest,
                         ::testing::Values(RoleKind::CM, RoleKind::RESD, RoleKind::REGMGR),
                         [](const ::testing::TestParamInfo<RoleKind>& i) {
                           // The role name becomes part of the test name, so gtest needs it to be
                           // unique among the roles, not empty, and free of blanks and
                           // punctuation.
                           return std::string(role_texts(i.param).role_name);
                         });

TEST(ManagerRegionRoleTest, WithoutARegionTheRoleSaysSoAndKeepsItsList) {
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  FakeHost host;
  ManagerRole r(RoleKind::REGMGR, host);
  host.self = "b";
  ManagerRole::Config c;
  c.candidates = {"a", "b"};
  c.region = "r1";
  c.heartbeat = 60;
  c.count = 2;
  r.init(c);
  EXPECT_NE(log.text().find("This machine is in region r1.\n"), std::string::npos);
  EXPECT_NE(log.text().find("Primary region manager machine is a\n"), std::string::npos);
  // Emptied so that the search below can only find what the second init wrote.
  log.clear();
  ManagerRole::Config none;
  none.has_region = false;
  // A second set-up of the same role, this time without a region. It takes the machine out of
  // stand-by but leaves the candidates of the first set-up in place, so a non-empty list does not
  // mean that the role is active.
  r.init(none);
  EXPECT_NE(log.text().find("No region definition.\n"), std::string::npos);
  EXPECT_EQ(r.state(), 0);
  EXPECT_EQ(r.machineTypeBits(), 0);
  EXPECT_EQ(r.candidates(), (std::vector<string>{"a", "b"}));
}

}  // namespace
