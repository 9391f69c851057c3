// Process tracking on a private freezer subgroup of the machine's (cgroup v1
// freezer, and the cgroup v2 core freezer where the machine has one): the
// groups a daemon and its jobs get, suspend and resume, the killing of what
// a job leaves, the clean-up after ended starters, the choice of the
// freezer mount, a freeze that never takes, and the switch off. The test
// plays the starters and their jobs with children of its own, all reaped.
// As root; skipped where no freezer group can be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTracking.h"
#include "config/CvCluster.h"
#include "thread/Thread.h"
#include "util/FreezerGroup.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/PrivateFreezer.h"
#include "util/testing/TempDir.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A child that waits until it is killed; with ignore_term it does not end
// on SIGTERM either.
pid_t idle_child(bool ignore_term = false) {
  pid_t pid = fork();
  if (pid == 0) {
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  return pid;
}

bool alive(pid_t pid) {
  // Our child: a zombie is not reaped until the test waits for it.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// The tracking on (or off) in a cluster configuration of the test's own.
class TrackingSwitch {
 public:
  explicit TrackingSwitch(bool on) {
    CvCluster* c = CvCluster::createNew();
    c->set_int(CV_VarProcessTracking, on ? 1 : 0);
    CvConfig::set_this_cluster(c);
  }
  ~TrackingSwitch() { CvConfig::set_this_cluster(nullptr); }
  void set(bool on) { CvConfig::this_cluster->set_int(CV_VarProcessTracking, on ? 1 : 0); }
};

class ProcessTrackingTest : public ::testing::TestWithParam<FreezerGroup::Kind> {
 protected:
  void SetUp() override {
    freezer = std::make_unique<PrivateFreezer>(GetParam());
    if (!freezer->ok()) GTEST_SKIP() << freezer->why();
    freezer->use();
    ASSERT_EQ(tracking.process_tracking_freezer_mount(), 0) << log.text();
    // The daemon group is named after this process, as the daemon's is.
    ASSERT_EQ(tracking.process_tracking_start(), 0) << log.text();
    d = tracking.daemonDir().c_str();
    g = tracking.group();
  }
  void TearDown() override {
    for (ScopedChild& c : children) c.reset();
  }
  // A child of the test (reaped at the end) that plays a starter or a task.
  pid_t child(bool ignore_term = false) {
    children.emplace_back(idle_child(ignore_term));
    return children.back().get();
  }
  // Puts the task pid into the group dir, as the starter does for its job.
  void add_task(const std::string& dir, pid_t pid) {
    bool open_failed = false;
    ASSERT_EQ(g.addTask(dir.c_str(), pid, open_failed), 0) << dir << " open_failed=" << open_failed;
  }
  std::string job_group(pid_t starter) const { return d + "/" + std::to_string(starter); }
  std::string state_of(const std::string& dir) {
    std::string state;
    string word;
    if (g.readState(g.stateFile(dir.c_str()), word) == 0) state = word.c_str();
    return state;
  }

  CaptureLog log{D_ALWAYS | D_FULLDEBUG};
  TrackingSwitch tracking_on{true};
  std::unique_ptr<PrivateFreezer> freezer;
  ProcessTracking tracking;
  FreezerGroup g;
  std::string d;
  std::deque<ScopedChild> children;
};

TEST_P(ProcessTrackingTest, ARegisteredJobIsSuspendedAndResumedAsAWhole) {
  EXPECT_EQ(tracking.cvFreezerDir(), string((freezer->group() + "/Corva").c_str()));
  EXPECT_EQ(tracking.startdPid(), string(std::to_string(getpid()).c_str()));
  pid_t starter = child();
  ASSERT_EQ(tracking.process_tracking_register_job(starter), 0) << log.text();
  EXPECT_NE(log.text().find("Registering job with starter pid = " + std::to_string(starter) +
                            " with process tracking."),
            std::string::npos);
  std::vector<int> in_d = PrivateFreezer::tasks_of(d);
  EXPECT_NE(std::find(in_d.begin(), in_d.end(), starter), in_d.end()) << "the starter is not in " << d;
  std::string s = job_group(starter);
  ASSERT_TRUE(exists(s));
  pid_t task = child();
  add_task(s, task);

  ASSERT_EQ(tracking.process_tracking_suspend_job(starter, 0), 0) << log.text();
  EXPECT_EQ(state_of(s), "FROZEN");
  ASSERT_EQ(tracking.process_tracking_resume_job(starter, 0), 0) << log.text();
  EXPECT_EQ(state_of(s), "THAWED");
  // A job that is not registered cannot be suspended.
  EXPECT_EQ(tracking.process_tracking_suspend_job(1, 0), -1);
}

// A step rebuilt after a restart of the daemon keeps its starter under the
// daemon group of the incarnation that started it: the new incarnation
// freezes and thaws the starter's group there. A group only left by an
// earlier starter of the pid under another daemon group is not touched.
TEST_P(ProcessTrackingTest, AStarterOfAnEarlierIncarnationIsSuspendedAndResumedInItsGroup) {
  pid_t starter = child();
  std::string p = tracking.cvFreezerDir().c_str();
  std::string earlier = p + "/1", stale = p + "/2";
  for (const std::string& dir : {earlier, stale}) {
    ASSERT_EQ(mkdir(dir.c_str(), 0644), 0) << dir;
    ASSERT_EQ(mkdir((dir + "/" + std::to_string(starter)).c_str(), 0644), 0) << dir;
  }
  add_task(earlier, starter);
  std::string s = earlier + "/" + std::to_string(starter);
  pid_t task = child();
  add_task(s, task);
  std::string left = stale + "/" + std::to_string(starter);
  EXPECT_EQ(tracking.starterGroup(starter), string(s.c_str()));

  ASSERT_EQ(tracking.process_tracking_suspend_job(starter, 0), 0) << log.text();
  EXPECT_EQ(state_of(s), "FROZEN");
  EXPECT_EQ(state_of(left), "THAWED");
  EXPECT_FALSE(exists(job_group(starter)));
  ASSERT_EQ(tracking.process_tracking_resume_job(starter, 0), 0) << log.text();
  EXPECT_EQ(state_of(s), "THAWED");
  EXPECT_TRUE(alive(task));
  // The new incarnation's own group of a pid comes first.
  ASSERT_EQ(tracking.process_tracking_register_job(starter), 0) << log.text();
  EXPECT_EQ(tracking.starterGroup(starter), string(job_group(starter).c_str()));
}

TEST_P(ProcessTrackingTest, KillingAGroupEndsEveryTaskEvenOneIgnoringSigterm) {
  pid_t starter = child();
  ASSERT_EQ(tracking.process_tracking_register_job(starter), 0) << log.text();
  std::string s = job_group(starter);
  pid_t plain = child(), stubborn = child(true);
  add_task(s, plain);
  add_task(s, stubborn);
  EXPECT_EQ(tracking.terminate_tasks_of_group(s.c_str()), 0) << log.text();
  EXPECT_TRUE(PrivateFreezer::tasks_of(s).empty());
  EXPECT_TRUE(eventually([&] { return !alive(plain) && !alive(stubborn); }));
  EXPECT_EQ(state_of(s), "THAWED") << "the group is left running";
  EXPECT_TRUE(alive(starter)) << "the starter is in the daemon's group, not the job's";
}

TEST_P(ProcessTrackingTest, AGroupLeftByAnEarlierStarterOfThePidIsEmptiedAndMadeAnew) {
  // The group of an earlier starter with the same pid, whose clean-up
  // failed or has not run yet, with a task still in it.
  pid_t starter = child();
  std::string s = job_group(starter);
  ASSERT_EQ(mkdir(s.c_str(), 0644), 0);
  pid_t stale = child(true);
  add_task(s, stale);
  ASSERT_EQ(tracking.process_tracking_register_job(starter), 0) << log.text();
  EXPECT_NE(log.text().find(s + " is left by an earlier starter with pid " + std::to_string(starter)),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(exists(s));
  EXPECT_TRUE(PrivateFreezer::tasks_of(s).empty());
  EXPECT_TRUE(eventually([&] { return !alive(stale); }));
  EXPECT_TRUE(alive(starter));
  // The new group is the starter's: its job can be put into it.
  pid_t task = child();
  add_task(s, task);
  ASSERT_EQ(tracking.process_tracking_suspend_job(starter, 0), 0) << log.text();
  EXPECT_EQ(tracking.process_tracking_resume_job(starter, 0), 0) << log.text();
}

TEST_P(ProcessTrackingTest, AnEndedStarterTakesTheGroupsOfOtherGoneStartersWithIt) {
  // Three starters that have gone (one ends now, two ended unnoticed),
  // each leaving a task, and one that still runs.
  pid_t ended = child(), gone1 = child(), gone2 = child(), running = child();
  std::vector<pid_t> leftovers;
  for (pid_t starter : {ended, gone1, gone2, running}) {
    ASSERT_EQ(tracking.process_tracking_register_job(starter), 0) << log.text();
    leftovers.push_back(child());
    add_task(job_group(starter), leftovers.back());
  }
  for (ScopedChild& c : children)
    if (c.get() == ended || c.get() == gone1 || c.get() == gone2) c.reset();
  ASSERT_TRUE(eventually([&] { return PrivateFreezer::tasks_of(d).size() == 1; }))
      << "gone starters stay in " << d;

  EXPECT_EQ(tracking.handle_terminated_list(ended), 0) << log.text();
  for (pid_t starter : {ended, gone1, gone2}) EXPECT_FALSE(exists(job_group(starter))) << starter;
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(eventually([&] { return !alive(leftovers[i]); })) << leftovers[i];
  EXPECT_TRUE(exists(job_group(running)));
  EXPECT_TRUE(alive(leftovers[3])) << "the running starter's job was killed";

  // Its group goes when it ends; a second report finds nothing to do.
  log.clear();
  EXPECT_EQ(tracking.handle_terminated_list(running), 0);
  EXPECT_FALSE(exists(job_group(running)));
  EXPECT_EQ(tracking.handle_terminated_list(running), 0);
  EXPECT_NE(log.text().find("has already been removed."), std::string::npos) << log.text();
}

// After a restart, a rebuilt step's starter and its group sit under the
// daemon group of the gone incarnation that started it. When such a
// starter is gone, the clean-up of an ended starter empties its group there
// (killing what its job left) and removes it; the group of a starter still
// alive there is left alone. The earlier daemon group goes once it holds
// nothing more, unless a process still has its daemon's pid.
TEST_P(ProcessTrackingTest, TheGroupsOfGoneStartersUnderAnEarlierDaemonGroupAreCleared) {
  pid_t old_daemon = child(), gone = child(), running = child();
  std::string p = tracking.cvFreezerDir().c_str();
  std::string e = p + "/" + std::to_string(old_daemon);
  std::string held = p + "/1";  // pid 1 always lives
  for (const std::string& dir : {e, held}) ASSERT_EQ(mkdir(dir.c_str(), 0644), 0) << dir;
  std::vector<pid_t> jobs;
  for (pid_t starter : {gone, running}) {
    add_task(e, starter);
    std::string s = e + "/" + std::to_string(starter);
    ASSERT_EQ(mkdir(s.c_str(), 0644), 0) << s;
    jobs.push_back(child(true));
    add_task(s, jobs.back());
  }
  for (ScopedChild& c : children)
    if (c.get() == old_daemon || c.get() == gone) c.reset();
  ASSERT_TRUE(eventually([&] { return PrivateFreezer::tasks_of(e).size() == 1; }))
      << "a gone starter stays in " << e;

  EXPECT_EQ(tracking.handle_terminated_list(gone), 0) << log.text();
  EXPECT_FALSE(exists(e + "/" + std::to_string(gone))) << log.text();
  EXPECT_TRUE(eventually([&] { return !alive(jobs[0]); })) << "the gone starter's job lives on";
  EXPECT_TRUE(exists(e + "/" + std::to_string(running)));
  EXPECT_EQ(state_of(e + "/" + std::to_string(running)), "THAWED");
  EXPECT_TRUE(alive(jobs[1])) << "the running starter's job was killed";
  EXPECT_TRUE(exists(e)) << "the daemon group of a running starter went";

  // The last starter there ends: its group and the daemon group go; the
  // empty group of a daemon pid that lives stays.
  for (ScopedChild& c : children)
    if (c.get() == running) c.reset();
  ASSERT_TRUE(eventually([&] { return PrivateFreezer::tasks_of(e).empty(); }));
  EXPECT_EQ(tracking.handle_terminated_list(running), 0) << log.text();
  EXPECT_TRUE(eventually([&] { return !alive(jobs[1]); }));
  EXPECT_FALSE(exists(e)) << log.text();
  EXPECT_TRUE(exists(held));
  EXPECT_TRUE(exists(d));
}

// A starter killed under its job, whose recovery starter (which has no
// group of its own) ends while the killed starter's reaper still empties
// the killed one's group: both clean-ups take up that group. They run one
// after the other, so that each freeze holds while the tasks are listed
// and killed: the group goes, its tasks with it, and neither reports a
// failure. Each clean-up runs as on a reaper thread, with the thread
// control, which a clean-up waiting for the other gives up.
TEST_P(ProcessTrackingTest, TheCleanUpsOfAKilledStarterAndItsRecoveryStarterDoNotCross) {
  pid_t killed = child(), recovery = child();
  ASSERT_EQ(tracking.process_tracking_register_job(killed), 0) << log.text();
  std::vector<pid_t> job{child(), child(true)};
  for (pid_t task : job) add_task(job_group(killed), task);
  for (ScopedChild& c : children)
    if (c.get() == killed || c.get() == recovery) c.reset();
  ASSERT_TRUE(eventually([&] { return PrivateFreezer::tasks_of(d).empty(); }))
      << "gone starters stay in " << d;
  log.clear();

  std::atomic<int> ready{0};
  int results[2] = {-2, -2};
  auto reaper = [&](int i, pid_t ended) {
    Thread::gainControl();
    ++ready;
    {
      Thread::BlockingSection wait;
      while (ready.load() < 2) std::this_thread::yield();
    }
    results[i] = tracking.handle_terminated_list(ended);
    Thread::loseControl();
  };
  std::thread first(reaper, 0, killed), second(reaper, 1, recovery);
  first.join();
  second.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_FALSE(exists(job_group(killed)));
  for (pid_t task : job) EXPECT_TRUE(eventually([&] { return !alive(task); })) << task;
  for (const char* failure : {"error", "can not", "Failed", "Can not"})
    EXPECT_EQ(log.text().find(failure), std::string::npos) << log.text();
}

TEST_P(ProcessTrackingTest, TheShutdownPassClearsEveryDaemonGroupAndTheProductGroup) {
  pid_t starter = child();
  ASSERT_EQ(tracking.process_tracking_register_job(starter), 0);
  pid_t task = child(true);
  add_task(job_group(starter), task);
  // A group of an earlier incarnation of the daemon.
  std::string earlier = std::string(tracking.cvFreezerDir().c_str()) + "/1";
  ASSERT_EQ(mkdir(earlier.c_str(), 0644), 0);
  ASSERT_EQ(mkdir((earlier + "/2").c_str(), 0644), 0);

  EXPECT_EQ(tracking.process_tracking_freezer_umount(), 0) << log.text();
  EXPECT_FALSE(exists(tracking.cvFreezerDir().c_str())) << log.text();
  EXPECT_TRUE(eventually([&] { return !alive(task) && !alive(starter); }));
}

TEST_P(ProcessTrackingTest, WithTheSwitchOffAnEndedStarterTouchesNothing) {
  pid_t starter = child();
  ASSERT_EQ(tracking.process_tracking_register_job(starter), 0);
  pid_t task = child();
  add_task(job_group(starter), task);
  for (ScopedChild& c : children)
    if (c.get() == starter) c.reset();
  tracking_on.set(false);
  log.clear();
  EXPECT_EQ(tracking.handle_terminated_list(starter), 0);
  EXPECT_EQ(tracking.process_tracking_suspend_job(starter, 0), 0);
  EXPECT_EQ(tracking.process_tracking_register_job(12345), 0);
  EXPECT_EQ(tracking.process_tracking_register_startd(), 0);
  EXPECT_TRUE(exists(job_group(starter)));
  EXPECT_FALSE(exists(job_group(12345)));
  EXPECT_EQ(state_of(job_group(starter)), "THAWED");
  EXPECT_TRUE(alive(task));
  EXPECT_EQ(log.text(), "");
  tracking_on.set(true);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessTrackingTest, ::testing::Values(FreezerGroup::V1, FreezerGroup::V2),
                         [](const ::testing::TestParamInfo<FreezerGroup::Kind>& i) {
                           return i.param == FreezerGroup::V1 ? std::string("V1") : std::string("V2");
                         });

// The mount table decides where the groups go: the last freezer mount
// listed; none, or no table, is no tracking; a freezer directory without
// the group files is reported and used.
TEST(ProcessTrackingMountTest, TheMountTableChoosesTheFreezer) {
  TrackingSwitch on(true);
  PrivateFreezer first, second;
  if (!first.ok() || !second.ok()) GTEST_SKIP() << first.why() << second.why();
  TempDir plain{"cvrplainfreezer"};
  struct Case {
    const char* what;
    std::string table;  // the text; nullptr-like "-" for no file
    int rc;
    std::string freezer;  // F chosen
    std::string logged;
  } cases[] = {
      {"two freezer mounts",
       "cgroup " + first.group() + " cgroup rw,freezer 0 0\nproc /proc proc rw 0 0\ncgroup " +
           second.group() + " cgroup rw,nosuid,freezer 0 0\n",
       0, second.group(), "The directory for the freezer control group is "},
      {"no freezer mount", "proc /proc proc rw 0 0\ncgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n", -1, "",
       "A control group for the freezer function is required for process tracking."},
      {"a cgroup2 mount that cannot freeze", "cgroup2 " + plain.path() + " cgroup2 rw 0 0\n", -1, "",
       "A control group for the freezer function is required for process tracking."},
      {"no mount table", "-", -1, "", "The setmntent function failed for "},
      {"a freezer directory without group files", "cgroup " + plain.path() + " cgroup rw,freezer 0 0\n", 0,
       plain.path(), "error, tasks file or freezer.state file is not found in " + plain.path() + "/Corva"},
  };
  TempDir tables{"cvrmounts"};
  for (const Case& c : cases) {
    std::string path = tables.file("mounts");
    unlink(path.c_str());
    if (c.table != "-") write_file(path, c.table);
    setenv("CV_STARTD_MOUNT_TABLE", path.c_str(), 1);
    CaptureLog log(D_ALWAYS);
    ProcessTracking t;
    EXPECT_EQ(t.process_tracking_freezer_mount(), c.rc) << c.what << "\n" << log.text();
    EXPECT_EQ(std::string(t.freezerDir().c_str()), c.freezer) << c.what;
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what << "\n" << log.text();
    if (c.rc == 0) {
      EXPECT_TRUE(exists(c.freezer + "/Corva")) << c.what;
      rmdir((c.freezer + "/Corva").c_str());
    }
  }
  unsetenv("CV_STARTD_MOUNT_TABLE");
}

// A freeze that never reads back as done is tried six times and then
// undone, so that a failed suspend never leaves a job half frozen. Plain
// files stand in for the group's: a cgroup2 group whose events never say
// "frozen 1", and a v1 state file that reads back nothing.
TEST(ProcessTrackingStateTest, AFreezeThatNeverTakesIsUndoneAfterSixAttempts) {
  TempDir dir{"cvrstate"};
  write_file(dir.file("cgroup.freeze"), "0\n");
  write_file(dir.file("cgroup.events"), "populated 1\nfrozen 0\n");
  ASSERT_EQ(symlink("/dev/null", dir.file("freezer.state").c_str()), 0);
  struct Case {
    std::string file;
    std::string failure;
    std::string left;  // what the state file holds afterwards ("" not checked)
  } cases[] = {
      {dir.file("cgroup.freeze"), "state in " + dir.file("cgroup.freeze") + " can not be set to FROZEN",
       "0\n"},
      {dir.file("freezer.state"), "getline() error", ""},
  };
  for (const Case& c : cases) {
    CaptureLog log(D_ALWAYS);
    ProcessTracking t;
    EXPECT_EQ(t.send_process_tracking_cmd(c.file.c_str(), "FROZEN", 5), -1) << c.file;
    std::string text = log.text();
    size_t failures = 0;
    for (size_t at = text.find(c.failure); at != std::string::npos; at = text.find(c.failure, at + 1))
      ++failures;
    EXPECT_EQ(failures, 6u) << text;
    EXPECT_NE(text.find("sleep and try to send cmd FROZEN again. (5)"), std::string::npos) << text;
    EXPECT_EQ(text.find("again. (6)"), std::string::npos) << text;
    EXPECT_NE(text.find("Process tracking command \"FROZEN\" failed, rc = -1"), std::string::npos) << text;
    if (!c.left.empty()) {
      EXPECT_EQ(read_file(c.file), c.left);
    }
  }
  // A thaw is not read back: one attempt.
  CaptureLog log(D_ALWAYS);
  ProcessTracking t;
  EXPECT_EQ(t.send_process_tracking_cmd(dir.file("cgroup.freeze").c_str(), "THAWED", 5), 2);
  EXPECT_EQ(log.text(), "");
}

// The clean-up runs on a starter's reaper thread, which holds the thread
// control: its sleeps give the control up, so that a transaction waiting
// for it runs meanwhile. A freeze that never takes (six read-backs after
// 200 ms each) stands in for the clean-up's waits.
TEST(ProcessTrackingStateTest, TheWaitsOfACommandGiveTheThreadControlUp) {
  TempDir dir{"cvrcontrol"};
  write_file(dir.file("cgroup.freeze"), "0\n");
  write_file(dir.file("cgroup.events"), "populated 1\nfrozen 0\n");
  CaptureLog log(D_ALWAYS);
  ProcessTracking t;
  std::atomic<bool> waiting{false}, in_command{false}, ran_during{false};
  Thread::gainControl();
  std::thread transaction([&] {
    waiting = true;
    Thread::gainControl();
    ran_during = in_command.load();
    Thread::loseControl();
  });
  EXPECT_TRUE(eventually([&] { return waiting.load(); }));
  in_command = true;
  EXPECT_EQ(t.send_process_tracking_cmd(dir.file("cgroup.freeze").c_str(), "FROZEN", 5), -1);
  in_command = false;
  Thread::loseControl();
  transaction.join();
  EXPECT_TRUE(ran_during.load()) << "the other thread got the control only after the command";
}

// The error number a failing command records is the calling thread's own:
// -1 on a thread where nothing failed yet, also one the framework did not
// start; each recording is logged.
TEST(ProcessTrackingStateTest, TheRecordedErrorNumberIsEachThreadsOwn) {
  CaptureLog log(D_FULLDEBUG);
  ProcessTracking::cfgErrno(13);
  EXPECT_EQ(ProcessTracking::cfgErrno(), 13);
  EXPECT_NE(log.text().find("setting cfgErrno() to 13\n"), std::string::npos) << log.text();
  int other_before = 0, other_after = 0;
  std::thread([&] {
    other_before = ProcessTracking::cfgErrno();
    ProcessTracking::cfgErrno(2);
    other_after = ProcessTracking::cfgErrno();
  }).join();
  EXPECT_EQ(other_before, -1);
  EXPECT_EQ(other_after, 2);
  EXPECT_EQ(ProcessTracking::cfgErrno(), 13) << "untouched by the other thread";
}

}  // namespace
