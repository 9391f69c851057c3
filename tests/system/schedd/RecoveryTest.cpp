// The scheduling daemon after a crash: jobs that were reported queued come
// back once each with their files, a step that was dispatched is verified
// again with its execution daemons (the test peers), and a job queue that
// cannot be read ends the daemon.
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "spool/ObjectQueue.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

class Recovery : public StartOrder {
 protected:
  std::string spool() { return dir.file("spool"); }
  bool spooled(int number, const char* suffix) {
    char name[64];
    snprintf(name, sizeof name, "/job%06d.%s", number, suffix);
    struct stat st;
    return stat((spool() + name).c_str(), &st) == 0;
  }
  // Restarts the daemon and waits until it listens again (the listeners open
  // after the spool is read back).
  std::unique_ptr<ScheddClient> restart() {
    start();
    std::unique_ptr<ScheddClient> client;
    for (int i = 0; i < 500 && !(client && client->ok()); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      client = std::make_unique<ScheddClient>(schedd_port);
    }
    return client;
  }
  // Submits up to n one-step jobs on one connection; the numbers of those
  // the daemon answered as queued go to queued. Stops at the first failure.
  void submit_burst(int n, std::vector<int>& queued, std::mutex& lock) {
    ScheddClient c(schedd_port);
    if (!c.ok()) return;
    for (int i = 0; i < n; ++i) {
      std::string host;
      int number = -1;
      if (!c.jobId(host, number)) return;
      Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
      int answer = c.submit(j, {dir.file("prog")}, dir.file("job.cmd"));
      j->rel_ref("submit_job");
      if (answer != 1) return;
      std::lock_guard<std::mutex> g(lock);
      queued.push_back(number);
    }
  }
  // Runs cvsubmit as nobody in the test directory; the job number it
  // printed, or -1.
  int cvsubmit() {
    passwd* pw = getpwnam("nobody");
    if (!pw) return -1;
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    std::string printed;
    if (run_as_user(uid, gid, dir.path(), CVR_CVSUBMIT_BIN, {"user.cmd"}, {{"CORVA_CONFIG", dir.file("Corva.cfg")}},
                    printed) != 0)
      return -1;
    size_t dot = printed.rfind('.');
    return dot == std::string::npos ? -1 : atoi(printed.c_str() + dot + 1);
  }
  // Every job the daemon lists, by number, with how often it is listed.
  std::map<int, int> listed(ScheddClient& q) {
    std::map<int, int> out;
    std::vector<Job*> got;
    EXPECT_TRUE(q.queryAll("root", 0, got));
    for (Job* j : got) {
      ++out[j->number()];
      release_element(j);
    }
    return out;
  }
};

TEST_F(Recovery, QueuedJobsSurviveAKillOnceEachAndADispatchedStepIsVerifiedAgain) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  write_file(dir.file("user.cmd"), "#!/bin/sh\n#CORVA step\necho hello\n");
  ASSERT_EQ(chmod(dir.file("user.cmd").c_str(), 0755), 0);

  // The first burst: a job whose step gets dispatched, a few jobs through
  // the submit command, the rest through the client.
  std::mutex lock;
  std::vector<int> queued;
  std::string job = submit_three_steps();
  std::string sid = job + ".1";
  queued.push_back(jobs[job]->number());
  ASSERT_EQ(start_order(job, 1, kMachines), 1);
  ASSERT_TRUE(startd.waitFor(3, [](const Delivered& d) { return d.command == 0; }));
  ASSERT_EQ(state_of(sid), Step::STATE_PENDING);
  for (int i = 0; i < 3; ++i) {
    int number = cvsubmit();
    ASSERT_GT(number, 0) << "cvsubmit " << i;
    queued.push_back(number);
  }
  submit_burst(96, queued, lock);
  ASSERT_EQ(queued.size(), 100u);

  // The second burst, killed in its middle.
  std::thread burst([&] { submit_burst(100, queued, lock); });
  auto second = [&] {
    std::lock_guard<std::mutex> g(lock);
    return queued.size() - 100;
  };
  for (int i = 0; i < 1500 && second() < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(second(), 40u);
  ASSERT_EQ(stop_with(SIGKILL), 128 + SIGKILL);
  burst.join();
  EXPECT_LT(second(), 100u) << "the kill came after the burst";

  std::unique_ptr<ScheddClient> q = restart();
  ASSERT_TRUE(q && q->ok());
  std::map<int, int> seen = listed(*q);
  for (int number : queued) {
    SCOPED_TRACE(number);
    EXPECT_EQ(seen[number], 1);
    EXPECT_TRUE(spooled(number, "jcf"));
    EXPECT_TRUE(spooled(number, "ickpt.0"));
  }
  for (const auto& [number, times] : seen) EXPECT_EQ(times, 1) << number;

  // The dispatched step is asked about on its machines; the idle ones not.
  EXPECT_TRUE(log_has("doScanQueue: Step " + sid + " was dispatched at"));
  EXPECT_TRUE(log_has("verifyJobStatus: Verifying status of step " + sid + " with startd."));
  ASSERT_TRUE(startd.waitFor(3, [&](const Delivered& d) { return d.command == VerifyJobCmd && d.step_id == sid; }));
  for (const Delivered& d : startd.got()) {
    if (d.command == VerifyJobCmd) {
      EXPECT_EQ(d.step_id, sid);
    }
  }
  EXPECT_EQ(state_of(sid), Step::STATE_PENDING);
  EXPECT_EQ(state_of(job + ".0"), Step::STATE_IDLE);
}

TEST_F(Recovery, AnOrphanJobFileIsRemovedAndAnUnreadableJobQueueEndsTheDaemon) {
  std::string job = submit_three_steps();
  ASSERT_EQ(stop_with(SIGTERM), 0);
  write_file(spool() + "/job000042.jcf", "stray\n");
  {
    std::unique_ptr<ScheddClient> q = restart();
    ASSERT_TRUE(q && q->ok());
    EXPECT_TRUE(log_has("Found job file that isn't owned by a current job, removing file " + spool() +
                        "/job000042.jcf."));
    EXPECT_FALSE(spooled(42, "jcf"));
    std::map<int, int> seen = listed(*q);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[jobs[job]->number()], 1);
  }
  ASSERT_EQ(stop_with(SIGTERM), 0);

  // The job records can no longer be read: every read of one fails.
  sqlite3* db = nullptr;
  std::string path = spool() + "/" + ObjectQueue::kDatabaseName;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db,
                        "ALTER TABLE objects RENAME TO objects_kept; "
                        "CREATE VIEW objects AS SELECT kind, key, id, CASE WHEN kind = 'Job' "
                        "THEN abs(-9223372036854775807 - 1) ELSE data END AS data FROM objects_kept;",
                        nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);

  start();
  EXPECT_EQ(child_exit_code(pid, 30000), 28);
  pid = -1;
  EXPECT_TRUE(log_has(
      "SPOOL ERROR: failed to read job data from spool due to spool error. This process will exit now."));
}

}  // namespace
