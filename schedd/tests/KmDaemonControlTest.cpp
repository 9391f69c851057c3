// Drain, flush, resume and purge of the daemon's service state, and the
// drain and resume that a failing and a recovered spool ask for, with the
// mails to the administrators in a mail spool directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/LocalMailer.h"
#include "net/OutboundTransAction.h"
#include "DrainLocalScheddCommand.h"
#include "KmDaemon.h"
#include "LocalScheddQueue.h"
#include "ResumeLocalScheddCommand.h"
#include "spool/ObjectQueue.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Records the commands the daemon queues to itself and holds them instead of
// running them; with accept false the queue refuses them.
class ControlDaemon : public KmDaemon {
 public:
  // A drain or a resume wakes the housekeeping timer, whose action checks
  // the spool on its own thread at a moment of its own; the tests make
  // every check themselves, so the action is kept from running (it does
  // nothing once the daemon is going).
  ControlDaemon() : KmDaemon(1) { shutting_down = 1; }
  ~ControlDaemon() override {
    for (OutboundTransAction* t : held) t->rel_ref("test");
  }
  int queueLocalScheddCommand(OutboundTransAction* t) override {
    if (!accept) return 0;
    local.push_back(t->command());
    t->get_ref("test");
    held.push_back(t);
    return 1;
  }
  void setSpool(const std::string& dir) { spool_dir_ = dir.c_str(); }
  bool accept = true;
  std::vector<int> local;
  std::vector<OutboundTransAction*> held;
};

// Runs a local command the way the daemon's local queue does.
void run_local(OutboundTransAction* t) {
  LocalScheddQueue q;
  t->get_ref("test");
  EXPECT_EQ(q.enQueue(t), 1);
  t->rel_ref("test");
  EXPECT_TRUE(q.drain(10000));
  q.stop();
}

class KmDaemonControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    mkdir(dir.file("mail").c_str(), 0700);
    mkdir(dir.file("spool").c_str(), 0700);
    CvCluster* c = CvCluster::createNew();
    Vector<string> admins(0, 5);
    admins.insert(string("alice"));
    admins.insert(string("bob"));
    c->set_strings(CV_VarAdministrators, admins);
    c->set_string(CV_VarMailProgram, string(""));
    c->set_string(CV_VarMailSpool, string(dir.file("mail").c_str()));
    CvConfig::set_this_cluster(c);
    d = new ControlDaemon;
    d->setSpool(dir.file("spool"));
    setenv("CORVA_TEST_SPOOL_FAIL", flag().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CORVA_TEST_SPOOL_FAIL");
    delete d;
    CvConfig::set_this_cluster(nullptr);
    LocalMailer::configure(nullptr, nullptr);
  }
  std::string flag() const { return dir.file("fail-spool"); }
  void failSpool(bool on) {
    if (on)
      write_file(flag(), "");
    else
      unlink(flag().c_str());
  }
  std::vector<std::string> mails() const {
    std::vector<std::string> all;
    if (DIR* m = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(m))
        if (e->d_name[0] != '.') all.push_back(read_file(dir.file("mail") + "/" + e->d_name));
      closedir(m);
    }
    return all;
  }
  bool mailed(const std::string& text) const {
    for (const std::string& m : mails())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  // The spool keeps one copy of each mail for each of the two administrators.
  static constexpr size_t kCopies = 2;

  TempDir dir{"schedctl"};
  ControlDaemon* d = nullptr;
};

TEST_F(KmDaemonControlTest, DrainAndFlushGoToTheFinalStateOnlyWhenNothingIsActive) {
  struct Row {
    const char* what;
    int KmDaemon::*counter;  // one step counted here; null: idle
    bool flush;
    int state;
  } rows[] = {
      {"idle drain", nullptr, false, scheddDrained},
      {"running drain", &KmDaemon::jobsRunning, false, scheddDraining},
      {"pending drain", &KmDaemon::jobsPending, false, scheddDraining},
      {"starting drain", &KmDaemon::jobsStarting, false, scheddDraining},
      {"remove pending drain", &KmDaemon::jobsRemovePending, false, scheddDraining},
      {"idle steps only drain", &KmDaemon::jobsIdle, false, scheddDrained},
      {"idle flush", nullptr, true, scheddFlushed},
      {"running flush", &KmDaemon::jobsRunning, true, scheddFlushing},
  };
  for (const Row& r : rows) {
    d->jobsRunning = d->jobsPending = d->jobsStarting = d->jobsRemovePending = d->jobsIdle = 0;
    d->scheddState.store(scheddRunning);
    if (r.counter) d->*r.counter = 1;
    if (r.flush)
      d->flushCommand();
    else
      d->drainCommand(false);
    EXPECT_EQ(d->scheddState.load(), r.state) << r.what;
  }
}

