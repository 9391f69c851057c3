// The heartbeat of an interactive job: which jobs get one, how a beat tries
// the submitting program's listener (three attempts, 1 and 2 seconds
// apart), when it has the job completed, how the interval grows, and the
// timers that never connect.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "HeartbeatTimer.h"
#include "KmDaemon.h"
#include "ScheddJob.h"
#include "job/StepVars.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestPeer.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"

namespace {

// A heartbeat whose connection attempts answer from a script (true:
// connected) and whose delays and completions are only recorded.
class ScriptedHeartbeat : public HeartbeatTimer {
 public:
  explicit ScriptedHeartbeat(ScheddJob* sj, std::deque<bool> answers = {})
      : HeartbeatTimer(sj), answers_(std::move(answers)) {}
  ~ScriptedHeartbeat() override {
    update_interval(0);
    wait_till_inactive();
  }
  int attempts = 0;
  std::vector<int> delays;
  int completions = 0;
  // Runs at every attempt (the timer stopped while a beat runs, say).
  std::function<void()> on_attempt;

 protected:
  int attemptConnection() override {
    ++attempts;
    if (on_attempt) on_attempt();
    if (answers_.empty()) return 0;
    bool ok = answers_.front();
    answers_.pop_front();
    return ok ? 1 : 0;
  }
  void delay(int ms) override { delays.push_back(ms); }
  int startForceComplete() override {
    ++completions;
    return 7;
  }

 private:
  std::deque<bool> answers_;
};

// The step notices of a completed job go nowhere: no queue to the dead
// listener outlives the test.
class QuietDaemon : public schedd_test::QueueRecordingDaemon {
 public:
  int queueToAPI(const string&, int, OutboundTransAction*) override { return 0; }
};

class HeartbeatTimerTest : public schedd_test::FiledStepTest<QuietDaemon> {
 protected:
  void SetUp() override {
    makeJob("host.5", "host.5.0");
    job->stepType(Job::INTERACTIVE);
    job->submitHost(string("127.0.0.1"));
    job->apiPort(4711);
    job->queueDate(1700000000);
  }
  // The job's record as the trees would make it (one reference, the
  // caller's).
  ScheddJob* record() {
    auto* sj = new ScheddJob(job);
    sj->get_jobRef("test");
    return sj;
  }
};

TEST_F(HeartbeatTimerTest, OnlyAnInteractiveJobWithoutCheckpointingIsWatched) {
  struct Case {
    const char* name;
    Job::step_type type;
    StepVars::checkpoint_t checkpoint;
    bool watched;
  };
  for (const Case& c : {Case{"interactive", Job::INTERACTIVE, StepVars::CHECKPOINT_NO, true},
                        Case{"interactive checkpointing", Job::INTERACTIVE, StepVars::CHECKPOINT_YES, false},
                        Case{"batch", Job::BATCH, StepVars::CHECKPOINT_NO, false}}) {
    job->stepType(c.type);
    step->getStepVars().checkpoint(c.checkpoint);
    ScheddJob* sj = record();
    ASSERT_EQ(sj->heartbeat_timer != nullptr, c.watched) << c.name;
    if (sj->heartbeat_timer) {
      EXPECT_EQ(sj->heartbeat_timer->interval.load(), 60000) << c.name << ": started at one minute";
      EXPECT_EQ(sj->heartbeat_timer->jobId(), "host.5");
      EXPECT_EQ(sj->heartbeat_timer->apiPort(), 4711);
      EXPECT_EQ(sj->heartbeat_timer->queueDate(), 1700000000);
      sj->stopHeartbeat();
      EXPECT_EQ(sj->heartbeat_timer->interval.load(), 0) << c.name << ": stopped for good";
    }
    sj->rel_jobRef("test");
  }
}

TEST_F(HeartbeatTimerTest, ABeatTriesThreeTimesOneAndTwoSecondsApart) {
  struct Case {
    const char* name;
    std::deque<bool> answers;
    int attempts;
    std::vector<int> delays;
    int completions;
  };
  for (const Case& c : {Case{"answers at once", {true}, 1, {}, 0},
                        Case{"answers on the second try", {false, true}, 2, {1000}, 0},
                        Case{"answers on the third try", {false, false, true}, 3, {1000, 2000}, 0},
                        Case{"never answers", {false, false, false}, 3, {1000, 2000}, 1}}) {
    ScheddJob* sj = record();
    sj->stopHeartbeat();
    ScriptedHeartbeat hb(sj, c.answers);
    CaptureLog log(D_ALWAYS | D_NETWORK);
    hb.connectToAPI();
    EXPECT_EQ(hb.attempts, c.attempts) << c.name;
    EXPECT_EQ(hb.delays, c.delays) << c.name;
    EXPECT_EQ(hb.completions, c.completions) << c.name;
    bool removed = log.text().find("HEARTBEAT: API Process not responding. Job host.5 submission time ") !=
                   std::string::npos;
    EXPECT_EQ(removed, c.completions == 1) << c.name << "\n" << log.text();
    if (!c.delays.empty()) {
      EXPECT_NE(log.text().find(": Delaying 1 seconds and retrying ..."), std::string::npos) << c.name;
    }
    sj->rel_jobRef("test");
  }
}

TEST_F(HeartbeatTimerTest, TheIntervalGrowsAfterTheFourteenthTwentyNinthAndFortyFirstBeat) {
  ScheddJob* sj = record();
  sj->stopHeartbeat();
  ScriptedHeartbeat hb(sj, std::deque<bool>(60, true));
  // Stored without starting the timer's thread: the beats run here.
  hb.interval = 60000;
  std::vector<int> seen;
  for (int beat = 1; beat <= 45; ++beat) {
    hb.IntervalAction();
    seen.push_back(hb.interval.load());
  }
  for (int beat = 1; beat <= 45; ++beat) {
    int want = beat < 14 ? 60000 : beat < 29 ? 120000 : beat < 41 ? 300000 : 600000;
    EXPECT_EQ(seen[beat - 1], want) << "after beat " << beat;
  }
  EXPECT_EQ(hb.heartbeatCount(), 46);
  EXPECT_EQ(hb.attempts, 45);

  // Stopped during the beat that would lengthen the interval: it stays
  // stopped.
  ScriptedHeartbeat stopped(sj, std::deque<bool>(60, true));
  stopped.interval = 60000;
  for (int beat = 1; beat <= 13; ++beat) stopped.IntervalAction();
  stopped.on_attempt = [&] { stopped.interval = 0; };
  stopped.IntervalAction();
  EXPECT_EQ(stopped.heartbeatCount(), 15);
  EXPECT_EQ(stopped.interval.load(), 0);
  sj->rel_jobRef("test");
}

TEST_F(HeartbeatTimerTest, TimersThatNeverConnect) {
  // No job: one hour, nothing else.
  ScriptedHeartbeat none(nullptr);
  none.interval = 60000;
  none.IntervalAction();
  EXPECT_EQ(none.interval.load(), 3600000);
  EXPECT_EQ(none.attempts, 0);
  // A stopped timer whose action still runs once.
  ScheddJob* sj = record();
  sj->stopHeartbeat();
  ScriptedHeartbeat stopped(sj);
  stopped.IntervalAction();
  EXPECT_EQ(stopped.attempts, 0);
  EXPECT_EQ(stopped.interval.load(), 0);
  sj->rel_jobRef("test");
  // A job whose submit host is unknown keeps its timer but is never tried.
  job->submitHost(string(""));
  sj = record();
  sj->stopHeartbeat();
  ScriptedHeartbeat unknown(sj);
  EXPECT_EQ(unknown.submitMachine(), nullptr);
  unknown.interval = 60000;
  unknown.IntervalAction();
  EXPECT_EQ(unknown.attempts, 0);
  EXPECT_EQ(unknown.interval.load(), 60000);
  sj->rel_jobRef("test");
}

// The real connection attempt and completion: a port that listens is
// reached; one that does not has the job completed, which ends it.
class RealHeartbeat : public HeartbeatTimer {
 public:
  using HeartbeatTimer::HeartbeatTimer;
  ~RealHeartbeat() override {
    update_interval(0);
    wait_till_inactive();
  }
  using HeartbeatTimer::attemptConnection;
  std::vector<int> delays;

