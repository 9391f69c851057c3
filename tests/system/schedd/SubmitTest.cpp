// Jobs entering a running scheduling daemon: the submit conversation, the
// spool files, the central manager's notice and the job query, with the
// refusals that must leave the daemon serving.
#include <glob.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddProgram.h"
#include "util/testing/TestAccount.h"

namespace {

std::vector<std::string> spool_files(const std::string& spool, const char* pattern) {
  std::vector<std::string> out;
  glob_t g;
  if (glob((spool + "/" + pattern).c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
  globfree(&g);
  return out;
}

class ScheddSubmit : public ScheddProgram {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    ScheddProgram::SetUp();
    spool = dir.file("spool");
    configure(60, spool);
    writeJobFiles();
    // The spool's flushes fail while the file sync_flag() names exists.
    setenv("CORVA_TEST_SYNC_FAIL", sync_flag().c_str(), 1);
    start();
    unsetenv("CORVA_TEST_SYNC_FAIL");
    ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
    ASSERT_TRUE(cm.waitFor([](const std::vector<int>& g) { return !g.empty(); }, 15000));
  }
  std::string sync_flag() const { return dir.file("sync-fails"); }
  // The spool file job<number>.<suffix>, empty when there is none.
  std::string spooled(int number, const char* suffix) {
    char name[64];
    snprintf(name, sizeof name, "job%06d.%s", number, suffix);
    return read_file(spool + "/" + name);
  }
  bool cm_heard_of_a_new_job() {
    return cm.waitFor([](const std::vector<int>& g) { return std::count(g.begin(), g.end(), int(JobNewCmd)) > 0; },
                      15000);
  }
  // A one-step job numbered as the daemon said, owned by user.
  Job* job(const std::string& host, int number, const char* user, int uid) {
    Job* j = submit_job(host, number, user, uid, {dir.file("prog")});
    held.push_back(j);
    return j;
  }
  // The same, owned by the plain user the daemon's jobs belong to.
  Job* user_job(const std::string& host, int number) {
    return job(host, number, "nobody", account_uid("nobody"));
  }
  // Numbers and submits a one-step job on a connection of its own.
  void submit_one(std::string& host, int& number) {
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.jobId(host, number));
    ASSERT_EQ(c.submit(user_job(host, number), {dir.file("prog")}, dir.file("job.cmd")), 1);
  }
  void TearDown() override {
    for (Job* j : held) j->rel_ref("test");
    ScheddProgram::TearDown();
  }
  // The daemon still answers: a query comes back complete.
  void expect_serving() {
    ScheddClient q(schedd_port);
    ASSERT_TRUE(q.ok());
    std::vector<Job*> jobs;
    EXPECT_TRUE(q.queryAll("root", 0, jobs));
    for (Job* j : jobs) release_element(j);
  }
  MungeDaemon munge;
  std::string spool;
  std::vector<Job*> held;
};

TEST_F(ScheddSubmit, AJobIsNumberedSpooledAnnouncedAndListed) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the submitter's identity need root";
  ScheddClient c(schedd_port);
  ASSERT_TRUE(c.ok());
  std::string host;
  int number = -1;
  ASSERT_TRUE(c.jobId(host, number));
  ASSERT_GT(number, 0);
  Job* j = user_job(host, number);
  EXPECT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
  // The connection serves the next job as well.
  std::string host2;
  int next = -1;
  EXPECT_TRUE(c.jobId(host2, next));
  EXPECT_EQ(next, number + 1);
  EXPECT_EQ(spooled(number, "jcf"), read_file(dir.file("job.cmd")));
  EXPECT_EQ(spooled(number, "ickpt.0"), read_file(dir.file("prog")));
  EXPECT_TRUE(spool_files(spool, "*.tmp").empty());
  EXPECT_TRUE(cm_heard_of_a_new_job());

  ScheddClient q(schedd_port);
  ASSERT_TRUE(q.ok());
  std::vector<Job*> jobs;
  ASSERT_TRUE(q.queryAll("root", 0, jobs));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(std::string(jobs[0]->id().c_str()), std::string(j->id().c_str()));
  Job::cursor_t cur = nullptr;
  EXPECT_NE(jobs[0]->getFirstJobStep(cur), nullptr);
  for (Job* x : jobs) release_element(x);
}

