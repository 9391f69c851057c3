// The node's run policy applied to one step: START at admission, and
// SUSPEND, CONTINUE, VACATE and KILL in the periodic pass, each only in the
// activity state it belongs to; an expression that cannot be evaluated is
// an error the pass does not swallow.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdRunPolicy.h"
#include "StartdStep.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Status.h"
#include "tests/StartdTestFixture.h"
#include "util/CvError.h"
#include "util/testing/BoundedChild.h"

namespace {
using namespace startd_unit;

// The activity states as plain numbers, set in the step's State before a pass and compared with it
// afterwards.
constexpr int kRunning = 2, kVacated = 8, kSuspended = 16;

// The run-policy expressions of a cluster configuration of the test's own.
class Policy {
 public:
  // The new cluster becomes the one the expressions are read from, so a Policy has to exist before
  // evaluation and outlast it. The cases declare it first, which destroys it last.
  Policy() {
    CvCluster* c = CvCluster::createNew();
    CvConfig::set_this_cluster(c);
  }
  // Leaves no current cluster behind, whatever was set before the test.
  ~Policy() { CvConfig::set_this_cluster(nullptr); }
  void set(CV_Specification key, const char* text) { CvConfig::this_cluster->set_string(key, string(text)); }
};

// A stand-in starter that takes the run policy's signals and stays.
struct StandInStarter {
  // The child does not return from this constructor, so it cannot run the rest of the test. It
  // ignores the three signals but not SIGALRM, whose default action ends it after 120 s should the
  // parent go away without killing it.
  StandInStarter() {
    pid = fork();
    if (pid == 0) {
      for (int s : {SIGUSR1, SIGUSR2, SIGTSTP}) signal(s, SIG_IGN);
      alarm(120);
      for (;;) pause();
    }
  }
  // SIGKILL cannot be ignored as the others are. The check of pid matters after a failed fork too:
  // kill with -1 addresses every process the caller may signal.
  ~StandInStarter() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      int st = 0;
      wait_child(pid, &st, 10000);
    }
  }
  pid_t pid = -1;
};

// Each row puts a step into one state and runs a single pass. VACATE and KILL answer 1 and set a
// flag but leave the state alone, while SUSPEND and CONTINUE answer 0 and change the state at
// once.
TEST(StartdRunPolicyTest, EachExpressionActsOnlyInItsStateAndInOrder) {
  const time_t now = 1700000000;
  struct Case {
    const char* what;
    int state;
    const char* suspend;
    const char* cont;
    const char* vacate;
    const char* kill;
    int answer;
    int state_after;
    int flags_after;
  } cases[] = {
      {"nothing configured leaves a running step", kRunning, "", "", "", "", 0, kRunning, 0},
      {"SUSPEND suspends a running step", kRunning, "TRUE", "", "", "", 0, kSuspended, 0},
      {"CONTINUE resumes a suspended step", kSuspended, "", "T", "", "", 0, kRunning, 0},
      {"VACATE of a suspended step comes before CONTINUE", kSuspended, "", "T", "T", "", 1, kSuspended,
       0x1000},
      {"KILL of a vacated step", kVacated, "", "", "", "StateTime > 10", 1, kVacated, 0x800},
      {"KILL not yet true", kVacated, "", "", "", "StateTime > 11", 0, kVacated, 0},
      {"KILL is not asked of a running step", kRunning, "", "", "", "T", 0, kRunning, 0},
      {"SUSPEND is not asked of a suspended step", kSuspended, "T", "F", "F", "", 0, kSuspended, 0},
      {"CONTINUE is not asked of a running step", kRunning, "F", "T", "", "", 0, kRunning, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Policy policy;
    policy.set(CV_VarRunpolicySuspend, c.suspend);
    policy.set(CV_VarRunpolicyContinue, c.cont);
    policy.set(CV_VarRunpolicyVacate, c.vacate);
    policy.set(CV_VarRunpolicyKill, c.kill);
    Startd d(1);
    TableStep step(d, Status::STATE_RUNNING, "schedd.example.7.0");
    StandInStarter starter;
    ASSERT_GT(starter.pid, 0);
    StartdStep& held = *step;
    StepLockGuard stepHold(held, "test");
    held.StarterPid = starter.pid;
    held.State = c.state;
    // The step has been in its state for 11 s at the time of the pass, so "StateTime > 10" holds
    // and "StateTime > 11" does not.
    held.StateTimer = static_cast<int>(now - 11);
    EXPECT_EQ(held.evaluate_situation(nullptr, now), c.answer);
    EXPECT_EQ(held.State, c.state_after);
    // The mask covers both flags, 0x1000 of VACATE and 0x800 of KILL, so a row that expects one
    // also proves the other unset.
    EXPECT_EQ(held.Flags & 0x1800, c.flags_after);
    held.StarterPid = 0;
  }
}

TEST(StartdRunPolicyTest, AnExpressionThatCannotBeEvaluatedThrowsWithItsName) {
  struct Case {
    CV_Specification key;
    int state;
    const char* name;
  } cases[] = {{CV_VarRunpolicySuspend, kRunning, "SUSPEND"},
               {CV_VarRunpolicyContinue, kSuspended, "CONTINUE"},
               {CV_VarRunpolicyVacate, kSuspended, "VACATE"},
               {CV_VarRunpolicyKill, kVacated, "KILL"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy policy;
    // Without the machine record its names are unknown, as any other is.
    policy.set(c.key, "LoadAvg > 2");
    Startd d(1);
    TableStep step(d, Status::STATE_RUNNING, "schedd.example.8.0");
    StartdStep& held = *step;
    StepLockGuard stepHold(held, "test");
    held.StarterPid = 0;
    held.State = c.state;
    // Stays empty if nothing is thrown, which makes the comparison below fail.
    std::string message;
    try {
      held.evaluate_situation(nullptr, time(nullptr));
    } catch (CvError* e) {
      message = e->message().c_str();
      delete e;
    }
    EXPECT_EQ(message, std::string("Can't evaluate machine boolean \"") + c.name + "\"\n");
    EXPECT_EQ(held.State, c.state);
  }
}

// Unlike the periodic pass, admission turns an expression it cannot evaluate into a refusal and
// throws nothing: the unknown name and the unbalanced parentheses both answer 0, as FALSE does.
TEST(StartdRunPolicyTest, StartAdmitsWhenUnsetOrTrueAndRefusesFalseOrUnevaluable) {
  struct Case {
    const char* start;
    int answer;
  } cases[] = {{"", 1}, {"TRUE", 1}, {"CurrentTime > 0", 1}, {"FALSE", 0}, {"Nonsense", 0}, {"((T", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Policy policy;
    policy.set(CV_VarRunpolicyStart, c.start);
    Startd d(1);
    TableStep step(d, Status::STATE_PENDING, "schedd.example.9.0");
    StartdStep& held = *step;
    StepLockGuard stepHold(held, "test");
    EXPECT_EQ(StartdRunPolicy::jobMatch(nullptr, held, time(nullptr)), c.answer);
  }
}

}  // namespace
