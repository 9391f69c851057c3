/*
 * Exercises JobQueue and the ObjectQueue beneath it against a real database in a temporary
 * directory made for each test. Most tests work through one queue object, then open a second one
 * on the same directory or scan, so that what is checked comes from the spool and not from the
 * jobs in memory. Failure callbacks and scan results land in lists outside the fixture, because
 * the callbacks are plain functions without a context argument; SetUp empties them. Further tests
 * close the queue under running workers, kill a writing process, and make the spool fail through
 * an environment variable or an unusable path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "job/Job.h"
#include "job/Step.h"
#include "job/tests/JobTestSupport.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"

namespace {

std::vector<std::string>& failures() {
  static std::vector<std::string> f;
  return f;
}
// Takes no lock, so it suits tests whose callbacks do not run at the same time;
// record_failure_locked serves the others.
void record_failure(const char* op) {
  failures().push_back(op);
}

std::vector<Job*>& scanned() {
  static std::vector<Job*> j;
  return j;
}
// Takes a reference of its own so that the job can be examined after the scan has returned;
// release_scanned gives it back.
int collect(Job* j) {
  j->get_ref("test");
  scanned().push_back(j);
  return 0;
}
void release_scanned() {
  for (Job* j : scanned()) j->rel_ref("test");
  scanned().clear();
}

// The encoded form stands for the whole job, so comparing two of these strings compares every
// field the spool keeps.
std::string bytes_of(Job* j) {
  std::string b;
  EXPECT_TRUE(ObjectQueue::encodeObject(j, b));
  return b;
}

class JobQueueTest : public ::testing::Test {
 protected:
  // The lists are static and outlive a test, so each test has to start by emptying them.
  void SetUp() override {
    Thread::initialize();
    char tmpl[] = "/tmp/spooltestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    failures().clear();
    scanned().clear();
  }
  void TearDown() override {
    release_scanned();
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // A job with two steps, held by the test.
  Job* job(int key, const char* id) {
    Job* j = jobtest::make_job(2, 1, 1);
    j->queueKey(key);
    j->id(string(id));
    j->get_ref("test");
    held.push_back(j);
    return j;
  }
  // The test's own references go here, after TearDown, so the jobs made by job() stay valid for
  // the whole test body.
  ~JobQueueTest() override {
    for (Job* j : held) j->rel_ref("test");
  }
  std::string dir;
  std::vector<Job*> held;
};

TEST_F(JobQueueTest, StoredJobsScanBackEqualWithUpdatesAppliedAndTerminatedJobsGone) {
  Job* a = job(7, "h1.7");
  Job* b = job(3, "h1.3");
  Job* c = job(9, "h1.9");
  {
    // The inner block destroys this queue before the next one opens, so the scan below depends on
    // what reached the database.
    JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
    EXPECT_EQ(q.store(*a), 0);
    EXPECT_EQ(q.store(*b), 0);
    EXPECT_EQ(q.store(*c), 0);
    a->name(string("renamed"));
    EXPECT_EQ(q.update(*a), 0);
    Job::cursor_t cur = nullptr;
    // The first call only places the cursor; its answer is overwritten by the second step, the one
    // the test changes.
    Step* second = b->getFirstJobStep(cur);
    second = b->getNextJobStep(cur);
    ASSERT_NE(second, nullptr);
    second->_state = Step::STATE_COMPLETED;
    EXPECT_EQ(q.update(*second), 0) << "a step update rewrites its job";
    EXPECT_EQ(q.terminate(*c), 0);
    EXPECT_EQ(q.terminate(*c), 0) << "terminating a job no longer spooled is not an error";
  }
  JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
  // Three jobs were stored and one terminated, which leaves two.
  ASSERT_EQ(q.scan(collect), 2);
  ASSERT_EQ(scanned().size(), 2u);
  // Key order: 3 then 7.
  EXPECT_EQ(bytes_of(scanned()[0]), bytes_of(b));
  // Job a was renamed in memory and then updated, so equal bytes show that the update replaced the
  // stored row.
  EXPECT_EQ(bytes_of(scanned()[1]), bytes_of(a));
  EXPECT_TRUE(scanned()[1]->name() == "renamed");
  Job::cursor_t cur = nullptr;
  Step* s = scanned()[0]->getFirstJobStep(cur);
  ASSERT_NE(s, nullptr);
  // A decoded step must point back to the job it was decoded with, not to the job that was stored.
  EXPECT_EQ(s->job(), scanned()[0]);
  s = scanned()[0]->getNextJobStep(cur);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state(), Step::STATE_COMPLETED);
  EXPECT_TRUE(failures().empty());
}

// A daemon closes its queues at shutdown while its worker threads may still
// be storing and removing jobs: nothing is torn down under them, whatever
// comes after the close answers -1 without a spool failure, and the ids of
// the reserved block go back as in a clean close.
class JobQueueConcurrencyTest : public JobQueueTest {};

// Four workers each store and terminate their own job up to 200 times while the main thread closes
// the queue. A worker leaves at its first negative answer, which is expected once the queue is
// closed.
TEST_F(JobQueueConcurrencyTest, ClosingWhileWorkersStoreAndRemoveJobsIsSafe) {
  JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
  EXPECT_EQ(q.getNextID(), 1);
  std::vector<Job*> jobs;
  for (int k = 1; k <= 4; ++k) jobs.push_back(job(k, string::format("h1.%d", k).c_str()));
  std::atomic<int> running{0};
  std::vector<std::thread> workers;
  for (Job* j : jobs) {
    workers.emplace_back([&q, &running, j] {
      running++;
      for (int i = 0; i < 200; ++i)
        if (q.store(*j) < 0 || q.terminate(*j) < 0) return;
    });
  }
  // Without this wait the close could come before a worker has begun, and nothing would run
  // against it.
  EXPECT_TRUE(eventually([&] { return running == static_cast<int>(jobs.size()); }));
  q.close();
  for (std::thread& w : workers) w.join();
  EXPECT_LT(q.store(*jobs[0]), 0);
  EXPECT_LT(q.getNextID(), 0);
  EXPECT_TRUE(failures().empty()) << "a closed queue is no spool failure";
  JobQueue again(dir.c_str(), 0x42, 0660, record_failure);
  // Only id 1 was handed out, so the next queue must continue with 2 and not behind the reserved
  // block.
  EXPECT_EQ(again.getNextID(), 2);
}

TEST_F(JobQueueTest, HoldsAnswersWhetherAKeyIsStored) {
  JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
  Job* j = job(12, "h1.12");
  EXPECT_EQ(q.holds(12), 0);
  ASSERT_EQ(q.store(*j), 0);
  EXPECT_EQ(q.holds(12), 1);
  EXPECT_EQ(q.holds(13), 0);
  // Same directory and same key, but another kind: the row of job 12 must not show up here.
  ObjectQueue other("Reservation", dir.c_str(), 0x42, 0660, record_failure);
  EXPECT_EQ(other.hasRecord("test", 12), 0) << "another kind's rows are not the job queue's";
  ASSERT_EQ(q.terminate(*j), 0);
  EXPECT_EQ(q.holds(12), 0);
  EXPECT_TRUE(failures().empty());
}

TEST_F(JobQueueTest, UpdatingAJobNeverStoredFailsAndStoresNothing) {
  JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
  // An update must not turn into an insert: it answers negative, and the scan then finds no row.
  EXPECT_LT(q.update(*job(5, "h1.5")), 0);
  EXPECT_EQ(q.scan(collect), 0);
}

TEST_F(JobQueueTest, QueuesOfDifferentKindsShareTheDatabaseWithoutSeeingEachOther) {
  ObjectQueue other("Reservation", dir.c_str(), 0x42, 0660, record_failure);
  // Both kinds use key 7 on purpose, so a lookup by key alone would mix them up. The length is
  // given explicitly because the data is bytes, not text.
  EXPECT_EQ(other.storeRecord("test", 7, string("r7"), std::string("\x01\x02", 2)), 0);
  JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
  EXPECT_EQ(q.store(*job(7, "h1.7")), 0);
  EXPECT_EQ(q.scan(collect), 1);
  int rows = other.scanRecords("test", [](int key, const std::string& b) {
    EXPECT_EQ(key, 7);
    EXPECT_EQ(b, std::string("\x01\x02", 2));
  });
  EXPECT_EQ(rows, 1);
}

// The first queue hands out 1 and 2, the second goes on with 3 and then sets the counter to 40,
// and the third must hand out exactly 40. Each queue is destroyed before the next opens, so the
// count has to come from the database.
TEST_F(JobQueueTest, NextIdCountsUpFromOneAndSurvivesAReopen) {
  {
    JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
    EXPECT_TRUE(q.nextIDKey() == "CvObject.Job.next");
    EXPECT_EQ(q.getNextID(), 1);
    EXPECT_EQ(q.getNextID(), 2);
  }
  {
    JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
    EXPECT_EQ(q.getNextID(), 3);
    // Success is a positive answer here, unlike store and update, which answer 0.
    EXPECT_GT(q.setNextID(40), 0);
  }
  JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
  EXPECT_EQ(q.getNextID(), 40);
  ObjectQueue res("Reservation", dir.c_str(), 0x42, 0660, record_failure);
  res.setNextIDKey("CvObject.Reservation.next");
  EXPECT_EQ(res.getNextID(), 1) << "each next-id key counts on its own";
  EXPECT_TRUE(failures().empty());
}

TEST_F(JobQueueTest, DatabaseIsCreated0660UnderAUmaskOf077AndItsNameDoesNotBeginWithJob) {
  // Under this umask a plain create with 0660 would give 0600, so the expected mode shows that the
  // queue sets it itself. The umask belongs to the whole process and is put back below.
  mode_t old = umask(077);
  {
    JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
    EXPECT_EQ(q.store(*job(1, "h1.1")), 0);
    struct stat st;
    ASSERT_EQ(stat(q.databasePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    std::string wal = q.databasePath() + "-wal";
    // The side file need not exist at this moment; its mode is checked only when it does.
    if (stat(wal.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 0777, 0660u);
    }
  }
  umask(old);
  // rfind with position 0 looks only at the start of the name and answers 0 when it begins with
  // "job".
  EXPECT_NE(std::string(ObjectQueue::kDatabaseName).rfind("job", 0), 0u);
}

TEST_F(JobQueueTest, WithoutTheCreateFlagAMissingDatabaseIsNotCreated) {
  // O_RDWR without O_CREAT: the store has to fail and call back once, and must leave no database
  // behind.
  JobQueue q(dir.c_str(), O_RDWR, 0660, record_failure);
  EXPECT_LT(q.store(*job(1, "h1.1")), 0);
  struct stat st;
  EXPECT_NE(stat(q.databasePath().c_str(), &st), 0);
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_EQ(failures()[0], "JobQueue::store");
}

// A spool that cannot be used: every operation calls back with its own name
// and answers negative.
TEST_F(JobQueueTest, AFailingSpoolCallsBackWithTheOperationNameAndAnswersNegative) {
  struct Case {
    const char* name;
    std::string (*make)(const std::string& dir);  // answers the spool directory to use
  };
  const Case cases[] = {
      {"missing directory", [](const std::string& d) { return d + "/absent"; }},
      {"spool path is a file",
       [](const std::string& d) {
         std::string f = d + "/plainfile";
         FILE* fp = fopen(f.c_str(), "w");
         if (fp) fclose(fp);
         return f;
       }},
      {"corrupt database",
       [](const std::string& d) {
         std::string sub = d + "/corrupt";
         mkdir(sub.c_str(), 0700);
         FILE* fp = fopen((sub + "/" + ObjectQueue::kDatabaseName).c_str(), "w");
         if (fp) {
           // Writes 512 times 28 bytes, about 14 KB of text, so the file is neither empty nor
           // merely short.
           for (int i = 0; i < 512; ++i) fputs("this is not a database file ", fp);
           fclose(fp);
         }
         return sub;
       }},
      {"read-only directory",
       [](const std::string& d) {
         std::string sub = d + "/readonly";
         mkdir(sub.c_str(), 0500);
         return sub;
       }},
  };
  for (const Case& c : cases) {
    std::string spool = c.make(dir);
    // Root may write in spite of mode 0500, so the spool would work and the case would prove
    // nothing.
    if (std::string(c.name) == "read-only directory" && access(spool.c_str(), W_OK) == 0) continue;  // root
    failures().clear();
    JobQueue q(spool.c_str(), 0x42, 0660, record_failure);
    Job* j = job(4, "h1.4");
    EXPECT_LT(q.store(*j), 0) << c.name;
    EXPECT_LT(q.update(*j), 0) << c.name;
    EXPECT_LT(q.terminate(*j), 0) << c.name;
    EXPECT_EQ(q.scan(collect), -1) << c.name;
    EXPECT_EQ(q.getNextID(), -1) << c.name;
    // Failure is 0 or less here, because a successful setNextID answers a positive value.
    EXPECT_LE(q.setNextID(5), 0) << c.name;
    EXPECT_LT(q.holds(4), 0) << c.name;
    // One name for each call above, in the same order: a missing, doubled or misnamed callback
    // makes the lists differ.
    std::vector<std::string> want = {"JobQueue::store", "JobQueue::update",       "JobQueue::terminate",
                                     "JobQueue::scan",  "ObjectQueue::getNextID", "ObjectQueue::setNextID",
                                     "JobQueue::holds"};
    EXPECT_EQ(failures(), want) << c.name;
  }
}

// The error callback of the daemon waits on its own locks and mails, while
// other threads may wait for the queue: it must run with the queue free.
// The probing callback lets another thread use the queue and notes whether
// that thread got through while the callback was still running.
struct QueueProbe {
  JobQueue* queue = nullptr;  // armed: the next callback probes it
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  std::thread other;
  std::vector<bool> free;  // one entry per probing callback
};
// Global because the failure callback receives only the operation name and has no other way to
// reach the probe.
QueueProbe g_probe;

// Records the failure, then starts a thread that calls getNextID on the same queue and waits for
// it. If the queue were still held during the callback, that thread could not finish, the wait
// would run out after 15 seconds and false would be noted.
void probing_failure(const char* op) {
  record_failure(op);
  JobQueue* q = g_probe.queue;
  if (!q) return;
  // Cleared before the thread starts: its getNextID may fail too and come back here, and would
  // otherwise start a probe of its own.
  g_probe.queue = nullptr;  // the other thread's own failure only records
  g_probe.done = false;
  g_probe.other = std::thread([q] {
    q->getNextID();
    std::lock_guard<std::mutex> g(g_probe.lock);
    g_probe.done = true;
    g_probe.done_cv.notify_all();
  });
  std::unique_lock<std::mutex> g(g_probe.lock);
  // Bounded so that a queue still held fails each case instead of the
  // whole program's time limit.
  g_probe.free.push_back(g_probe.done_cv.wait_for(g, std::chrono::seconds(15), [] { return g_probe.done; }));
}

// Each case makes one operation fail with the probe armed. The operations answer differently on
// success, so the lambda for setNextID turns its answer into 0 or -1 and one check fits them all.
TEST_F(JobQueueTest, TheErrorCallbackRunsWithTheQueueFree) {
  struct Case {
    const char* name;
    bool injected;  // failure from the test hook, else a spool that cannot be opened
    std::function<int(JobQueue&, Job&)> op;
  };
  const Case cases[] = {
      {"store", false, [](JobQueue& q, Job& j) { return q.store(j); }},
      {"scan", false, [](JobQueue& q, Job&) { return q.scan(collect); }},
      {"getNextID", false, [](JobQueue& q, Job&) { return q.getNextID(); }},
      {"setNextID", false, [](JobQueue& q, Job&) { return q.setNextID(5) > 0 ? 0 : -1; }},
      {"injected store", true, [](JobQueue& q, Job& j) { return q.store(j); }},
      {"injected getNextID", true, [](JobQueue& q, Job&) { return q.getNextID(); }},
  };
  std::string flag = dir + "/fail";
  FILE* fp = fopen(flag.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  for (const Case& c : cases) {
    if (c.injected) setenv("CORVA_TEST_SPOOL_FAIL", flag.c_str(), 1);
    // An injected failure needs a directory that works, so that the hook is what fails; the other
    // cases use a directory that does not exist.
    std::string spool = c.injected ? dir : dir + "/absent";
    JobQueue q(spool.c_str(), O_RDWR | O_CREAT, 0660, probing_failure);
    g_probe.free.clear();
    g_probe.queue = &q;
    EXPECT_LT(c.op(q, *job(7, "h1.7")), 0) << c.name;
    // The probing thread still uses q, so it has to end before q is destroyed and before the next
    // case assigns a new thread.
    if (g_probe.other.joinable()) g_probe.other.join();
    g_probe.queue = nullptr;
    unsetenv("CORVA_TEST_SPOOL_FAIL");
    // Exactly one true entry: the armed callback ran once, and the other thread got through while
    // it was running.
    EXPECT_EQ(g_probe.free, std::vector<bool>{true}) << c.name;
  }
}

// Writers store jobs one by one and report each acknowledged key through a
// pipe; they are killed mid-stream. Every acknowledged job must be in the
// spool, also when writes of several threads were committed together.
class JobQueueKillTest : public JobQueueTest, public ::testing::WithParamInterface<int> {};

// The child process writes and the parent counts. A key enters the pipe only after store has
// answered 0, so each key the parent reads names a job that must survive the kill.
TEST_P(JobQueueKillTest, JobsAcknowledgedBeforeAKillNineAreAllInTheSpool) {
  const int writers = GetParam();
  std::vector<Job*> jobs;
  for (int t = 0; t < writers; ++t) jobs.push_back(job(0, string::format("h1.%d", t).c_str()));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Forked before any queue or writer thread exists, so the child opens the database itself and
  // inherits no open handle to it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    JobQueue q(dir.c_str(), 0x42, 0660, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
      threads.emplace_back([&, t] {
        // Thread t stores the keys t+1, t+1+writers, ...
        for (int key = t + 1; key < 100000; key += writers) {
          jobs[t]->queueKey(key);
          if (q.store(*jobs[t]) != 0) _exit(2);
          // Four bytes to a pipe are written whole.
          if (write(fds[1], &key, sizeof key) != sizeof key) _exit(3);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    // Leaves without returning into the test framework, whose TearDown would remove the directory
    // the parent still needs.
    _exit(0);
  }
  // With the parent's write end closed, the pipe reports its end once the child is dead, and the
  // draining loop below stops there.
  close(fds[1]);
  std::set<int> acked;
  // Answers false on a timeout, at the end of the pipe and on a short read; otherwise one more key
  // is in acked.
  auto read_key = [&](int timeout_ms) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    int key = 0;
    if (read(fds[0], &key, sizeof key) != sizeof key) return false;
    acked.insert(key);
    return true;
  };
  while (acked.size() < 30 && read_key(10000)) {
  }
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child that gave up with exit code 2 or 3, or finished all keys, fails here.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer was killed mid-stream";
  // Keys written before the kill may still be in the pipe. They were acknowledged too, so they are
  // collected before the check.
  while (read_key(0)) {
  }
  close(fds[0]);
  ASSERT_GE(acked.size(), 30u);
  JobQueue q(dir.c_str(), 0x42, 0660, record_failure);
  std::set<int> found;
  // There may be more jobs than acknowledged keys: a writer can be killed after its store but
  // before its write to the pipe.
  ASSERT_GE(q.scan(collect), static_cast<int>(acked.size()));
  for (Job* s : scanned()) found.insert(s->queueKey());
  for (int key : acked) EXPECT_TRUE(found.count(key)) << "acknowledged job " << key << " lost";
}
// One writer commits alone; six make it possible for several writes to share a commit.
INSTANTIATE_TEST_SUITE_P(Writers, JobQueueKillTest, ::testing::Values(1, 6));

// Writes of many threads at once, committed in groups: each answers for its
// own row (taken, absent, stored), every stored row reads back, and when the
// spool fails every write fails and calls back, and nothing is kept.
std::mutex g_failed_lock;
std::vector<std::string> g_failed;
void record_failure_locked(const char* op) {
  std::lock_guard<std::mutex> g(g_failed_lock);
  g_failed.push_back(op);
}

// Eight threads do 40 rounds of three writes: a new key, the taken key 1, and an update of key
// 999, which is never stored. With the sound spool the answers are 0, 1 and -1; with the failing
// one all three are -1.
TEST_F(JobQueueConcurrencyTest, WritesOfManyThreadsAtOnceEachGetTheirOwnAnswer) {
  constexpr int kThreads = 8, kJobs = 40;
  struct Case {
    const char* name;
    bool injected;
  };
  const Case cases[] = {{"sound spool", false}, {"failing spool", true}};
  std::string flag = dir + "/fail";
  FILE* fp = fopen(flag.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  for (const Case& c : cases) {
    std::string spool = dir + "/" + (c.injected ? "failing" : "sound");
    // Each case has its own spool, so rows of the first cannot be counted in the second.
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    g_failed.clear();
    if (c.injected) setenv("CORVA_TEST_SPOOL_FAIL", flag.c_str(), 1);
    JobQueue q(spool.c_str(), 0x42, 0660, record_failure_locked);
    // Key 1 is taken before the threads start (unless the spool fails).
    Job* first = job(1, "h1.1");
    EXPECT_EQ(q.storeNew(*first), c.injected ? -1 : 0) << c.name;
    std::vector<Job*> jobs;
    for (int t = 0; t < kThreads; ++t) jobs.push_back(job(0, string::format("h1.t%d", t).c_str()));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // A thread changes the key of its job before each write, so the threads must not share
        // one.
        Job& j = *jobs[t];
        for (int i = 0; i < kJobs; ++i) {
          // Thread 0 uses 1000 to 1039 and thread 7 uses 1280 to 1319; the ranges do not overlap.
          j.queueKey(1000 + t * kJobs + i);
          if (q.storeNew(j) != (c.injected ? -1 : 0)) wrong++;
          j.queueKey(1);
          if (q.storeNew(j) != (c.injected ? -1 : 1)) wrong++;
          j.queueKey(999);
          if (q.update(j) != -1) wrong++;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    // The hook is off before the scan, so the scan can succeed and show that the failed writes
    // left no rows.
    unsetenv("CORVA_TEST_SPOOL_FAIL");
    EXPECT_EQ(wrong.load(), 0) << c.name;
    // An update of a row never stored fails without a spool failure.
    size_t want_failures = c.injected ? 1 + 3 * kThreads * kJobs : 0;
    // For the failing spool this is 1 + 3 * 8 * 40 = 961: the first store and each write of the
    // threads call back once.
    EXPECT_EQ(g_failed.size(), want_failures) << c.name;
    // Drops the jobs of an earlier case, since the checks below index the list from 0.
    release_scanned();
    int found = q.scan(collect);
    if (c.injected) {
      EXPECT_EQ(found, 0) << c.name;
      continue;
    }
    ASSERT_EQ(found, 1 + kThreads * kJobs) << c.name;
    EXPECT_EQ(bytes_of(scanned()[0]), bytes_of(first)) << "the taken key kept its job";
    // The scan is in key order, so entry 0 is key 1, entry 1 is key 1000 and entry 320 is key
    // 1319.
    for (int k = 1; k <= kThreads * kJobs; ++k) EXPECT_EQ(scanned()[k]->queueKey(), 999 + k) << c.name;
  }
}

}  // namespace
