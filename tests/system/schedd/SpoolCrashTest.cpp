// The scheduling daemon's spool across a crash: killed at random moments
// while jobs arrive, the restarted daemon lists exactly the jobs that the
// submit command reported queued, and its spool keeps no partial file, no
// job file without a record and no record without its files. The start-up
// clean-up is also shown on a spool planted with each kind of leftover.
#include <glob.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "fwork/tests/MungeFixture.h"
#include "spool/ObjectQueue.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"

namespace {

class SpoolCrash : public ScheddProgram {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the submitters' identities need root";
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    ScheddProgram::SetUp();
    spool = dir.file("spool");
    configure(60, spool);
    writeJobFiles();
    ASSERT_NO_FATAL_FAILURE(restart());
  }
  void TearDown() override {
    for (Job* j : held) j->rel_ref("test");
    ScheddProgram::TearDown();
  }
  // Starts the daemon and waits until it serves (its listeners open once
  // the spool is read back).
  void restart() {
    start();
    ASSERT_TRUE(eventually([&] { return ScheddClient(schedd_port).ok(); }, 30000))
        << "the daemon does not serve";
  }
  // The keys of the job records in the spool database.
  std::set<int> records() {
    std::set<int> keys;
    sqlite3* db = nullptr;
    std::string path = spool + "/" + ObjectQueue::kDatabaseName;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT key FROM objects WHERE kind = 'Job'", -1, &st, nullptr) ==
          SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) keys.insert(sqlite3_column_int(st, 0));
      }
      sqlite3_finalize(st);
    }
    EXPECT_NE(db, nullptr);
    sqlite3_close(db);
    return keys;
  }
  // The spool's entries whose names begin with "job", by base name.
  std::vector<std::string> job_entries() {
    std::vector<std::string> out;
    glob_t g;
    if (glob((spool + "/job*").c_str(), 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i] + spool.size() + 1);
    globfree(&g);
    return out;
  }
  bool spooled(int key, const char* suffix) {
    struct stat st;
    return stat(spool_name(key, suffix).c_str(), &st) == 0;
  }
  std::string spool_name(int key, const char* suffix) {
    char name[64];
    snprintf(name, sizeof name, "/job%06d.%s", key, suffix);
    return spool + name;
  }
  // The numbers of the jobs the daemon lists.
  std::set<int> listed() {
    std::set<int> numbers;
    ScheddClient q(schedd_port);
    std::vector<Job*> jobs;
    EXPECT_TRUE(q.ok() && q.queryAll("root", 0, jobs));
    for (Job* j : jobs) {
      numbers.insert(j->number());
      release_element(j);
    }
    return numbers;
  }
  // What is wrong with the spool: a partial file, a job file whose job has
  // no record, a record without its executable or job command file.
  std::vector<std::string> spool_faults() {
    std::vector<std::string> faults;
    std::set<int> keys = records();
    for (const std::string& base : job_entries()) {
      // A job's files: "job", its key, a dot and the kind of file.
      if (base.size() < 4 || !isdigit(static_cast<unsigned char>(base[3]))) continue;
      if (base.size() > 4 && base.compare(base.size() - 4, 4, ".tmp") == 0)
        faults.push_back("partial file " + base);
      else if (!keys.count(atoi(base.c_str() + 3)))
        faults.push_back("file without record " + base);
    }
    for (int key : keys) {
      if (!spooled(key, "ickpt.0")) faults.push_back("record without executable " + std::to_string(key));
      if (!spooled(key, "jcf")) faults.push_back("record without job command file " + std::to_string(key));
    }
    return faults;
  }
  // Numbers and submits a one-step job; answers its number.
  int submit_one() {
    ScheddClient c(schedd_port);
    std::string host;
    int number = -1;
    if (!c.ok() || !c.jobId(host, number)) return -1;
    Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
    held.push_back(j);
    return c.submit(j, {dir.file("prog")}, dir.file("job.cmd")) == 1 ? number : -1;
  }

  MungeDaemon munge;
  std::string spool;
  std::vector<Job*> held;
};

