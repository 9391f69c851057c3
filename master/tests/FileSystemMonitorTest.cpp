// The file-system monitors, their timer and the configuration pass that
// makes them: which directories share a monitor, what a check measures, and
// that the timer deletes everything it owns.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FileSystemInodeMonitor.h"
#include "FileSystemIntervalTimer.h"
#include "FileSystemSizeMonitor.h"
#include "FileSystemWatch.h"
#include "NotifyThreshhold.h"
#include "RecordingActions.h"
#include "SuspendThreshhold.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"

namespace {

// File systems by directory for the stand-in query.
struct FakeFs {
  // Both words go into f_fsid, and the tests treat directories with an equal pair as one file
  // system: {1, 2} on two paths means one shared monitor.
  int id0 = 0, id1 = 0;
  long type = 0xEF53;
  long bsize = 4096;
  unsigned long bfree = 0, ffree = 0;
  int error = 0;  // nonzero: the query fails with it
};
// Guards g_fs. It is not recursive, so no helper may call another helper, or a query, while it
// holds this lock.
std::mutex g_fs_mu;
std::map<std::string, FakeFs> g_fs;

// Has the signature and failure convention of statfs, -1 with errno set, so it can be handed to
// buildMonitors and create in its place. The lookup is by exact string: "/log" and "/log/" are two
// keys, and a test that uses both spellings has to set both.
int fake_statfs(const char* path, struct statfs* out) {
  std::lock_guard<std::mutex> g(g_fs_mu);
  auto it = g_fs.find(path);
  if (it == g_fs.end() || it->second.error) {
    // A directory nobody set reports ENOENT; one that was set with an error reports that error,
    // for example EACCES for "/gone".
    errno = it == g_fs.end() ? ENOENT : it->second.error;
    return -1;
  }
  *out = {};
  out->f_fsid.__val[0] = it->second.id0;
  out->f_fsid.__val[1] = it->second.id1;
  out->f_type = it->second.type;
  out->f_bsize = it->second.bsize;
  out->f_bfree = it->second.bfree;
  out->f_ffree = it->second.ffree;
  return 0;
}

class FileSystemMonitorTest : public ::testing::Test {
 protected:
  // The map is shared by the whole program, so it is emptied on both sides of a test; a path left
  // over from an earlier test would otherwise answer where ENOENT is expected.
  void SetUp() override { set({}); }
  void TearDown() override { set({}); }
  static void set(std::map<std::string, FakeFs> fs) {
    std::lock_guard<std::mutex> g(g_fs_mu);
    g_fs = std::move(fs);
  }
  // Changes only the free counts and keeps the ids, block size and error. For a directory that is
  // not in the map, operator[] would create an entry with id 0 0, so the tests name it with set
  // first.
  static void setFree(const std::string& dir, unsigned long bfree, unsigned long ffree) {
    std::lock_guard<std::mutex> g(g_fs_mu);
    g_fs[dir].bfree = bfree;
    g_fs[dir].ffree = ffree;
  }
};

// Returns the first threshold whose dynamic type is SuspendThreshhold, or null when the monitor
// has none. The monitor keeps ownership, so the pointer is good only as long as the monitor is.
SuspendThreshhold* suspend_of(FileSystemMonitor* m) {
  for (auto& t : m->threshholds())
    if (auto* s = dynamic_cast<SuspendThreshhold*>(t.get())) return s;
  return nullptr;
}

// Builds a watch with fixed bounds and the given directories. Each entry pairs a pointer to one of
// the string members with its path, so a test names just the directories it cares about. The six
// ranges are all different, so a bound that ends up in the wrong threshold shows in the lows the
// tests compare.
FileSystemWatch watch_with(std::vector<std::pair<string FileSystemWatch::*, const char*>> dirs) {
  FileSystemWatch w;
  w.interval = 1;
  w.size_terminate = {10, 20};
  w.size_suspend = {1000, 2000};
  w.size_notify = {5000, 6000};
  w.inode_terminate = {1, 2};
  w.inode_suspend = {100, 200};
  w.inode_notify = {500, 600};
  for (auto& d : dirs) w.*d.first = d.second;
  return w;
}

// Four directories on two file systems give two monitors of each kind, four in all. The size
// monitors come first, then the inode monitors, and within a kind they follow the order in which
// the file systems were first met. "/log" and "/log/" are different strings, so both stay in the
// directory list although they name one file system.
TEST_F(FileSystemMonitorTest, DirectoriesOnOneFileSystemShareOneMonitorOfEachKind) {
  set({{"/log", {1, 2}}, {"/spool", {1, 2}}, {"/exec", {3, 4}}, {"/log/", {1, 2}}});
  FileSystemWatch w = watch_with({{&FileSystemWatch::log, "/log"},
                                  {&FileSystemWatch::spool, "/spool"},
                                  {&FileSystemWatch::execute, "/exec"},
                                  {&FileSystemWatch::history, "/log/"}});
  RecordingActions a;
  FileSystemMonitorList list = w.buildMonitors(&a, fake_statfs);
  ASSERT_EQ(list.size(), 4u);
  // The suspend flags are the union over the directory roles that share a file system: log, spool
  // and history together give 0x15, execute alone gives 0x8.
  struct Want {
    bool inode;
    std::vector<string> dirs;
    int suspend_flags;
  } want[] = {
      {false, {"/log", "/spool", "/log/"}, 0x1 | 0x4 | 0x10},
      {false, {"/exec"}, 0x8},
      {true, {"/log", "/spool", "/log/"}, 0x1 | 0x4 | 0x10},
      {true, {"/exec"}, 0x8},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    FileSystemMonitor* m = list[i].get();
    EXPECT_EQ(dynamic_cast<FileSystemInodeMonitor*>(m) != nullptr, want[i].inode) << i;
    EXPECT_EQ(m->directories(), want[i].dirs) << i;
    // This has to stop the test on failure, since the loop below indexes thresholds 0 to 2.
    ASSERT_EQ(m->threshholds().size(), 3u) << "one set of thresholds per file system, " << i;
    const char* name = want[i].inode ? "Available Inodes" : "File System Size";
    // The lower bounds set in watch_with, in the order Terminate, Suspend, Notify.
    int64_t lows[] = {want[i].inode ? 1 : 10, want[i].inode ? 100 : 1000, want[i].inode ? 500 : 5000};
    for (int k = 0; k < 3; ++k) {
      EXPECT_STREQ(m->threshholds()[k]->name().c_str(), name) << i;
      EXPECT_EQ(m->threshholds()[k]->lower(), lows[k]) << i << " " << k;
      EXPECT_EQ(m->threshholds()[k]->direction(), Threshhold::GOING_DOWN);
    }
    EXPECT_EQ(suspend_of(m)->flags(), want[i].suspend_flags) << i;
    EXPECT_EQ(dynamic_cast<SuspendThreshhold*>(m->threshholds()[1].get()), suspend_of(m))
        << "Terminate, Suspend, Notify";
    EXPECT_NE(dynamic_cast<NotifyThreshhold*>(m->threshholds()[2].get()), nullptr);
  }
  // The message names every directory once checked.
  setFree("/log", 100000, 100000);
  // 100000 free blocks of 4096 bytes are 409600000 bytes, far above the highest size bound of
  // 6000, so this check crosses no threshold and serves only to fill in the message.
  list[0]->check();
  EXPECT_STREQ(list[0]->message().c_str(), "Filesystem ID = 1 2\nDirectory(ies) =/log, /spool, /log/");
}

// One directory in two roles, with both kinds of monitor tripping in a single round. The expected
// list fixes the order of the actions: size before inodes, and within a monitor Terminate,
// Suspend, Notify. With 50 free inodes the inode Terminate bound of 1 is not reached, so there is
// one shutdown, while 50 lies below 100 and 500 and both other inode thresholds act.
TEST_F(FileSystemMonitorTest, LogAndSpoolTogetherStopTheLogsAndDrainTheScheduler) {
  set({{"/var/cv", {7, 8, 0xEF53, 4096, 100000, 100000}}});
  FileSystemWatch w = watch_with({{&FileSystemWatch::log, "/var/cv"}, {&FileSystemWatch::spool, "/var/cv"}});
  RecordingActions a;
  FileSystemMonitorList list = w.buildMonitors(&a, fake_statfs);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->directories().size(), 1u) << "an equal directory is not added twice";
  CaptureLog log(D_ALWAYS);
  setFree("/var/cv", 0, 50);  // 0 bytes: below every size bound; inodes below Suspend and Notify
  for (auto& m : list) m->check();
  std::vector<std::string> want = {
      "logs 1",
      "logs 1",
      "mail Corvane terminated",
      "shutdown 0",  // size Terminate
      "drain 1",
      "mail Corvane suspended",
      "logs 0",                     // size Suspend
      "mail File System Size Low",  // size Notify
      "drain 1",
      "mail Corvane suspended",
      "logs 0",                     // inode Suspend
      "mail Available Inodes Low",  // inode Notify
  };
  EXPECT_EQ(a.calls(), want);
}