TEST_F(KmDaemonControlTest, ARequestedDrainIsMarkedAndResumeClearsTheMark) {
  CaptureLog log{D_ALWAYS};
  d->drainCommand(false);
  EXPECT_TRUE(d->drainedBeforeSpoolError);
  EXPECT_NE(log.text().find("DRAIN_COMMAND: Schedd is draining.\n"), std::string::npos);
  EXPECT_NE(log.text().find("DRAIN_COMMAND: scheddDrainedBeforeSpoolError : true\n"), std::string::npos);
  d->resumeCommand();
  EXPECT_FALSE(d->drainedBeforeSpoolError);
  EXPECT_EQ(d->scheddState.load(), scheddRunning);
  EXPECT_NE(log.text().find("RESUME_COMMAND: Schedd is resuming..\n"), std::string::npos);
  d->drainCommand(true);
  EXPECT_FALSE(d->drainedBeforeSpoolError);
  EXPECT_NE(log.text().find("DRAIN_COMMAND: scheddDrainedBeforeSpoolError : false\n"), std::string::npos);
}

// A real queue in the spool: its failure reaches the daemon through the
// error callback, which drains it and mails once; recovery mails again and
// asks for the resume.
TEST_F(KmDaemonControlTest, AFailingSpoolDrainsAndMailsOnceAndItsRecoveryResumes) {
  ObjectQueue q("Job", dir.file("spool").c_str(), O_RDWR | O_CREAT, 0600, &KmDaemon::setSpoolError);
  CaptureLog log{D_ALWAYS};
  failSpool(true);
  EXPECT_LT(q.storeRecord("JobQueue::store", 1, string("a"), "x"), 0);
  EXPECT_LT(q.getNextID(), 0);
  EXPECT_TRUE(d->spoolError);
  EXPECT_EQ(d->local, std::vector<int>{DrainCmd});
  ASSERT_EQ(mails().size(), 1 * kCopies);
  std::string m = mails()[0];
  EXPECT_NE(m.find("alice"), std::string::npos) << m;
  EXPECT_NE(m.find("bob"), std::string::npos) << m;
  EXPECT_NE(m.find("Corvane Problem"), std::string::npos) << m;
  EXPECT_NE(m.find("2539-780 An error occurred in the function JobQueue::store on"), std::string::npos) << m;
  EXPECT_NE(m.find("Cannot access the Corvane spool file system, " + dir.file("spool")), std::string::npos) << m;
  EXPECT_NE(log.text().find("DrainSchedd: This Corva_schedd will be drained now.\n"), std::string::npos);

  // The drain it asked for has run; the spool is still failing.
  d->drainCommand(true);
  KmDaemon::checkSpool();
  EXPECT_TRUE(d->spoolError);
  EXPECT_EQ(mails().size(), 1 * kCopies);

  failSpool(false);
  EXPECT_EQ(q.storeRecord("JobQueue::store", 1, string("a"), "x"), 0);
  KmDaemon::checkSpool();
  EXPECT_FALSE(d->spoolError);
  EXPECT_EQ(d->local, (std::vector<int>{DrainCmd, ResumeCmd}));
  EXPECT_EQ(mails().size(), 2 * kCopies);
  EXPECT_TRUE(mailed("Corvane Recovery"));
  EXPECT_TRUE(mailed("can be accessed again. This Corva_schedd daemon will be resumed."));
  EXPECT_NE(log.text().find("ResumeSchedd: the spool file system has been recovered now.\n"), std::string::npos);
}