// A submitter cannot make its step a container step (which refuses every
// order but an administrator's removal) nor bind it to a reservation.
TEST_F(ScheddSubmit, WhatOnlyTheManagersSetIsClearedFromASubmittedStep) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the submitter's identity need root";
  ScheddClient c(schedd_port);
  ASSERT_TRUE(c.ok());
  std::string host;
  int number = -1;
  ASSERT_TRUE(c.jobId(host, number));
  Job* j = user_job(host, number);
  Job::cursor_t cur = nullptr;
  Step* sent = j->getFirstJobStep(cur);
  ASSERT_NE(sent, nullptr);
  sent->_container_step = 1;
  sent->_flex_reservation_id = string("res.1");
  sent->_reservation_binding = Step::RESERVATION_BIND_FIRM;
  ASSERT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);

  ScheddClient q(schedd_port);
  ASSERT_TRUE(q.ok());
  std::vector<Job*> jobs;
  ASSERT_TRUE(q.queryAll("root", 0, jobs));
  ASSERT_EQ(jobs.size(), 1u);
  Job::cursor_t qc = nullptr;
  Step* filed = jobs[0]->getFirstJobStep(qc);
  ASSERT_NE(filed, nullptr);
  EXPECT_EQ(filed->_container_step, 0);
  EXPECT_EQ(std::string(filed->_flex_reservation_id.c_str()), "");
  EXPECT_EQ(filed->_reservation_binding, 0);
  for (Job* x : jobs) release_element(x);
}

TEST_F(ScheddSubmit, RefusedJobsLeaveNothingBehindAndTheDaemonServing) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the submitter's identity need root";
  std::string host;
  int number = -1;
  ASSERT_NO_FATAL_FAILURE(submit_one(host, number));
  std::string first_jcf = spooled(number, "jcf");

  {
    // The same job again: its number is used, so it is refused, and the
    // first job's files stay.
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.ok());
    write_file(dir.file("other.cmd"), "#!/bin/sh\necho other\n");
    std::string told;
    EXPECT_EQ(c.submit(user_job(host, number), {dir.file("prog")}, dir.file("other.cmd"), &told), 2);
    EXPECT_NE(told.find("or it was used already"), std::string::npos) << told;
    EXPECT_TRUE(
        log_has(string::format("JOB_ARRIVED: Job %s.%d is refused: its number was not handed out to uid 0",
                               host.c_str(), number)
                    .c_str()));
    EXPECT_EQ(spooled(number, "jcf"), first_jcf);
  }
  expect_serving();

  {
    // Another id carrying the first job's number: refused, the first job's
    // files and record stay.
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.ok());
    Job* forged = user_job(host, number);
    forged->id(string::format("%s.%d", host.c_str(), number + 1000));
    EXPECT_EQ(c.submit(forged, {dir.file("prog")}, dir.file("other.cmd")), 0);
    EXPECT_TRUE(log_has("does not carry a job number of this daemon"));
    EXPECT_EQ(spooled(number, "jcf"), first_jcf);
  }
  expect_serving();

  {
    // No executables: refused after the job was taken, and no file remains.
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.ok());
    int n2 = -1;
    ASSERT_TRUE(c.jobId(host, n2));
    Job* j = user_job(host, n2);
    j->executables(Vector<string>());
    EXPECT_EQ(c.submit(j, {}, dir.file("job.cmd")), 0);
    EXPECT_TRUE(log_has("JOB_ARRIVED: Cannot receive executables from request."));
    char pattern[64];
    snprintf(pattern, sizeof pattern, "job%06d.*", n2);
    EXPECT_TRUE(spool_files(spool, pattern).empty());
  }
  expect_serving();

  {
    // Something that is not a job: no answer, and the daemon goes on.
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.command(JobArrivedCmd));
    Element* e = Element::allocate_int(5);
    ASSERT_TRUE(c.stream().route(e) && c.stream().endofrecord(1));
    e->deallocate();
    EXPECT_TRUE(log_has("JOB_ARRIVED: Cannot receive job from submit process."));
  }
  expect_serving();
}