// The size monitor measures block size times free blocks, 1024 * 3 = 3072; the inode monitor takes
// the free inode count as it is, 4999.
TEST_F(FileSystemMonitorTest, AChecksValueIsFreeBytesOrFreeInodes) {
  set({{"/d", {1, 1, 0xEF53, 1024, 3, 4999}}});
  FileSystemMonitorList sizes, inodes;
  FileSystemMonitor* s = FileSystemSizeMonitor::create("/d", sizes, fake_statfs);
  FileSystemMonitor* i = FileSystemInodeMonitor::create("/d", inodes, fake_statfs);
  ASSERT_TRUE(s && i);
  auto* st = new NotifyThreshhold("File System Size", "B", 5000, 6000, nullptr);
  auto* it = new NotifyThreshhold("Available Inodes", "", 5000, 6000, nullptr);
  // The monitor holds the threshold from here on. The raw pointers st and it stay usable because
  // the two lists keep the monitors until the test ends.
  s->addThreshhold(st);
  i->addThreshhold(it);
  s->check();
  i->check();
  EXPECT_EQ(st->currentValue(), 3072);
  EXPECT_EQ(it->currentValue(), 4999);
  // Free bytes beyond 32 bits.
  setFree("/d", 5000000000UL, 0);
  s->check();
  // 5000000000 blocks of 1024 bytes. Neither the block count nor the product fits in 32 bits.
  EXPECT_EQ(st->currentValue(), 5120000000000LL);
  // With a 64-bit unsigned long, 2^63 - 1 blocks of 2^20 bytes are beyond int64_t. The result must
  // stop at INT64_MAX: a wrapped product could look like a nearly full disk and trip thresholds.
  EXPECT_EQ(FileSystemSizeMonitor::freeBytes([] {
              struct statfs f = {};
              f.f_bsize = 1 << 20;
              f.f_bfree = ~0UL >> 1;
              return f;
            }()),
            INT64_MAX);
}

