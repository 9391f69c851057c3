// The step state notices to the central manager: which notice each state
// change sends, what the notice carries, the daemon's totals, and what
// sends nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CentralManagerNotices.h"
#include "JobStatusOutboundTransaction.h"
#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "config/CvMCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/RASModule.h"
#include "tests/ScheddTestJobs.h"
#include "net/LocalHost.h"
#include "thread/Thread.h"
#include "util/TimeText.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// What one notice carried.
struct Sent {
  int command;
  int completion_code;  // -1: not a completion notice
  std::string machine;  // the rejecting machine of a reject notice
  // Lets EXPECT_EQ compare whole vectors of notices, so number, order and content all have to
  // match.
  bool operator==(const Sent& o) const {
    return command == o.command && completion_code == o.completion_code && machine == o.machine;
  }
};

class CentralManagerNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
    // The sink takes the place of the queue to the central manager, and its 1 reports the notice
    // as queued. It copies the values out and keeps no pointer to the notice, so the tests do not
    // depend on how long that lives. Notices of other types keep the -1 and the empty machine.
    d->cmNotices().setSink([this](OutboundTransAction* t) {
      Sent s{t->command(), -1, ""};
      if (auto* c = dynamic_cast<CMCompletionOutboundTransaction*>(t)) s.completion_code = c->completion_code;
      if (auto* r = dynamic_cast<CMRejectOutboundTransaction*>(t)) s.machine = r->machine.c_str();
      sent.push_back(s);
      return 1;
    });
    job = make_test_job("host.1", {"host.1.0"});
    ss = new ScheddStep(test_step(job, 0));
    ss->get_stepRef("test");
  }
  void TearDown() override {
    // The record was built on a step of the job, so it goes before the job does. The daemon goes
    // last.
    release_test_record(ss);
    job->rel_ref("test");
    delete d;
  }

  KmDaemon* d = nullptr;
  KmJob* job = nullptr;
  ScheddStep* ss = nullptr;
  std::vector<Sent> sent;
};

using S = Step::state_code;

struct Case {
  const char* what;
  // A function rather than a state, because several overloads of tell() are tried: by new state,
  // by new and previous state, with a completion code, and with a rejecting machine.
  std::function<void(CentralManagerNotices&, ScheddStep*)> tell;
  std::vector<Sent> sent;
};

TEST_F(CentralManagerNoticesTest, EachStateChangeSendsItsNotice) {
  // The lambdas below hold this by reference, so it has to outlive the table.
  string m1("m1");
  const Case cases[] = {
      {"pending",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_PENDING, nullptr); },
       {{JobStartingCmd, -1, ""}}},
      {"running",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_RUNNING, nullptr); },
       {{JobStartedCmd, -1, ""}}},
      {"completed",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_COMPLETED, nullptr); },
       {{JobCompletedCmd, -1, ""}}},
      {"rejected, no machine",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_REJECTED, nullptr); },
       {{JobRejectedCmd, -1, ""}}},
      {"removed",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_REMOVED, nullptr); },
       {{JobRemovedCmd, -1, ""}}},
      {"vacated",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_VACATED, nullptr); },
       {{JobVacatedCmd, -1, ""}}},
      {"preempted",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_PREEMPTED, nullptr); },
       {{JobPreemptedCmd, -1, ""}}},
      {"idle sends nothing",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_IDLE, nullptr); },
       {}},
      {"started after a start",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_RUNNING, int(S::STATE_STARTING)); },
       {{JobStartedCmd, -1, ""}}},
      {"resumed after a resume pending",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) {
         // The int is the state the step comes from, and it decides the notice for a running step:
         // from STATE_STARTING it is JobStartedCmd, from STATE_RESUME_PENDING JobResumedCmd. The
         // cast to int picks the overload that takes a previous state.
         n.tell(ss, S::STATE_RUNNING, int(S::STATE_RESUME_PENDING));
       },
       {{JobResumedCmd, -1, ""}}},
      {"start notice for a step not running",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_IDLE, int(S::STATE_STARTING)); },
       {}},
      {"completion code",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_COMPLETED, 7, nullptr); },
       {{JobCompletedCmd, 7, ""}}},
      {"completion of a step not completed",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_REMOVED, 7, nullptr); },
       {}},
      {"rejecting machine",
       [&m1](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_REJECTED, m1, nullptr); },
       {{JobRejectedCmd, -1, "m1"}}},
      {"reject of a step not rejected",
       [&m1](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_VACATED, m1, nullptr); },
       {}},
  };
  for (const Case& c : cases) {
    sent.clear();
    // tell() requires the step's lock, as REQUIRES on the lambdas states. The guard gives it back
    // at the end of each round, before the next case takes it again.
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    c.tell(d->cmNotices(), ss);
    // An empty expectation is checked like any other, so a state that should send nothing fails if
    // it sends even one notice.
    EXPECT_EQ(sent, c.sent) << c.what;
  }
}