TEST_F(KmDaemonControlTest, ARequestedDrainStaysDrainedAfterTheSpoolRecovers) {
  failSpool(true);
  KmDaemon::setSpoolError("JobQueue::store");
  d->drainCommand(true);
  d->drainCommand(false);
  failSpool(false);
  KmDaemon::checkSpool();
  EXPECT_FALSE(d->spoolError);
  EXPECT_EQ(d->local, std::vector<int>{DrainCmd});
  EXPECT_EQ(d->scheddState.load(), scheddDrained);
  EXPECT_EQ(mails().size(), 2 * kCopies);
  EXPECT_TRUE(mailed("Corvane Recovery"));
}

// An administrator's drain that comes in while the spool's drain is queued
// (or its resume) stands: the local commands decide when they run.
TEST_F(KmDaemonControlTest, TheLocalCommandsLeaveADrainAnAdministratorAskedFor) {
  struct Row {
    const char* what;
    bool resume;  // ResumeLocalScheddCommand, else DrainLocalScheddCommand
    int state;
    bool requested;  // drainedBeforeSpoolError before the command runs
    int state_after;
    bool requested_after;
  } rows[] = {
      {"spool drain of a running daemon", false, scheddRunning, false, scheddDrained, false},
      {"spool drain after a requested drain", false, scheddDrained, true, scheddDrained, true},
      {"spool drain after a requested drain, steps active", false, scheddDraining, true, scheddDraining,
       true},
      {"spool drain with a stale mark", false, scheddRunning, true, scheddDrained, false},
      {"resume of a spool drain", true, scheddDrained, false, scheddRunning, false},
      {"resume of a spool drain, steps active", true, scheddDraining, false, scheddRunning, false},
      {"resume after a requested drain", true, scheddDrained, true, scheddDrained, true},
      {"resume after a requested drain, steps active", true, scheddDraining, true, scheddDraining, true},
      {"resume of a running daemon", true, scheddRunning, false, scheddRunning, false},
      {"resume of a flushed daemon", true, scheddFlushed, false, scheddFlushed, false},
  };
  for (const Row& r : rows) {
    d->scheddState.store(r.state);
    d->drainedBeforeSpoolError = r.requested;
    if (r.resume)
      run_local(new ResumeLocalScheddCommand);
    else
      run_local(new DrainLocalScheddCommand);
    EXPECT_EQ(d->scheddState.load(), r.state_after) << r.what;
    EXPECT_EQ(d->drainedBeforeSpoolError, r.requested_after) << r.what;
  }
}

// The spool's drain is queued, an administrator drains, then the queued
// drain runs: the recovery leaves the daemon drained.
TEST_F(KmDaemonControlTest, ADrainRequestedWhileTheSpoolDrainIsQueuedSurvivesTheRecovery) {
  failSpool(true);
  KmDaemon::setSpoolError("JobQueue::store");
  ASSERT_EQ(d->held.size(), 1u);
  d->drainCommand(false);
  run_local(d->held[0]);
  EXPECT_TRUE(d->drainedBeforeSpoolError);
  failSpool(false);
  KmDaemon::checkSpool();
  EXPECT_FALSE(d->spoolError);
  EXPECT_EQ(d->local, std::vector<int>{DrainCmd});
  EXPECT_EQ(d->scheddState.load(), scheddDrained);
}

// A local queue that refuses the command: the drain is retried by the next
// failure, the resume by the next check, and neither claims to happen.
TEST_F(KmDaemonControlTest, ARefusedLocalCommandIsRetried) {
  CaptureLog log{D_ALWAYS};
  failSpool(true);
  d->accept = false;
  KmDaemon::setSpoolError("JobQueue::store");
  EXPECT_FALSE(d->spoolError);
  EXPECT_EQ(log.text().find("will be drained now"), std::string::npos);
  EXPECT_NE(log.text().find("DrainSchedd: the drain of this Corva_schedd could not be queued"),
            std::string::npos);
  d->accept = true;
  KmDaemon::setSpoolError("JobQueue::store");
  EXPECT_TRUE(d->spoolError);
  EXPECT_EQ(d->local, std::vector<int>{DrainCmd});
  EXPECT_NE(log.text().find("DrainSchedd: This Corva_schedd will be drained now.\n"), std::string::npos);
  run_local(d->held[0]);
  ASSERT_EQ(d->scheddState.load(), scheddDrained);

  failSpool(false);
  d->accept = false;
  KmDaemon::checkSpool();
  EXPECT_FALSE(d->spoolError);
  EXPECT_NE(log.text().find("ResumeSchedd: the resume of this Corva_schedd could not be queued"),
            std::string::npos);
  size_t recovery_mails = mails().size();
  KmDaemon::checkSpool();
  EXPECT_EQ(d->local, std::vector<int>{DrainCmd}) << "still refused";
  d->accept = true;
  KmDaemon::checkSpool();
  EXPECT_EQ(d->local, (std::vector<int>{DrainCmd, ResumeCmd}));
  KmDaemon::checkSpool();
  EXPECT_EQ(d->local, (std::vector<int>{DrainCmd, ResumeCmd})) << "queued once";
  EXPECT_EQ(mails().size(), recovery_mails) << "the recovery is mailed once";
  run_local(d->held[1]);
  EXPECT_EQ(d->scheddState.load(), scheddRunning);
}