// Three outcomes in one pass: "/gone" cannot be queried and gets no monitor, "/reiser" gets a size
// monitor but no inode monitor, "/ok" gets both. One directory's failure must not keep the later
// ones from being watched.
TEST_F(FileSystemMonitorTest, FailedQueriesAreLoggedAndLeaveTheRest) {
  set({{"/gone", {1, 1, 0xEF53, 4096, 0, 0, EACCES}},
       {"/reiser", {2, 2, FileSystemInodeMonitor::kReiserMagic}},
       {"/ok", {3, 3}}});
  FileSystemWatch w = watch_with({{&FileSystemWatch::log, "/gone"},
                                  {&FileSystemWatch::spool, "/reiser"},
                                  {&FileSystemWatch::execute, "/ok"}});
  RecordingActions a;
  CaptureLog log(D_ALWAYS);
  FileSystemMonitorList list = w.buildMonitors(&a, fake_statfs);
  ASSERT_EQ(list.size(), 3u) << "size /reiser, size /ok, inode /ok";
  EXPECT_STREQ(list[0]->directories()[0].c_str(), "/reiser");
  EXPECT_STREQ(list[1]->directories()[0].c_str(), "/ok");
  EXPECT_STREQ(list[2]->directories()[0].c_str(), "/ok");
  EXPECT_NE(dynamic_cast<FileSystemInodeMonitor*>(list[2].get()), nullptr);
  std::string text = log.text();
  EXPECT_NE(text.find("statfs failed trying to locate a FileSystemSizeMonitor for /gone.\nError was "
                      "Permission denied\n"),
            std::string::npos);
  EXPECT_NE(text.find("statfs failed trying to locate a FileSystemInodeMonitor for /gone.\nError was "),
            std::string::npos);
  EXPECT_NE(text.find("Inode monitoring will not be performed on /reiser because it is a Reiser Filesystem "
                      "which does not limit the number of inodes.\n"),
            std::string::npos);

  // A query that fails at a check skips the thresholds and keeps their state.
  setFree("/ok", 0, 0);
  {
    // setFree has released the lock before this line takes it, and the block ends before check
    // runs, because check calls fake_statfs, which takes the same lock. Widening the block would
    // make the test hang.
    std::lock_guard<std::mutex> g(g_fs_mu);
    g_fs["/ok"].error = EIO;
  }
  // The entry also says 0 bytes free, below all three lower bounds, so an empty list of calls
  // shows that the thresholds were skipped and not that they had nothing to do.
  list[1]->check();
  EXPECT_TRUE(a.calls().empty());
  EXPECT_EQ(list[1]->threshholds()[0]->direction(), Threshhold::GOING_DOWN);
  // The message is still empty because this monitor has not had a successful check.
  EXPECT_TRUE(list[1]->message().empty());
  EXPECT_NE(log.text().find("statfs failed trying to check a FileSystemMonitor for /ok.\nError was "
                            "Input/output error\n"),
            std::string::npos);
}