TEST_F(ScheddSubmit, AJobThatCanNeverRunIsRefusedAtOnceWithItsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the submitter's identity need root";
  const struct {
    const char* name;
    const char* owner;
    int uid;
    const char* umask;  // null: the submit side's own
    const char* log;    // after "JOB_ARRIVED: Job <id> is refused: "
    const char* told;   // in the text for the submitter
    int gid = -1;       // -1: the owner's as the submit side sends it
    std::vector<int> groups = {};
  } cases[] = {
      {"owner root", "root", 0, nullptr, "its owner root is root.",
       "its owner is root, and no job runs as root"},
      {"uid 0 under another name", "toor", 0, nullptr, "its owner toor is root.", "no job runs as root"},
      {"octal umask", "nobody", -1, "022", "carries the malformed umask text \"022\".",
       "carries the umask text \"022\", which is not nine characters of R, W, X or -"},
      {"no umask", "nobody", -1, "", "carries the malformed umask text \"\".", "carries the umask text \"\""},
      {"lower-case umask", "nobody", -1, "----w--w-", "malformed umask text \"----w--w-\".", "\"----w--w-\""},
      // Root speaks for the user, but the groups still must be the user's.
      {"gid 0", "nobody", -1, nullptr, "the group 0 (root) is not a group of user nobody.",
       "the group 0 (root) is not a group of user nobody", 0},
      {"supplementary group 0", "nobody", -1, nullptr, "the group 0 (root) is not a group of user nobody.",
       "the group 0 (root) is not a group of user nobody", -1, {account_gid("nobody"), 0}},
      {"supplementary group of another account", "nobody", -1, nullptr,
       "the group 1 (daemon) is not a group of user nobody.",
       "the group 1 (daemon) is not a group of user nobody", -1, {account_gid("nobody"), 1}},
      {"an owner this machine does not know", "no-such-user-here-xyz", 4242, nullptr,
       "user no-such-user-here-xyz is not known on this machine.",
       "user no-such-user-here-xyz is not known on this machine"},
  };
  for (const auto& c : cases) {
    ScheddClient client(schedd_port);
    ASSERT_TRUE(client.ok()) << c.name;
    std::string host;
    int number = -1;
    ASSERT_TRUE(client.jobId(host, number)) << c.name;
    Job* j = job(host, number, c.owner, c.uid < 0 ? account_uid(c.owner) : c.uid);
    Job::cursor_t cur = nullptr;
    if (c.umask) j->getFirstJobStep(cur)->_umask = c.umask;
    set_job_groups(j, c.gid, c.groups);
    std::string told;
    EXPECT_EQ(client.submit(j, {dir.file("prog")}, dir.file("job.cmd"), &told), 2) << c.name;
    EXPECT_NE(told.find(c.told), std::string::npos) << c.name << ": " << told;
    std::string id = host + "." + std::to_string(number);
    EXPECT_TRUE(log_has("JOB_ARRIVED: Job " + id + " is refused: ")) << c.name;
    EXPECT_TRUE(log_has(c.log)) << c.name;
    char pattern[64];
    snprintf(pattern, sizeof pattern, "job%06d.*", number);
    EXPECT_TRUE(spool_files(spool, pattern).empty()) << c.name;
  }
  ScheddClient q(schedd_port);
  ASSERT_TRUE(q.ok());
  std::vector<Job*> jobs;
  EXPECT_TRUE(q.queryAll("root", 0, jobs));
  EXPECT_TRUE(jobs.empty()) << "no refused job is queued";
  for (Job* x : jobs) release_element(x);
}

TEST_F(ScheddSubmit, AJobClaimingAnotherUsersCredentialIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "submitting as another user needs root";
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  std::string host;
  int number = -1;
  {
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.jobId(host, number));
  }
  Job* j = job(host, number, "root", 0);
  int answer = on_thread_as<int>(uid, gid, -2, [&] {
    ScheddClient c(schedd_port);
    return c.ok() ? c.submit(j, {dir.file("prog")}, "") : -3;
  });
  EXPECT_EQ(answer, 0) << "the daemon must answer 0";
  EXPECT_TRUE(log_has("failed security validation. Owner is root"));
  expect_serving();
}

