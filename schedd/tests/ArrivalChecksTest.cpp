// A step's wall-clock limits against its class, and the checkpoint file
// list that completed steps add to.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "CkptCleanupTimer.h"
#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "job/StepVars.h"
#include "KmDaemon.h"
#include "net/PeerIdentity.h"
#include "tests/ScheddTestJobs.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

namespace {

// A file that does not exist gives an empty string, the same as an empty file. Tests that expect
// no entry thus hold whether or not the list was made.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ClassLimits : public ::testing::Test {
 protected:
  // The class stanzas are static configuration shared by all tests of the process. Resetting them
  // before and after keeps one test's classes out of the next, which matters most to the test that
  // needs no stanza at all.
  void SetUp() override { CvConfig::initialize(); }
  void TearDown() override { CvConfig::initialize(); }
  static void class_limits(const char* name, int64_t hard, int64_t soft) {
    auto* c = dynamic_cast<CvClass*>(CvConfig::add_stanza(string(name), CV_ClassType));
    ASSERT_NE(c, nullptr);
    c->set_int64(CV_VarClassWallClockHardLimit, hard);
    c->set_int64(CV_VarClassWallClockSoftLimit, soft);
  }
};

TEST_F(ClassLimits, WallClockLimitsAreCheckedAgainstTheStepsClass) {
  class_limits("default", -1, -1);
  class_limits("short", 1800, 1200);
  // Each sentence ends with a space so that the two can be joined: with both limits over, the
  // message is the hard text followed directly by the soft one.
  const std::string hard_text =
      "The hard wall clock limit, 01:00:00 (3600 seconds), for step h.1.0, exceeds the hard wall clock limit, "
      "00:30:00 (1800 seconds), for class short. ";
  const std::string soft_text =
      "The soft wall clock limit, 00:40:00 (2400 seconds), for step h.1.0, exceeds the soft wall clock limit, "
      "00:20:00 (1200 seconds), for class short. ";
  // A limit fails when it is greater than the class's: 3600 against 1800 fails, 1800 against 1800
  // fits. The -1 of the step or of the class means no limit, and "nosuch" falls back to the -1 of
  // "default", so even 999999 fits.
  const struct {
    const char* name;
    const char* cls;
    int64_t hard, soft;
    bool valid;
    std::string message;
  } cases[] = {
      {"hard over", "short", 3600, 600, false, hard_text},
      {"soft over", "short", 1800, 2400, false, soft_text},
      {"both over: hard, then soft", "short", 3600, 2400, false, hard_text + soft_text},
      {"equal limits fit", "short", 1800, 1200, true, ""},
      {"no step limit", "short", -1, -1, true, ""},
      {"unlimited class", "default", 3600, 2400, true, ""},
      {"a class without a stanza takes the default's", "nosuch", 999999, 999999, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KmJob* job = make_test_job("h.1", {"h.1.0"});
    KmStep* s = test_step(job, 0);
    s->stepVars().job_class = c.cls;
    s->stepVars().writeWallClockLimit().set(c.hard, c.soft);
    // Starts empty for every case, so a valid step also proves that nothing was written into the
    // message.
    string message;
    EXPECT_EQ(s->validWallClockLimit(message), c.valid);
    EXPECT_EQ(std::string(message.c_str()), c.message);
    job->rel_ref("test");
  }
}

TEST_F(ClassLimits, WithoutAnyClassStanzaEveryStepFits) {
  KmJob* job = make_test_job("h.4", {"h.4.0"});
  KmStep* s = test_step(job, 0);
  // The step names a class, but neither that class nor "default" has a stanza, so there is no
  // limit to compare with.
  s->stepVars().job_class = "short";
  s->stepVars().writeWallClockLimit().set(3600, 3600);
  string message;
  EXPECT_TRUE(s->validWallClockLimit(message));
  EXPECT_EQ(message.length(), 0);
  job->rel_ref("test");
}

TEST_F(ClassLimits, AClassLimitBelowZeroNeverFails) {
  class_limits("default", -1, -1);
  // Not just -1 but any negative limit counts as unlimited. Compared as a plain number, 3600 would
  // exceed -5 and the step would fail.
  class_limits("open", -5, -1);
  KmJob* job = make_test_job("h.2", {"h.2.0"});
  KmStep* s = test_step(job, 0);
  s->stepVars().job_class = "open";
  s->stepVars().writeWallClockLimit().set(3600, 3600);
  string message;
  EXPECT_TRUE(s->validWallClockLimit(message));
  job->rel_ref("test");
}

class CheckpointList : public ::testing::Test {
 protected:
  // The cluster with its spool directory has to be in place before init_spool(), which depends on
  // it. The interval is set to a value other than 0 because 0 turns the recording off.
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
    cluster = CvCluster::createNew();
    CvConfig::set_this_cluster(cluster);
    cluster->set_string(CV_VarCvClusterSpoolDirectory, string(spool.path().c_str()));
    cluster->set_int(CV_VarCkptCleanupInterval, 600);
    ASSERT_TRUE(d->init_spool());
    job = make_test_job("h.3", {"h.3.0"});
    step = test_step(job, 0);
    step->stepVars().checkpoint(StepVars::CHECKPOINT_YES);
    step->stepVars().ckpt_dir = "/ckpt/dir";
  }
  void TearDown() override {
    job->rel_ref("test");
    delete d;
    CvConfig::set_this_cluster(nullptr);
  }
  std::string list() const { return file_text(spool.path() + "/ckpt_file_list"); }

  // A member of the fixture, so the directory outlives TearDown and is still there while the
  // daemon is deleted.
  TempDir spool{"ckptlist"};
  KmDaemon* d = nullptr;
  CvCluster* cluster = nullptr;
  KmJob* job = nullptr;
  KmStep* step = nullptr;
};