// Leaves out the query argument, so the monitors are built with the default one on real
// directories. Both lie in one temporary directory and hence on one file system.
TEST_F(FileSystemMonitorTest, TwoDirectoriesOfOneRealFileSystemShareAMonitor) {
  TempDir dir("fsmon");
  std::string a = dir.file("a"), b = dir.file("b");
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
  FileSystemWatch w = watch_with({{&FileSystemWatch::log, a.c_str()}, {&FileSystemWatch::spool, b.c_str()}});
  FileSystemMonitorList list = w.buildMonitors(nullptr);
  struct statfs st;
  ASSERT_EQ(statfs(a.c_str(), &st), 0);
  // Asks for the file system type itself, so the test holds wherever the temporary directory lies:
  // size and inode monitor make 2, but on a Reiser file system the inode monitor is left out.
  size_t want = st.f_type == FileSystemInodeMonitor::kReiserMagic ? 1 : 2;
  ASSERT_EQ(list.size(), want);
  for (auto& m : list) {
    std::vector<string> dirs = {a.c_str(), b.c_str()};
    EXPECT_EQ(m->directories(), dirs);
  }
}

// The mend: every monitor and threshold goes with the timer that owns them.
std::atomic<int> g_monitors_gone{0};
// The counts are atomic because FileSystemIntervalTimer::destroy deletes on a thread of its own
// while the test thread reads them.
std::atomic<int> g_threshholds_gone{0};
std::atomic<int> g_checks{0};