// A submitter may only use a number the daemon handed to it, once: numbers
// chosen by the submitter, another user's number and a used one are refused
// with the reason, and queue nothing; the daemon's own numbers go on.
TEST_F(ScheddSubmit, OnlyANumberHandedToTheSubmitterIsTakenAndOnlyOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "submitting as another user needs root";
  int nobody = account_uid("nobody");
  ASSERT_GE(nobody, 0);
  // The submitter sends the files itself.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  gid_t nobody_gid = pw->pw_gid;
  // Submits a job of nobody numbered number, as nobody or (as_root) as root
  // speaking for nobody; answers the answer and leaves the text in told.
  auto submit_as = [&](bool as_root, const std::string& host, int number, std::string& told) {
    Job* j = user_job(host, number);
    auto send = [&] {
      ScheddClient c(schedd_port);
      return c.ok() ? c.submit(j, {dir.file("prog")}, dir.file("job.cmd"), &told) : -3;
    };
    return as_root ? send() : on_thread_as<int>(nobody, nobody_gid, -2, send);
  };
  std::string host;
  int first = -1;
  {
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.jobId(host, first));
  }
  const struct {
    const char* name;
    bool as_root;
    int number;  // 0: the number root was handed
    int answer;
    const char* told;
    const char* log;  // after "is refused: its number "
    bool files;       // whether the number's spool files are there after
  } cases[] = {
      {"chosen by the submitter", false, 20, 2, "job number 20 was not handed out to you",
       "was not handed out to uid", false},
      {"chosen high", false, 100, 2, "job number 100 was not handed out to you", "was not handed out to uid",
       false},
      {"chosen higher", false, 999999, 2, "job number 999999 was not handed out", "was not handed out to uid",
       false},
      {"handed to another user", false, 0, 2, "was handed out to another user",
       "was handed out to another uid", false},
      {"root's own, for nobody", true, 0, 1, "", nullptr, true},
      {"used already", true, 0, 2, "or it was used already", "was not handed out to uid 0", true},
  };
  for (const auto& c : cases) {
    int number = c.number ? c.number : first;
    std::string told;
    EXPECT_EQ(submit_as(c.as_root, host, number, told), c.answer) << c.name;
    EXPECT_NE(told.find(c.told), std::string::npos) << c.name << ": " << told;
    std::string id = host + "." + std::to_string(number);
    if (c.log) {
      EXPECT_TRUE(log_has("JOB_ARRIVED: Job " + id + " is refused: its number " + c.log)) << c.name;
    }
    char pattern[64];
    snprintf(pattern, sizeof pattern, "job%06d.*", number);
    EXPECT_EQ(!spool_files(spool, pattern).empty(), c.files) << c.name;
  }
  // The daemon's numbers after the refused ones still serve, nobody's own
  // as well as root's.
  for (bool as_root : {false, true}) {
    std::string host2, told;
    int next = -1;
    auto ask = [&] {
      ScheddClient c(schedd_port);
      return c.ok() && c.jobId(host2, next) ? 1 : 0;
    };
    ASSERT_EQ(as_root ? ask() : on_thread_as<int>(nobody, nobody_gid, -2, ask), 1);
    EXPECT_GT(next, first);
    EXPECT_EQ(submit_as(as_root, host2, next, told), 1) << told;
  }
  ScheddClient q(schedd_port);
  ASSERT_TRUE(q.ok());
  std::vector<Job*> jobs;
  EXPECT_TRUE(q.queryAll("root", 0, jobs));
  EXPECT_EQ(jobs.size(), 3u);
  for (Job* x : jobs) release_element(x);
}

// Two users ask for numbers and submit under them at the same time, round
// after round: every number one of them was handed is taken for that user.
TEST_F(ScheddSubmit, TwoUsersSubmittingAtOnceAreNeverRefusedTheirNumbers) {
  if (geteuid() != 0) GTEST_SKIP() << "submitting as other users needs root";
  const std::string other = "cvrnum" + std::to_string(getpid());
  struct AccountGone {
    std::string name;
    ~AccountGone() { remove_test_account(name); }
  } gone{other};
  ASSERT_TRUE(make_test_account(other));
  // The submitters send the files themselves.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  constexpr int kRounds = 25;
  struct User {
    std::string name;
    uid_t uid;
    gid_t gid;
    int accepted = 0;
    std::string trouble;
  };
  std::vector<User> users;
  for (const char* name : {"nobody", other.c_str()}) {
    passwd* pw = getpwnam(name);
    ASSERT_NE(pw, nullptr) << name;
    users.push_back(User{name, pw->pw_uid, pw->pw_gid});
  }
  std::vector<std::thread> threads;
  for (User& u : users)
    threads.emplace_back([&, p = &u] {
      on_thread_as<int>(p->uid, p->gid, -1, [&] {
        for (int i = 0; i < kRounds; ++i) {
          ScheddClient c(schedd_port);
          std::string host, told;
          int number = -1;
          if (!c.ok() || !c.jobId(host, number)) {
            p->trouble = "no job number in round " + std::to_string(i);
            break;
          }
          Job* j = submit_job(host, number, p->name.c_str(), static_cast<int>(p->uid), {dir.file("prog")});
          int answer = c.submit(j, {dir.file("prog")}, dir.file("job.cmd"), &told);
          j->rel_ref("submit_job");
          if (answer != 1) {
            p->trouble =
                "job " + std::to_string(number) + " answered " + std::to_string(answer) + ": " + told;
            break;
          }
          ++p->accepted;
        }
        return 0;
      });
    });
  for (auto& t : threads) t.join();
  for (const User& u : users) {
    EXPECT_EQ(u.accepted, kRounds) << u.name;
    EXPECT_EQ(u.trouble, "") << u.name;
  }
  ScheddClient q(schedd_port);
  ASSERT_TRUE(q.ok());
  std::vector<Job*> jobs;
  EXPECT_TRUE(q.queryAll("root", 0, jobs));
  EXPECT_EQ(jobs.size(), static_cast<size_t>(2 * kRounds));
  for (Job* x : jobs) release_element(x);
}

}  // namespace