TEST_F(CheckpointList, EachCompletedStepAddsOneAbsoluteName) {
  step->stepVars().ckpt_file = "relative.ck";
  d->recordCkptFileName(step);
  step->stepVars().ckpt_file = "/abs/olute.ck";
  d->recordCkptFileName(step);
  // The relative name gets ckpt_dir in front, the absolute one stays as it is. Each ends in a line
  // break, and the second is added after the first instead of replacing it.
  EXPECT_EQ(list(), "/ckpt/dir/relative.ck\n/abs/olute.ck\n");
}

TEST_F(CheckpointList, NothingIsRecordedForAStepThatDoesNotCheckpointOrWithoutCleanUp) {
  step->stepVars().ckpt_file = "a.ck";
  // The two conditions are tried one at a time: first no checkpointing with the interval at 600,
  // then checkpointing with the interval at 0.
  step->stepVars().checkpoint(StepVars::CHECKPOINT_NO);
  d->recordCkptFileName(step);
  step->stepVars().checkpoint(StepVars::CHECKPOINT_YES);
  cluster->set_int(CV_VarCkptCleanupInterval, 0);
  d->recordCkptFileName(step);
  EXPECT_EQ(list(), "");
}

// The clean-up removes every name of the list: a name with a line break
// would name files of its own choosing.
TEST_F(CheckpointList, ANameWithALineBreakIsSkippedAndLogged) {
  CaptureLog log(D_ALWAYS);
  // One relative name with a line feed and one absolute name with a carriage return. Written as it
  // is, the first would read back as two entries, /ckpt/dir/x and /etc/passwd.
  for (const char* name : {"x\n/etc/passwd", "/abs/x\r/etc/shadow"}) {
    step->stepVars().ckpt_file = name;
    d->recordCkptFileName(step);
  }
  // A good name after the skipped ones shows that they neither left part of a line behind nor
  // stopped later steps from being recorded.
  step->stepVars().ckpt_file = "fine.ck";
  d->recordCkptFileName(step);
  EXPECT_EQ(list(), "/ckpt/dir/fine.ck\n");
  EXPECT_NE(log.text().find("h.3.0: The checkpoint file name of the step holds a line break; it is not recorded."),
            std::string::npos);
}