 protected:
  void delay(int ms) override { delays.push_back(ms); }
};

// A loopback TCP socket on a port of the system's choice, listening or not.
struct LoopbackPort {
  explicit LoopbackPort(bool listening) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (listening) listen(fd, 4);
  }
  ~LoopbackPort() { close(fd); }
  int fd = -1;
  int port = 0;
};

TEST_F(HeartbeatTimerTest, ADeadListenerHasTheJobCompletedAndALiveOneKeepsIt) {
  LoopbackPort live(true), dead(false);
  ASSERT_GT(live.port, 0);
  ASSERT_GT(dead.port, 0);
  job->apiPort(live.port);
  ASSERT_NO_FATAL_FAILURE(fileJob());
  string id("host.5");
  ScheddJob* sj = d.findJob(id);
  ASSERT_NE(sj, nullptr);
  sj->stopHeartbeat();
  {
    RealHeartbeat hb(sj);
    EXPECT_EQ(hb.attemptConnection(), 1);
    hb.connectToAPI();
    EXPECT_TRUE(hb.delays.empty());
  }
  EXPECT_NE(d.fetchJob(id), nullptr) << "a live listener keeps its job";
  job->apiPort(dead.port);
  RealHeartbeat hb(sj);
  sj->rel_jobRef("test");
  EXPECT_EQ(hb.attemptConnection(), 0);
  hb.connectToAPI();
  EXPECT_EQ(hb.delays, (std::vector<int>{1000, 2000}));
  // The completion runs on a thread of its own; the idle step ends at once
  // and so does the job.
  EXPECT_TRUE(eventually([&] { return d.fetchJob(id) == nullptr; }, 15000));
}

}  // namespace