// Counts its own end. The count moves only if deletion through a base pointer reaches this
// destructor.
class CountingThreshhold : public NotifyThreshhold {
 public:
  using NotifyThreshhold::NotifyThreshhold;
  // No override: the case must also build against destructors that are
  // not virtual, where it fails.
  ~CountingThreshhold() { ++g_threshholds_gone; }
};

// Carries three thresholds, so n monitors account for 3n threshold deletions: 2 give 6, 3 give 9.
// Its check only counts the call and queries nothing, so "/counted" needs no entry in g_fs.
class CountingMonitor : public FileSystemSizeMonitor {
 public:
  CountingMonitor() : FileSystemSizeMonitor("/counted", {}, fake_statfs) {
    for (int i = 0; i < 3; ++i) addThreshhold(new CountingThreshhold("File System Size", "B", 1, 2, nullptr));
  }
  ~CountingMonitor() { ++g_monitors_gone; }
  void check() override { ++g_checks; }
};

FileSystemMonitorList counted(int n) {
  FileSystemMonitorList list;
  for (int i = 0; i < n; ++i) list.emplace_back(new CountingMonitor);
  return list;
}

TEST_F(FileSystemMonitorTest, TheTimerChecksAtOnceAndDeletesItsMonitorsAndTheirThreshholds) {
  // Assigning to an atomic yields the plain value, so the chain stores 0 in all three. The counts
  // outlive a test, so each test first resets those it compares.
  g_monitors_gone = g_threshholds_gone = g_checks = 0;
  // 5 minutes are 5 * 60 * 1000 = 300000 ms, the figure compared below.
  auto* timer = new FileSystemIntervalTimer(counted(2), 5);
  EXPECT_EQ(g_checks.load(), 2) << "the first check runs in the constructor";
  EXPECT_EQ(timer->intervalMs(), 300000);
  EXPECT_EQ(timer->interval.load(), 300000) << "the period is started";
  // Deleting directly runs on this thread, so the counts can be compared exactly on the next line.
  delete timer;
  EXPECT_EQ(g_monitors_gone.load(), 2);
  EXPECT_EQ(g_threshholds_gone.load(), 6);

  // A replaced timer goes on a thread of its own, and takes its monitors.
  g_monitors_gone = g_threshholds_gone = 0;
  timer = new FileSystemIntervalTimer(counted(3), 1);
  ThreadAttrs attrs;
  // The cast picks the void (*)(void*) form of destroy. Once the thread has started the timer
  // belongs to it, and the test must not touch the pointer again.
  ASSERT_GE(Thread::start(attrs, static_cast<void (*)(void*)>(&FileSystemIntervalTimer::destroy), timer, 0,
                          "FileSystemIntervalTimer::destroy"),
            0);
  // The deletion runs on another thread, so the counts are waited for: 3 monitors with 3
  // thresholds each make 9.
  EXPECT_TRUE(eventually([] { return g_monitors_gone == 3 && g_threshholds_gone == 9; }));
}

// A timer replaced by a configuration pass may already be due, its check
// waiting for the lock the pass holds: once retired it checks nothing, or
// the old monitors would act a second time beside the new ones.
TEST_F(FileSystemMonitorTest, ARetiredTimerChecksNothingMore) {
  g_checks = 0;
  FileSystemIntervalTimer timer(counted(2), 1);
  ASSERT_EQ(g_checks.load(), 2);
  // Called directly in place of waiting out the one-minute period: two monitors take the count
  // from 2 to 4.
  timer.IntervalAction();
  EXPECT_EQ(g_checks.load(), 4) << "a due check of a running timer checks every monitor";
  timer.retire();
  EXPECT_EQ(timer.interval.load(), 0) << "retired: stopped";
  // Plays the check that was already waiting when the timer was retired. Stopping the period alone
  // would not hold it back; the action itself has to notice.
  timer.IntervalAction();
  EXPECT_EQ(g_checks.load(), 4) << "a check that was already due checks nothing";
}