// The spool is root's, 0750, as the daemon makes it: the daemon opens the
// list itself and hands a list it makes to the product account; the
// daemon's other threads keep being root meanwhile (a process-wide switch
// would have their spool files made as the product account, or refused).
// Both writers of the list make it so: a completing step, and the
// clean-up putting back what its program left.
class CheckpointListOwner : public CheckpointList {
 protected:
  void SetUp() override {
    CheckpointList::SetUp();
    // Root is needed both to make the account and to give a file to it. TearDown runs after a skip
    // too.
    if (geteuid() != 0) GTEST_SKIP() << "handing files over needs root";
    ASSERT_TRUE(make_test_account(account));
    PeerIdentity::setProductAccount(account.c_str());
    // With mode 0750 on a directory of root's, the product account cannot make a file in it. The
    // list can appear only if it is opened as root and handed over afterwards.
    ASSERT_EQ(chmod(spool.path().c_str(), 0750), 0);
    step->stepVars().ckpt_file = "a.ck";
  }
  void TearDown() override {
    // The setting is static and would reach later tests, so it is cleared before the account it
    // names is removed.
    PeerIdentity::setProductAccount(nullptr);
    remove_test_account(account);
    CheckpointList::TearDown();
  }
  uid_t list_owner() const {
    struct stat st;
    return stat((spool.path() + "/ckpt_file_list").c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
  uid_t account_uid() const {
    const passwd* pw = getpwnam(account.c_str());
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
  }
  // The process id keeps the accounts of parallel runs apart, and the remainder keeps the name
  // short: process 1234567 uses cvck34567.
  const std::string account = "cvck" + std::to_string(getpid() % 100000);
};

TEST_F(CheckpointListOwner, ACompletingStepMakesTheListForTheProductAccountWhileOtherThreadsStayRoot) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) d->recordCkptFileName(step);
    done = true;
  });
  TempDir other("ckptother");
  int not_root = 0, not_roots_file = 0;
  // This thread makes files for as long as the writer runs. If recording switched the user of the
  // whole process, this thread would now and then find itself not root, or its new file owned by
  // someone else.
  for (int i = 0; !done; ++i) {
    if (geteuid() != 0) ++not_root;
    std::string f = other.path() + "/f" + std::to_string(i % 8);
    // A file gets its owner when it is made, so the old one under the same name has to go first.
    // Eight names in turn keep the directory small.
    unlink(f.c_str());
    std::ofstream(f) << "x";
    struct stat st;
    if (stat(f.c_str(), &st) != 0 || st.st_uid != 0) ++not_roots_file;
  }
  // The list is read only after the writer has ended. The 300 line breaks then show that no entry
  // was lost.
  writer.join();
  EXPECT_EQ(not_root, 0);
  EXPECT_EQ(not_roots_file, 0);
  EXPECT_EQ(list_owner(), account_uid());
  std::string text = list();
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), 300);
}

TEST_F(CheckpointListOwner, TheCleanUpMakesTheListForTheProductAccountAndStepsKeepAdding) {
  std::string left = spool.path() + "/left";
  std::ofstream(left) << "/ckpt/dir/left.ck\n";
  CkptCleanupTimer timer;
  // The list does not exist yet, so it is copyList that makes it, from the second file into the
  // first. The step recorded below must then be able to add to a list that already belongs to the
  // account.
  timer.copyList(string((spool.path() + "/ckpt_file_list").c_str()), string(left.c_str()));
  EXPECT_EQ(list_owner(), account_uid());
  d->recordCkptFileName(step);
  EXPECT_EQ(list(), "/ckpt/dir/left.ck\n/ckpt/dir/a.ck\n");
}

// With no product account the list is the daemon's, and still written.
TEST_F(CheckpointList, WithoutAProductAccountTheListStaysTheDaemons) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // A name is set, but no such account exists, so there is no one to hand the list to.
  PeerIdentity::setProductAccount("cvck-no-such-account");
  ASSERT_EQ(chmod(spool.path().c_str(), 0750), 0);
  step->stepVars().ckpt_file = "a.ck";
  d->recordCkptFileName(step);
  // Cleared before the ASSERT that follows, which would leave the test at once and the setting in
  // place for later tests.
  PeerIdentity::setProductAccount(nullptr);
  struct stat st;
  ASSERT_EQ(stat((spool.path() + "/ckpt_file_list").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(list(), "/ckpt/dir/a.ck\n");
}

}  // namespace