// What the submit loops saw.
struct Outcomes {
  std::mutex lock;
  std::set<int> accepted;  // cvsubmit printed the job id and ended 0, by job number
  int confirmed = 0;       // of those, settled by the daemon's list after a broken connection
  int not_listed = 0;      // failures settled by the list
  int unknown = 0;         // failures with the outcome unknown
  std::vector<std::string> unended;  // what the runs that did not end in time printed
  int runs = 0;
};

// Runs cvsubmit as nobody over and over until stop is set, noting each
// outcome.
void submit_loop(const std::string& dir, const std::string& config, uid_t uid, gid_t gid,
                 std::atomic<bool>& stop, Outcomes& out) {
  const std::string command = std::string("exec ") + CVR_CVSUBMIT_BIN + " big.cmd 2>&1";
  while (!stop) {
    std::string printed;
    // Longer than a run that waits for the restarted daemon's list (at
    // most a minute), shorter than the test may take.
    int rc =
        run_as_user(uid, gid, dir, "/bin/sh", {"-c", command}, {{"CORVA_CONFIG", config}}, printed, 90000);
    std::lock_guard<std::mutex> g(out.lock);
    ++out.runs;
    if (rc == 0) {
      // The job id is the last line, after a note on a settled answer.
      while (!printed.empty() && printed.back() == '\n') printed.pop_back();
      size_t dot = printed.rfind('.');
      if (dot != std::string::npos) out.accepted.insert(atoi(printed.c_str() + dot + 1));
      if (printed.find(" as queued\n") != std::string::npos) ++out.confirmed;
      continue;
    }
    if (rc < 0) out.unended.push_back(printed);
    if (printed.find("which is not queued") != std::string::npos) ++out.not_listed;
    if (printed.find("whether it queued the job") != std::string::npos) ++out.unknown;
    // The daemon is down: try again shortly.
    if (printed.find("cannot connect") != std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(SpoolCrash, AfterKillsDuringArrivalsTheDaemonListsExactlyTheAcceptedJobs) {
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // An executable of a few megabytes keeps transfers in flight at the kills.
  {
    std::string big = "#!/bin/sh\nexit 0\n";
    big.resize(4 << 20, '#');
    write_file(dir.file("big"), big);
  }
  write_file(dir.file("big.cmd"), "#!/bin/sh\n#CORVA executable = " + dir.file("big") + "\n#CORVA step\n");
  ASSERT_EQ(chmod(dir.file("big").c_str(), 0755), 0);

  unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_ms(300, 1500);
  SCOPED_TRACE("seed " + std::to_string(seed));

  Outcomes out;
  std::atomic<bool> stop{false};
  struct Loops {
    std::atomic<bool>& stop;
    std::vector<std::thread> threads;
    ~Loops() {
      stop = true;
      for (std::thread& t : threads) t.join();
    }
  } loops{stop, {}};
  for (int i = 0; i < 8; ++i)
    loops.threads.emplace_back(submit_loop, dir.path(), dir.file("Corva.cfg"), pw->pw_uid, pw->pw_gid,
                               std::ref(stop), std::ref(out));

  int kills_with_leftovers = 0;
  // Five kills, and more (a bounded number) until one has come during an
  // arrival: on a machine that starts the submitters slowly the first five
  // may all fall between them.
  int kills = 0;
  for (; kills < 5 || (kills_with_leftovers == 0 && kills < 12); ++kills) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    ASSERT_EQ(stop_with(SIGKILL), 128 + SIGKILL);
    // What the crash left for the start-up to clean (the daemon is gone, so
    // nothing changes meanwhile).
    if (!spool_faults().empty()) ++kills_with_leftovers;
    ASSERT_NO_FATAL_FAILURE(restart());
  }
  // The last runs end against the restarted daemon.
  stop = true;
  for (std::thread& t : loops.threads) t.join();
  loops.threads.clear();

  std::set<int> shown = listed();
  std::lock_guard<std::mutex> g(out.lock);
  std::cout << out.runs << " submissions, " << out.accepted.size() << " accepted (" << out.confirmed
            << " of them by the daemon's list after a broken connection, " << out.not_listed
            << " failures by it), " << shown.size() << " listed; " << kills_with_leftovers
            << " of " << kills << " kills left files to clean up\n";
  EXPECT_GT(out.accepted.size(), 0u);
  // A stored job is never dropped, and a job whose submitter was not told
  // is found by its question: the two lists agree exactly.
  EXPECT_EQ(shown, out.accepted);
  EXPECT_EQ(out.unknown, 0) << "the restarted daemon was not asked in time";
  EXPECT_EQ(out.unended, std::vector<std::string>()) << "runs that did not end";
  EXPECT_EQ(spool_faults(), std::vector<std::string>());
  EXPECT_GT(kills_with_leftovers, 0) << "no kill came during an arrival";
}

TEST_F(SpoolCrash, TheStartRemovesPartialFilesOrphanFilesAndRecordsWithoutExecutables) {
  int good = submit_one();
  int bare = submit_one();
  ASSERT_GT(good, 0);
  ASSERT_GT(bare, 0);
  ASSERT_EQ(stop_with(SIGTERM), 0);

  // The record of bare loses its executable (a crash of an older version);
  // the good job gets a checkpoint file and a partial executable; files of a
  // job that has no record; and files that are no job's, which stay.
  ASSERT_EQ(unlink(spool_name(bare, "ickpt.0").c_str()), 0);
  write_file(spool_name(good, "ckpt.0"), "checkpoint\n");
  write_file(spool_name(good, "ickpt.1.tmp"), "partial\n");
  write_file(spool_name(777, "ickpt.0"), "orphan\n");
  write_file(spool_name(777, "ickpt.1.tmp"), "orphan partial\n");
  write_file(spool_name(777, "jcf"), "orphan\n");
  const std::vector<std::string> others = {"/job_notes", "/jobs.txt", "/ckpt_file_list", "/history"};
  for (const std::string& f : others) write_file(spool + f, "keep\n");

  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(listed(), std::set<int>{good});
  EXPECT_EQ(records(), std::set<int>{good});
  for (const char* kept : {"ickpt.0", "jcf", "ckpt.0"}) EXPECT_TRUE(spooled(good, kept)) << kept;
  EXPECT_FALSE(spooled(good, "ickpt.1.tmp"));
  EXPECT_FALSE(spooled(bare, "jcf"));
  for (const char* gone : {"ickpt.0", "ickpt.1.tmp", "jcf"}) EXPECT_FALSE(spooled(777, gone)) << gone;
  for (const std::string& f : others) EXPECT_EQ(read_file(spool + f), "keep\n") << f;

  // One line for each removal.
  const char* fn = "int KmDaemon::removeJobFilesFromSpool(): ";
  char bare_id_line[160];
  snprintf(bare_id_line, sizeof bare_id_line, ".%d lacks its executable ", bare);
  EXPECT_TRUE(log_has(bare_id_line));
  EXPECT_TRUE(log_has(std::string(fn) + "Found a job file whose transfer never finished, removing file " +
                      spool_name(good, "ickpt.1.tmp") + "."));
  EXPECT_TRUE(log_has(std::string(fn) + "Found a job file whose transfer never finished, removing file " +
                      spool_name(777, "ickpt.1.tmp") + "."));
  for (const char* orphan : {"ickpt.0", "jcf"})
    EXPECT_TRUE(log_has(std::string(fn) + "Found job file that isn't owned by a current job, removing file " +
                        spool_name(777, orphan) + "."));
  EXPECT_TRUE(log_has(std::string(fn) + "Found job file that isn't owned by a current job, removing file " +
                      spool_name(bare, "jcf") + "."));
  EXPECT_EQ(spool_faults(), std::vector<std::string>());
}

}  // namespace