TEST_F(FileSystemMonitorTest, APeriodTooLongForTheTimerIsTheLongestOne) {
  g_checks = 0;
  // 40000 minutes are 2400000000 ms, above INT_MAX (2147483647), so the period is cut to INT_MAX.
  // The longest whole number of minutes that fits is 35791. An overflow could give a negative
  // period instead.
  FileSystemIntervalTimer timer(counted(0), 40000);
  EXPECT_EQ(timer.intervalMs(), INT_MAX);
}

// The log directory is watched in all cases, execute only with a local startd, spool and history
// only with a local schedd. The reservation history needs both the schedd and A_RES: the second
// case has A_RES without a schedd, the third a schedd without A_RES, and both expect it empty.
TEST_F(FileSystemMonitorTest, TheClusterAndTheLocalDaemonsChooseTheDirectories) {
  CvCluster c;
  c.set_int(CV_VarCvClusterFSInterval, 3);
  // Does not fit in 32 bits, so the bound must be carried as 64 bits all the way into the watch.
  c.set_int64(CV_VarCvClusterFSSuspendLow, 5000000000LL);
  c.set_int64(CV_VarCvClusterInodeNotifyHigh, 77);
  c.set_string(CV_VarCvClusterLogDirectory, "/cv/log");
  c.set_string(CV_VarCvClusterSpoolDirectory, "/cv/spool");
  c.set_string(CV_VarCvClusterExecuteDirectory, "/cv/execute");
  c.set_string(CV_VarSaveLogs, "/cv/save");
  // Has no slash, so its directory part is ".", which the last case expects.
  c.set_string(CV_VarReservationHistory, "reservations");
  struct Case {
    int startd, schedd, savelogs;
    std::vector<const char*> acct;
    const char *spool, *execute, *savelog_dir, *history, *reservation;
  } cases[] = {
      {0, 0, 0, {}, "", "", "", "", ""},
      {1, 0, 1, {"A_ON", "A_RES"}, "", "/cv/execute", "/cv/save", "", ""},
      {0, 1, 0, {"A_ON"}, "/cv/spool", "", "", "/cv/spool/", ""},
      {1, 1, 0, {"A_ON", "A_RES"}, "/cv/spool", "/cv/execute", "", "/cv/spool/", "."},
  };
  for (const Case& k : cases) {
    Vector<string> words(0, 5);
    for (const char* w : k.acct) words.insert(w);
    // One cluster serves all the cases, so accounting and savelogs are set anew in each; otherwise
    // the previous case's values would carry over.
    c.set_strings(CV_VarAcct, words);
    c.enableSavelogs(k.savelogs);
    FileSystemWatch w = FileSystemWatch::fromCluster(c, k.startd, k.schedd);
    EXPECT_EQ(w.interval, 3);
    EXPECT_EQ(w.size_suspend.low, 5000000000LL);
    EXPECT_EQ(w.inode_notify.high, 77);
    EXPECT_STREQ(w.log.c_str(), "/cv/log");
    EXPECT_STREQ(w.spool.c_str(), k.spool);
    EXPECT_STREQ(w.execute.c_str(), k.execute);
    EXPECT_STREQ(w.savelogs.c_str(), k.savelog_dir);
    EXPECT_STREQ(w.history.c_str(), k.history);
    EXPECT_STREQ(w.reservation_history.c_str(), k.reservation);
  }
  // The directory part runs up to and including the last slash, and is "." when there is none:
  // "/history" gives "/", "/a/b/" stays as it is, and an empty path gives ".".
  struct Part {
    const char *path, *dir;
  } parts[] = {{"/a/b/history", "/a/b/"}, {"history", "."}, {"/history", "/"}, {"/a/b/", "/a/b/"}, {"", "."}};
  for (const Part& p : parts) EXPECT_STREQ(FileSystemWatch::directoryPart(p.path).c_str(), p.dir) << p.path;
}