#ifdef CVR_CVSUBMIT_BIN
namespace {
// cvsubmit run as a plain user against the running daemon.
TEST_F(ScheddSubmit, TheSubmitCommandRunAsAUserPrintsTheJobId) {
  if (geteuid() != 0) GTEST_SKIP() << "running the command as another user needs root";
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  write_file(dir.file("user.cmd"), "#!/bin/sh\n#CORVA step\necho hello\n");
  ASSERT_EQ(chmod(dir.file("user.cmd").c_str(), 0755), 0);
  std::string printed;
  ASSERT_EQ(run_as_user(uid, gid, dir.path(), CVR_CVSUBMIT_BIN, {"user.cmd"}, {{"CORVA_CONFIG", dir.file("Corva.cfg")}},
                        printed),
            0)
      << printed;
  size_t dot = printed.rfind('.');
  ASSERT_NE(dot, std::string::npos) << printed;
  int number = atoi(printed.c_str() + dot + 1);
  ASSERT_GT(number, 0) << printed;
  EXPECT_EQ(spooled(number, "jcf"), read_file(dir.file("user.cmd")));
  EXPECT_FALSE(spooled(number, "ickpt.0").empty());
  EXPECT_TRUE(spool_files(spool, "*.tmp").empty());
  EXPECT_TRUE(cm_heard_of_a_new_job());
  ScheddClient q(schedd_port);
  ASSERT_TRUE(q.ok());
  std::vector<Job*> jobs;
  ASSERT_TRUE(q.queryAll("root", 0, jobs));
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_NE(jobs[0]->credential(), nullptr);
  EXPECT_EQ(std::string(jobs[0]->credential()->userName().c_str()), "nobody");
  for (Job* x : jobs) release_element(x);
}

// cvsubmit run by root: the daemon refuses the job and the command says why.
TEST_F(ScheddSubmit, TheSubmitCommandRunAsRootSaysTheJobCanNeverRun) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool needs root";
  std::string printed;
  // The command's reasons go to its standard error.
  std::string command = std::string("exec ") + CVR_CVSUBMIT_BIN + " job.cmd 2>&1";
  EXPECT_EQ(run_as_user(0, 0, dir.path(), "/bin/sh", {"-c", command},
                        {{"CORVA_CONFIG", dir.file("Corva.cfg")}}, printed),
            1)
      << printed;
  EXPECT_NE(printed.find("cvsubmit: the scheduling daemon on "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" refused job "), std::string::npos) << printed;
  EXPECT_NE(printed.find(": its owner is root, and no job runs as root: submit it as another user\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(log_has("is refused: its owner root is root."));
  EXPECT_TRUE(spool_files(spool, "job*").empty());
  expect_serving();
}

// cvsubmit on a daemon an administrator flushed: no job, and the command
// says why.
TEST_F(ScheddSubmit, TheSubmitCommandSaysAFlushedDaemonTakesNoJobs) {
  if (geteuid() != 0) GTEST_SKIP() << "running the command as another user needs root";
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  {
    ScheddClient admin(schedd_port);
    ASSERT_TRUE(admin.ok());
    ASSERT_TRUE(admin.command(FlushCmd) && admin.stream().endofrecord(1));
  }
  ASSERT_TRUE(log_has("FLUSH_COMMAND: Schedd is flushing."));
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.file("job.cmd").c_str(), 0755), 0);
  std::string printed;
  std::string command = std::string("exec ") + CVR_CVSUBMIT_BIN + " job.cmd 2>&1";
  EXPECT_EQ(run_as_user(pw->pw_uid, pw->pw_gid, dir.path(), "/bin/sh", {"-c", command},
                        {{"CORVA_CONFIG", dir.file("Corva.cfg")}}, printed),
            1)
      << printed;
  EXPECT_EQ(printed, "cvsubmit: the scheduling daemon on 127.0.0.1 port " + std::to_string(schedd_port) +
                         " is drained or flushed and takes no new jobs\n");
  EXPECT_TRUE(log_has("GET_JOBID: Schedd is flushed. No jobid returned."));
  EXPECT_TRUE(spool_files(spool, "job*").empty());
}
}  // namespace
#endif

