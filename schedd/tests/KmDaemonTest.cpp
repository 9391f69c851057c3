/*
 * Tests the KmDaemon outside its job trees: start values, reset flags, timers, stream replies,
 * dump files, the spool queues and the choice of job numbers. Each test gets a new daemon and no
 * cluster configuration; a test that needs one calls cluster(), and TearDown takes it away again.
 * Results are read from the daemon's fields, from captured log text, or from the bytes and files
 * produced. Tests that file jobs or reservations take them out of the trees under the tree's lock
 * before dropping their own references.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/CvCluster.h"
#include "net/LocalHost.h"
#include "KmDaemon.h"
#include "reservation/Reservation.h"
#include "tests/ScheddTestJobs.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/testing/WireBytes.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"
#include "ScheddLockGuards.h"

namespace {

class KmDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
  }
  void TearDown() override {
    delete d;
    // The cluster pointer is global, so it is cleared here; otherwise the next test would start
    // with this one's settings.
    CvConfig::set_this_cluster(nullptr);
  }
  CvCluster* cluster() {
    CvCluster* c = CvCluster::createNew();
    CvConfig::set_this_cluster(c);
    return c;
  }
  KmDaemon* d = nullptr;
};

// No cluster is set here, so the values seen are the daemon's own defaults.
TEST_F(KmDaemonTest, StartsIdleWithDefaultPortsWithoutAConfiguration) {
  EXPECT_EQ(KmDaemon::theKmDaemon, d);
  EXPECT_EQ(d->netprocessStreamPort(), 9605);
  EXPECT_EQ(d->statusStreamPort(), 9606);
  EXPECT_EQ(d->netprocessDgramPort(), 0);
  EXPECT_EQ(d->scheddState, scheddRunning);
  EXPECT_FALSE(d->doISendResetCM());
  EXPECT_FALSE(d->doISendResetResmgr());
  for (int n : {d->jobsRunning, d->jobsPending, d->jobsIdle, d->jobsHeld, d->totalJobsSubmitted, d->exitcode})
    EXPECT_EQ(n, 0);
  EXPECT_STREQ(d->myDebugName(), "schedd_debug");
}

// Each flag is a switch and not a counter: two requests are undone by a single reset.
TEST_F(KmDaemonTest, ResetFlagsAreClearedByOneResetWhateverCameBefore) {
  d->pleaseSendResetCM();
  d->pleaseSendResetCM();
  EXPECT_TRUE(d->doISendResetCM());
  EXPECT_FALSE(d->doISendResetResmgr()) << "the two flags are independent";
  d->resetSendResetCM();
  EXPECT_FALSE(d->doISendResetCM());
  d->pleaseSendResetResmgr();
  EXPECT_TRUE(d->doISendResetResmgr());
  d->resetSendResetResmgr();
  EXPECT_FALSE(d->doISendResetResmgr());
}

TEST_F(KmDaemonTest, ConcurrencySwitchTableIndexesAreHandedOutOnceEach) {
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread appends only to its own slot, so the vectors need
  // no lock.
  std::vector<std::vector<int>> got(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) got[t].push_back(d->switchTableIndex());
    });
  for (auto& t : threads) t.join();
  // The set drops duplicates. 8 threads taking 200 indexes each give 1600 values, so a size of
  // 1600 with 0 as the smallest and 1599 as the largest means that no index was repeated or left
  // out.
  std::set<int> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 1600u);
  EXPECT_EQ(*all.begin(), 0);
  EXPECT_EQ(*all.rbegin(), 1599);
}

TEST_F(KmDaemonTest, HousekeepingIntervalFollowsScheddInterval) {
  CvCluster* c = cluster();
  CaptureLog log(D_ALWAYS);
  // The setting is in seconds and the interval in milliseconds: 30 becomes 30000. A setting of 0
  // selects the default of 120 seconds, which is 120000.
  struct {
    int secs;
    int ms;
    const char* line;
  } cases[] = {
      {0, 120000, "init_wakeup_timers: Using default SCHEDD_INTERVAL 120.\n"},
      {30, 30000, "init_wakeup_timers: Set SCHEDD_INTERVAL to 30.\n"},
  };
  for (auto& k : cases) {
    log.clear();
    c->set_int(CV_VarScheddInterval, k.secs);
    d->init_wakeup_timers();
    EXPECT_EQ(d->housekeepingInterval(), k.ms);
    EXPECT_EQ(log.text(), k.line);
  }
}

// Below 1 the checkpoint clean-up stops without a word, also after it ran.
TEST_F(KmDaemonTest, CheckpointCleanupIntervalStartsOrSilentlyStopsItsTimer) {
  CvCluster* c = cluster();
  // Fixed at 30 so that the first log line is the same for all rows, and whatever follows it
  // concerns the checkpoint timer.
  c->set_int(CV_VarScheddInterval, 30);
  CaptureLog log(D_ALWAYS);
  // The order of the rows matters. 0 is tried before the timer has run and again after 600 started
  // it, and -5 comes after 1, so stopping a running timer is covered for both zero and a negative
  // value.
  struct {
    int secs;
    int ms;
    const char* line;
  } cases[] = {
      {0, 0, nullptr},
      {600, 600000, "init_wakeup_timers: Set CKPT_CLEANUP_INTERVAL to 600.\n"},
      {0, 0, nullptr},
      {1, 1000, "init_wakeup_timers: Set CKPT_CLEANUP_INTERVAL to 1.\n"},
      {-5, 0, nullptr},
  };
  for (auto& k : cases) {
    log.clear();
    c->set_int(CV_VarCkptCleanupInterval, k.secs);
    d->init_wakeup_timers();
    EXPECT_EQ(d->ckptCleanupInterval(), k.ms) << k.secs;
    // The whole log text is compared, so a row without a line also proves that the stop was
    // silent.
    std::string want = std::string("init_wakeup_timers: Set SCHEDD_INTERVAL to 30.\n") + (k.line ? k.line : "");
    EXPECT_EQ(log.text(), want) << k.secs;
  }
}

TEST_F(KmDaemonTest, RepliesAreWrittenWhateverTheStreamWasDoing) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  // Leaves the stream set for reading. send_ack has to turn it round itself, or the 7 would not be
  // written.
  s.decode();
  ASSERT_TRUE(KmDaemon::send_ack(s, 7));
  // One last fragment of four bytes: the int 7.
  EXPECT_EQ(buf->bytes(), wire_bytes::ints({static_cast<int>(0x80000004u), 7}));
  auto* buf2 = new BufferFileDesc;
  CvStream s2(buf2);
  s2.encode();
  // This stream is already set for writing. In the record mark the high bit means last fragment
  // and the rest is the length, here 8 bytes for the one element.
  ASSERT_TRUE(KmDaemon::sendEndingInteger(s2));
  // An integer element of value 9, alone in its record.
  EXPECT_EQ(buf2->bytes(), wire_bytes::ints({static_cast<int>(0x80000008u)}) + wire_bytes::int_elem(9));
}

TEST_F(KmDaemonTest, DumpFilesNeverFollowAPlantedLink) {
  // The dumps are written only with D_DUMP on, and only with something to
  // list: one reservation and one job of one step.
  CaptureLog log(D_DUMP);
  auto* r = new Reservation(string("host.r1"));
  d->lockScheddReservationTree("test");
  // The search and the insertion both work on the path's cursor, so they stay within one hold of
  // the lock.
  d->globalScheddReservationTreePath.locate_value(&r->id());
  d->globalScheddReservationTreePath.insert_element(r);
  // The test's own reference keeps r usable for the clean-up, which looks it up by its id.
  r->get_ref("test");
  d->unlockScheddReservationTree("test");
  KmJob* job = make_test_job("host.1", {"host.1.0"});
  ASSERT_EQ(d->insertJob(job, 0), 0);
  struct Case {
    const char* file;
    std::function<void(const char*)> dump;
    const char* listed;
  } cases[] = {
      {"SCHEDD.CvReservation", [&](const char* path) { d->dumpReservations(path); }, "host.r1"},
      {"SCHEDD.CvStep", [&](const char* path) { d->print_Step(path); }, "Step host.1.0 ("},
  };
  for (const Case& c : cases) {
    TempDir dir("dump");
    std::string victim = dir.file("victim");
    std::string dump = dir.file(c.file);
    FILE* v = fopen(victim.c_str(), "w");
    fputs("keep me\n", v);
    fclose(v);
    // The dump's own path is now a link to the victim. Opening it for writing in the plain way
    // would follow the link and empty the victim.
    ASSERT_EQ(symlink(victim.c_str(), dump.c_str()), 0) << c.file;
    c.dump(dump.c_str());
    char text[32] = {0};
    v = fopen(victim.c_str(), "r");
    ASSERT_TRUE(fgets(text, sizeof text, v)) << c.file;
    fclose(v);
    EXPECT_STREQ(text, "keep me\n") << c.file;
    struct stat st;
    // lstat looks at the name itself, where stat would follow a link and report on the victim. A
    // regular file here means the link was replaced and not written through.
    ASSERT_EQ(lstat(dump.c_str(), &st), 0) << c.file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.file;
    EXPECT_NE(read_file(dump).find(c.listed), std::string::npos) << c.file;
  }
  // clearScheddTrees runs with the tree lock held for writing. The lock is given back before the
  // job's last reference from this test is dropped.
  ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
  d->clearScheddTrees("test");
  treeLock.release();
  job->rel_ref("test");
  d->lockScheddReservationTree("test");
  if (d->globalScheddReservationTreePath.locate_value(&r->id()))
    d->globalScheddReservationTreePath.delete_element();
  d->unlockScheddReservationTree("test");
  r->rel_ref("test");
}

// Readers under the shared reservation-tree lock walk with cursors of their
// own: one that moved the path's own cursor would move it under another
// reader meanwhile. The path's cursor is left on the first reservation and
// must still be there after each reader.
TEST_F(KmDaemonTest, SharedReadersOfTheReservationTreeLeaveThePathsCursorAlone) {
  // With D_DUMP off dumpReservations would write nothing, and the cursor check would prove
  // nothing.
  CaptureLog log(D_DUMP);
  Reservation* rs[] = {new Reservation(string("host.r1")), new Reservation(string("host.r2"))};
  d->lockScheddReservationTree("test");
  for (Reservation* r : rs) {
    d->globalScheddReservationTreePath.locate_value(&r->id());
    d->globalScheddReservationTreePath.insert_element(r);
    r->get_ref("test");
  }
  d->unlockScheddReservationTree("test");
  KmJob* job = make_test_job("host.1", {"host.1.0"});
  // Ties the step to the second reservation. If recursAgain searched for it with the path's own
  // cursor, the cursor would end on rs[1] and the locate_next below could not return rs[1].
  test_step(job, 0)->_reservation_id = "host.r2";
  TempDir dir("dump");
  struct Case {
    const char* reader;
    std::function<void()> read;
  } cases[] = {
      {"dumpReservations", [&] { d->dumpReservations(dir.file("SCHEDD.CvReservation").c_str()); }},
      {"recursAgain", [&] { d->recursAgain(job); }},
  };
  for (const Case& c : cases) {
    {
      // The inner scope ends the write hold before the reader runs, since the reader takes the
      // tree lock itself.
      ReservationTreeGuard hold(*d, TracedLock::WRITE, "test");
      EXPECT_EQ(d->globalScheddReservationTreePath.locate_first(), rs[0]) << c.reader;
    }
    c.read();
    ReservationTreeGuard hold(*d, TracedLock::WRITE, "test");
    // Moving on by one gives rs[1] only if the cursor still stands on rs[0], where it was put
    // before the read.
    EXPECT_EQ(d->globalScheddReservationTreePath.locate_next(), rs[1]) << c.reader;
  }
  // This job was not filed in any tree, so dropping the reference is all it needs.
  job->rel_ref("test");
  d->lockScheddReservationTree("test");
  for (Reservation* r : rs) {
    if (d->globalScheddReservationTreePath.locate_value(&r->id()))
      d->globalScheddReservationTreePath.delete_element();
    r->rel_ref("test");
  }
  d->unlockScheddReservationTree("test");
}

TEST_F(KmDaemonTest, SpoolQueuesAreMadeWithTheirModeWhateverTheUmask) {
  TempDir dir("kmspool");
  CvCluster* c = cluster();
  c->set_string(CV_VarCvClusterSpoolDirectory, string(dir.path().c_str()));
  ASSERT_TRUE(d->init_spool());
  // This mask strips all group and other bits: a plain create with 0660 would end up as 0600. The
  // mode expected below is the full 0660, so the mask must not have had its effect.
  mode_t old = umask(077);
  // A null result means success for these three calls. EXPECT lets the test run on after a
  // failure, so the process-wide umask is restored in any case.
  EXPECT_EQ(d->createReservationQueue(), nullptr);
  EXPECT_EQ(d->createJobQueue(), nullptr);
  EXPECT_EQ(d->createFairShareQueue(), nullptr);
  umask(old);
  EXPECT_EQ(d->jobQueue->nextIDKey(), string("CvObject.Job.next"));
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/cvr_spool.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// Jobs queued by earlier versions may carry numbers ahead of the counter:
// a number that a record of the job queue or a job of the tree carries is
// never handed out again.
TEST_F(KmDaemonTest, CreateClusterSkipsNumbersInUse) {
  TempDir dir("kmnumbers");
  set_local_host_name("numbers.test");
  d->jobQueue = new JobQueue(dir.path().c_str(), 0x42, 0660, nullptr);
  std::vector<KmJob*> jobs;
  // Jobs 2 and 3 become records of the queue and job 5 goes only into the tree, so both places
  // have to be searched for numbers in use.
  for (int n : {2, 3, 5}) {
    jobs.push_back(make_test_job("numbers.test." + std::to_string(n), {}));
    jobs.back()->queueKey(n);
  }
  ASSERT_EQ(d->jobQueue->store(*jobs[0]), 0);
  ASSERT_EQ(d->jobQueue->store(*jobs[1]), 0);
  ASSERT_EQ(d->insertJob(jobs[2], 0), 0) << "in the tree only";
  CaptureLog log(D_ALWAYS);
  std::vector<int> got;
  // Counting from 1: 1 is free, 2 and 3 are queued so 4 comes next, 5 is in the tree so 6 follows,
  // then 7. Each number passed over leaves a line in the log.
  for (int i = 0; i < 4; ++i) got.push_back(d->createCluster());
  EXPECT_EQ(got, (std::vector<int>{1, 4, 6, 7}));
  for (int n : {2, 3, 5})
    EXPECT_NE(log.text().find("job number " + std::to_string(n) + " is taken by a queued job"),
              std::string::npos)
        << n;
  ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
  d->clearScheddTrees("test");
  treeLock.release();
  for (KmJob* j : jobs) j->rel_ref("test");
  delete d->jobQueue;
  // Cleared because the queue is already gone when TearDown deletes the daemon.
  d->jobQueue = nullptr;
  set_local_host_name(nullptr);
}

}  // namespace