TEST_F(CentralManagerNoticesTest, ANoticeForAnotherClusterOrSchedulerSendsNothing) {
  CvMCluster other;
  string m1("m1");
  CentralManagerNotices& n = d->cmNotices();
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  // A cluster that is not null marks the notice as meant for another one. The three overloads that
  // take a cluster are tried; the one with a previous state takes none.
  n.tell(ss, S::STATE_REMOVED, &other);
  n.tell(ss, S::STATE_COMPLETED, 0, &other);
  n.tell(ss, S::STATE_REJECTED, m1, &other);
  EXPECT_TRUE(sent.empty());

  // From here the cluster is null again, which by itself would let the notices through. It is the
  // job's scheduler id that holds all four back.
  job->schedulerId(string("external"));
  n.tell(ss, S::STATE_REMOVED, nullptr);
  n.tell(ss, S::STATE_RUNNING, int(S::STATE_STARTING));
  n.tell(ss, S::STATE_COMPLETED, 0, nullptr);
  n.tell(ss, S::STATE_REJECTED, m1, nullptr);
  EXPECT_TRUE(sent.empty());
}

TEST_F(CentralManagerNoticesTest, EndNoticesCountIntoTheDaemonsTotals) {
  CentralManagerNotices& n = d->cmNotices();
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  // Completions with and without a code count into the same total, which makes the 2 below. The
  // start notice at the end is sent but counts into none of the four totals.
  n.tell(ss, S::STATE_COMPLETED, 0, nullptr);
  n.tell(ss, S::STATE_COMPLETED, nullptr);
  n.tell(ss, S::STATE_REJECTED, nullptr);
  n.tell(ss, S::STATE_REMOVED, nullptr);
  n.tell(ss, S::STATE_VACATED, nullptr);
  n.tell(ss, S::STATE_VACATED, nullptr);
  n.tell(ss, S::STATE_RUNNING, int(S::STATE_STARTING));
  EXPECT_EQ(d->totalJobsCompleted, 2);
  EXPECT_EQ(d->totalJobsRejected, 1);
  EXPECT_EQ(d->totalJobsRemoved, 1);
  EXPECT_EQ(d->totalJobsVacated, 2);
}

TEST_F(CentralManagerNoticesTest, TheNoticeTraceShowsTheDispatchTimeOrUnknown) {
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  // A dispatch time of 0 means the step has none and is shown as UNKNOWN; any other time is shown
  // as text.
  for (time_t when : {time_t(0), time_t(1700000000)}) {
    ss->step->dispatchTime(when);
    CaptureLog log(D_TRANSACTION);
    d->cmNotices().tell(ss, S::STATE_PENDING, nullptr);
    std::string shown = when ? time_text(when).c_str() : "UNKNOWN";
    EXPECT_NE(log.text().find("doTellCM: Step host.1.0 (dispatched at " + shown +
                              ") reports status (PENDING) to CM. # of machines = 0"),
              std::string::npos)
        << log.text();
  }
}