// A resume still owed when an administrator drains the daemon is dropped.
TEST_F(KmDaemonControlTest, AnOwedResumeIsDroppedByARequestedDrain) {
  failSpool(true);
  KmDaemon::setSpoolError("JobQueue::store");
  run_local(d->held[0]);
  failSpool(false);
  d->accept = false;
  KmDaemon::checkSpool();
  d->accept = true;
  d->drainCommand(false);
  KmDaemon::checkSpool();
  d->resumeCommand();
  d->drainCommand(true);
  KmDaemon::checkSpool();
  EXPECT_EQ(d->local, std::vector<int>{DrainCmd});
}

TEST_F(KmDaemonControlTest, AFailureNeitherDrainsNorMailsWhenTheSpoolIsWritableOrTheDaemonDrained) {
  struct Row {
    const char* what;
    int state;
    bool failing;
    const char* logged;
  } rows[] = {
      {"writable spool", scheddRunning, false,
       "DrainSchedd: access for spool directory successful. The Schedd will not be drained.\n"},
      {"drained", scheddDrained, true, "DrainSchedd: This Corva_schedd has been drained already.\n"},
      {"draining", scheddDraining, true, "DrainSchedd: This Corva_schedd has been drained already.\n"},
  };
  for (const Row& r : rows) {
    CaptureLog log{D_ALWAYS | D_FULLDEBUG};
    d->scheddState.store(r.state);
    failSpool(r.failing);
    KmDaemon::setSpoolError("JobQueue::store");
    EXPECT_FALSE(d->spoolError) << r.what;
    EXPECT_TRUE(d->local.empty()) << r.what;
    EXPECT_TRUE(mails().empty()) << r.what;
    EXPECT_NE(log.text().find(r.logged), std::string::npos) << r.what;
  }
  // Without a failure in force the timer's check does nothing.
  failSpool(false);
  KmDaemon::checkSpool();
  EXPECT_TRUE(d->local.empty());
  EXPECT_TRUE(mails().empty());
}

TEST_F(KmDaemonControlTest, PurgingAnUnknownMachineOnlyLogs) {
  CaptureLog log{D_ALWAYS};
  d->purgeCommand("nowhere.test");
  EXPECT_NE(log.text().find("PURGE: Machine nowhere.test not known. Purge complete.\n"), std::string::npos);
  EXPECT_EQ(log.text().find("are purged"), std::string::npos);
  EXPECT_EQ(Machine::find_machine("nowhere.test", 1), nullptr);
}

// The local commands run on the queue's thread, in order, and do what the
// daemon's own drain and resume do.
TEST_F(KmDaemonControlTest, TheLocalCommandsDrainForTheSpoolAndResumeInOrder) {
  LocalScheddQueue q;
  auto run = [&](OutboundTransAction* t) {
    t->get_ref("test");
    EXPECT_EQ(q.enQueue(t), 1);
    t->rel_ref("test");
    ASSERT_TRUE(q.drain(10000));
  };
  d->drainedBeforeSpoolError = true;
  run(new DrainLocalScheddCommand);
  EXPECT_EQ(d->scheddState.load(), scheddDrained);
  EXPECT_FALSE(d->drainedBeforeSpoolError);
  run(new ResumeLocalScheddCommand);
  EXPECT_EQ(d->scheddState.load(), scheddRunning);
  q.stop();
  auto* late = new ResumeLocalScheddCommand;
  late->get_ref("test");
  EXPECT_EQ(q.enQueue(late), 0);
  late->rel_ref("test");
}

}  // namespace