namespace {
TEST_F(ScheddSubmit, JobsAreReadBackAfterARestartAndStrayFilesGo) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the submitter's identity need root";
  std::string host;
  int number = -1;
  ASSERT_NO_FATAL_FAILURE(submit_one(host, number));
  // A number handed out before the restart, for a submission in flight.
  int in_flight = -1;
  {
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.jobId(host, in_flight));
  }
  ASSERT_EQ(stop_with(SIGTERM), 0);
  // A job file that no job owns.
  write_file(spool + "/job099999.jcf", "stray\n");
  start();
  // The listeners open after the spool is read back.
  std::unique_ptr<ScheddClient> client;
  for (int i = 0; i < 500 && !(client && client->ok()); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client = std::make_unique<ScheddClient>(schedd_port);
  }
  ScheddClient& q = *client;
  ASSERT_TRUE(q.ok());
  std::vector<Job*> jobs;
  ASSERT_TRUE(q.queryAll("root", 0, jobs));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(std::string(jobs[0]->id().c_str()), string::format("%s.%d", host.c_str(), number).c_str());
  for (Job* x : jobs) release_element(x);
  EXPECT_TRUE(spool_files(spool, "job099999.*").empty());
  EXPECT_EQ(spooled(number, "jcf"), read_file(dir.file("job.cmd")));
  // Numbers go on after the ones handed out before the restart.
  ScheddClient c(schedd_port);
  std::string host2;
  int next = -1;
  ASSERT_TRUE(c.jobId(host2, next));
  EXPECT_GT(next, number);
  // The restarted daemon did not hand out the number of the submission in
  // flight, which is refused with the reason.
  std::string told;
  EXPECT_EQ(c.submit(user_job(host, in_flight), {dir.file("prog")}, dir.file("job.cmd"), &told), 2);
  EXPECT_NE(told.find("was not handed out to you by this scheduling daemon"), std::string::npos) << told;
}

TEST_F(ScheddSubmit, AJobWhoseFilesCannotBeSyncedIsRefusedAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the submitter's identity need root";
  std::string host;
  int refused = -1;
  write_file(sync_flag(), "");
  {
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.jobId(host, refused));
    EXPECT_EQ(c.submit(user_job(host, refused), {dir.file("prog")}, dir.file("job.cmd")), 0);
  }
  EXPECT_TRUE(log_has(string::format("JOB_ARRIVED: Cannot sync %s/job%06d.ickpt.0. errno = %d", spool.c_str(),
                                     refused, EIO)
                          .c_str()));
  char pattern[64];
  snprintf(pattern, sizeof pattern, "job%06d.*", refused);
  EXPECT_TRUE(spool_files(spool, pattern).empty());
  unlink(sync_flag().c_str());

  // Once the disk keeps its data again, jobs are taken; only that one is
  // read back after a restart, with its files.
  int taken = -1;
  ASSERT_NO_FATAL_FAILURE(submit_one(host, taken));
  ASSERT_EQ(stop_with(SIGTERM), 0);
  start();
  std::unique_ptr<ScheddClient> client;
  for (int i = 0; i < 500 && !(client && client->ok()); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client = std::make_unique<ScheddClient>(schedd_port);
  }
  ASSERT_TRUE(client->ok());
  std::vector<Job*> jobs;
  ASSERT_TRUE(client->queryAll("root", 0, jobs));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(std::string(jobs[0]->id().c_str()), string::format("%s.%d", host.c_str(), taken).c_str());
  for (Job* x : jobs) release_element(x);
  EXPECT_EQ(spooled(taken, "jcf"), read_file(dir.file("job.cmd")));
  EXPECT_TRUE(spool_files(spool, pattern).empty());
}
}  // namespace