// The RAS log of the daemon: reject and vacate events whatever the RAS
// trace setting, job-life records of completions and rejects only with
// the job-life category on and a step that asks for traces.
class CentralManagerNoticesRasTest : public CentralManagerNoticesTest {
 protected:
  // The RAS log after the given notices, with the trace setting and the
  // step's own trace setting given.
  std::string ras_after(const char* setting, int step_trace,
                        const std::function<void(CentralManagerNotices&, ScheddStep*)>& notices) {
    std::string path = dir.file("SCHEDD.RAS");
    // A test may call this more than once. Removing the log first means that each result holds the
    // events of its own call alone.
    unlink(path.c_str());
    RASModule ras(path.c_str(), 10, 1000, "/nonexistent/cvrasmrg", "python", "w");
    EXPECT_EQ(ras.processTraceFlags(setting), 0);
    // The notices reach the log through the static default module. It points at a local object
    // here, so it has to be reset before this function returns.
    RASModule::setDefRASModule(&ras);
    // The step's own trace setting is separate from the category in the module's setting; the
    // job-life records need both.
    ss->step->_trace = step_trace;
    {
      // The inner block ends the lock before the module is taken away and finalized.
      StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
      notices(d->cmNotices(), ss);
    }
    RASModule::setDefRASModule(nullptr);
    // The log is finalized before it is read, so that the text returned is complete.
    ras.finalize();
    return read_file(path);
  }
  TempDir dir{"cmras"};
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(CentralManagerNoticesRasTest, RejectAndVacateAreRasEventsEvenWithRasLoggingOff) {
  string m1("m1");
  // The line break in the message is there to show how a record of one line carries it: the reject
  // event writes it as a backslash and an n.
  ss->step->setMessages(string("no space\nleft"));
  // The setting is empty while the step does ask for traces. The missing job-life records are
  // therefore due to the setting alone.
  std::string log = ras_after("", 1, [&](CentralManagerNotices& n, ScheddStep* s) REQUIRES(s) {
    n.tell(s, S::STATE_REJECTED, m1, nullptr);
    n.tell(s, S::STATE_REJECTED, nullptr);
    n.tell(s, S::STATE_VACATED, nullptr);
    n.tell(s, S::STATE_COMPLETED, 0, nullptr);
  });
  std::string self = local_host_name().c_str();
  // One event for the reject that names m1 and one for the reject without a machine, whose machine
  // field is left empty between its bars.
  EXPECT_EQ(count_of(log, "|CV002001|"), 2) << log;
  EXPECT_NE(log.find("|ERROR|CV002001|host.1.0|" + self + ":Corva_schedd|m1|host.1.0|"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Step host.1.0 has been rejected on node m1.|Reason for rejection: no space\\nleft"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("|CV002001|host.1.0|" + self + ":Corva_schedd||host.1.0|"), std::string::npos)
      << "the reject that names no machine: " << log;
  EXPECT_NE(log.find("|WARN|CV002002|host.1.0|" + self +
                     ":Corva_schedd||host.1.0||Step host.1.0 has been vacated."),
            std::string::npos)
      << log;
  // The notices include rejects and a completion, which would have written job-life records had
  // the category been on.
  EXPECT_EQ(log.find("State of step"), std::string::npos)
      << "no job-life records with RAS logging off: " << log;
}

TEST_F(CentralManagerNoticesRasTest, JobLifeRecordsNeedTheCategoryAndTheStepsTraceSetting) {
  string m1("m1");
  ss->step->setMessages(string("no space\nleft"));
  // The count reappears in the job-life record as "reject_count=2", ahead of the reject message.
  ss->reject_count = 2;
  auto notices = [&](CentralManagerNotices& n, ScheddStep* s) REQUIRES(s) {
    n.tell(s, S::STATE_COMPLETED, 7, nullptr);
    n.tell(s, S::STATE_REJECTED, m1, nullptr);
  };
  std::string log = ras_after("JOBLIFE_CYCLE", 1, notices);
  // One record for the completion and one for the reject.
  EXPECT_EQ(count_of(log, "State of step host.1.0 changed, driven by a system event."), 2) << log;
  EXPECT_NE(log.find("(cur)->COMPLETED(new).|>:Step has completed.>:Return code is 7."), std::string::npos)
      << log;
  // In a job-life record the line break of the message becomes a new ">>:" part, so "no space" and
  // "left" stand as two entries, unlike in the reject event.
  EXPECT_NE(log.find("(cur)->REJECTED(new).|>:Step was rejected by machine m1.>:Reason:>>:REJECT_STEP: "
                     "reject_count=2.>>:no space>>:left"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("|Corva_schedd on " + std::string(local_host_name().c_str()) + "|"), std::string::npos)
      << log;

  // Each pair lacks one of the two conditions: the right category with the step's trace off, then
  // another category with the trace on. The reject event still appears once in both, as it depends
  // on neither.
  for (auto [setting, trace] : {std::pair<const char*, int>{"JOBLIFE_CYCLE", 0}, {"DISPATCHING_CYCLE", 1}}) {
    log = ras_after(setting, trace, notices);
    EXPECT_EQ(log.find("State of step"), std::string::npos) << setting << " " << trace << ": " << log;
    EXPECT_EQ(count_of(log, "|CV002001|"), 1) << setting << " " << trace << ": " << log;
  }
}

// Without a sink and without a central manager nothing can be queued.
TEST(CentralManagerNoticesNoManagerTest, AJobUpdateWithoutCentralManagerIsLoggedAndRefused) {
  Thread::initialize();
  // This daemon is made without the fixture, so no sink is set and the notice takes the path to a
  // real central manager, of which there is none.
  KmDaemon d(1);
  CaptureLog log(D_ALWAYS);
  auto* t = new JobStatusOutboundTransaction(string("host.1.0"), JobRemovedCmd);
  // The test's own reference keeps the notice alive through the refusal, so that its count can be
  // read afterwards.
  t->get_ref("test");
  EXPECT_EQ(d.cmNotices().queueJobUpdate(t), 0);
  // A count of 1 is the test's reference alone: the refused call has kept none of its own, and the
  // release below is the last.
  EXPECT_EQ(t->display_ref(), 1);
  t->rel_ref("test");
  EXPECT_NE(log.text().find("2539-436 Cannot find central manager."), std::string::npos) << log.text();
  std::string command = "Unable to queue command (" + std::to_string(JobRemovedCmd) + ") to central manager.";
  EXPECT_NE(log.text().find(command), std::string::npos) << log.text();
}

}  // namespace