// The configuration pass as the master runs it, against this_cluster.
class RestartFsMonitorTest : public FileSystemMonitorTest {
 protected:
  // The cluster is set for the whole process, so it is taken away here or a later test would find
  // it. The base TearDown has to be called by name, since this override replaces it.
  void TearDown() override {
    CvConfig::set_this_cluster(nullptr);
    FileSystemMonitorTest::TearDown();
  }
};

TEST_F(RestartFsMonitorTest, WithoutAClusterTheRunningTimerStays) {
  CvConfig::set_this_cluster(nullptr);
  g_monitors_gone = 0;
  auto* running = new FileSystemIntervalTimer(counted(1), 1);
  CaptureLog log(D_ALWAYS);
  // Getting the same pointer back means the timer still belongs to the caller, which is why the
  // test deletes it at the end.
  EXPECT_EQ(restart_fs_monitor(running, nullptr, "pass"), running);
  EXPECT_NE(log.text().find("pass: Filesystem monitor cannot be started because cluster does not exist\n"),
            std::string::npos);
  EXPECT_EQ(g_monitors_gone.load(), 0);
  delete running;
}

// A pass with a cluster gives up the running timer in all three cases, also when the new interval
// is 0 or negative and no timer follows. The caller then has to replace its pointer with the
// result, which may be null.
TEST_F(RestartFsMonitorTest, APassRetiresTheRunningTimerAndBuildsTheNextOne) {
  TempDir dir("fsmonpass");
  auto* c = new CvCluster;
  c->set_string(CV_VarCvClusterLogDirectory, dir.path().c_str());
  CvConfig::set_this_cluster(c);  // the only reference, released by TearDown
  RecordingActions a;
  struct Case {
    int interval;
    bool timer;
  } cases[] = {{0, false}, {-4, false}, {2, true}};
  for (const Case& k : cases) {
    // The object is already installed as this_cluster, and changing it through c is how the pass
    // comes to see each interval.
    c->set_int(CV_VarCvClusterFSInterval, k.interval);
    g_monitors_gone = 0;
    auto* running = new FileSystemIntervalTimer(counted(2), 1);
    CaptureLog log(D_FULLDEBUG);
    FileSystemIntervalTimer* next = restart_fs_monitor(running, &a, "pass");
    EXPECT_TRUE(eventually([] { return g_monitors_gone == 2; })) << "the old timer goes, " << k.interval;
    EXPECT_EQ(next != nullptr, k.timer) << k.interval;
    if (!next) {
      EXPECT_NE(log.text().find("pass: Filesystem monitor interval is " + std::to_string(k.interval) +
                                " minutes so no monitoring will occur.\n"),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(next->intervalMs(), 120000);
    // At least one, not exactly two: the inode monitor is left out on a Reiser file system. The
    // size monitor comes first, so index 0 is the same in both cases.
    ASSERT_GE(next->monitors().size(), 1u) << "the log directory is watched";
    EXPECT_STREQ(next->monitors()[0]->directories()[0].c_str(), dir.path().c_str());
    EXPECT_FALSE(next->monitors()[0]->message().empty()) << "the first check ran";
    EXPECT_NE(
        log.text().find("pass:\n\tNotify Interval = 2 minutes\n\tFilesystem Size Notify range = 0 B bytes "
                        "to 0 B bytes\n"),
        std::string::npos);
    EXPECT_NE(log.text().find("Initializing file system monitor for log directory: " + dir.path() + "\n"),
              std::string::npos);
    EXPECT_NE(log.text().find("Create filesystem object for log files\n"), std::string::npos);
    EXPECT_NE(log.text().find("Schedd not running here -- will not monitor spool\n"), std::string::npos);
    EXPECT_TRUE(a.calls().empty()) << "bounds of 0 never act";
    // The new timer belongs to the caller. It goes at the end of the round, before the actions
    // object that was handed to the pass.
    delete next;
  }
}

}  // namespace
