// The execution daemon with the real starter program: the starter fetches
// its step from the daemon, a restarted daemon rebuilds the step from its
// status file and pings the starter, recovers a starter that is gone, ends
// a step it can neither rebuild nor reach, and hands connections on only
// for the step's owner.
#include <dirent.h>

#include <cstring>

#include "job/Credential.h"
#include "spool/StatusFile.h"
#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

class StartdWithStarter : public StartdProgram {
 protected:
  // The daemon with its starters; then the starters of a daemon the test
  // killed before, which are no longer below the daemon.
  void TearDown() override {
    StartdProgram::TearDown();
    for (pid_t p : starter_pids()) kill_tree(p);
  }
  bool starter_log_has(const std::string& text) {
    return eventually([&] { return starter_logs().find(text) != std::string::npos; }, 30000);
  }
  // The starters that are running, by their command sockets in the
  // communication directory. A killed starter leaves its socket behind, and
  // its pid may be another test's starter by now: only a starter of this
  // test's communication directory counts.
  std::vector<pid_t> starter_pids() {
    std::vector<pid_t> pids;
    if (DIR* d = opendir(dir.path().c_str())) {
      while (dirent* e = readdir(d)) {
        int p = 0;
        char tail[32] = {0};
        if (sscanf(e->d_name, ".%d%31s", &p, tail) != 2 || strcmp(tail, "_startd_sun") != 0 || p <= 0)
          continue;
        std::string cmdline = read_file("/proc/" + std::to_string(p) + "/cmdline");
        if (cmdline.find("Corva_starter") != std::string::npos &&
            cmdline.find(dir.path()) != std::string::npos)
          pids.push_back(p);
      }
      closedir(d);
    }
    return pids;
  }
  // Kills the daemon alone: its starters stay, as after a crash.
  void stop_startd() {
    kill(pid, SIGKILL);
    wait_child(pid, nullptr, 10000);
    pid = -1;
  }
  // The real starter, with a prolog that holds every step in its prolog
  // for as long as its starter lives (it ignores the terminating signal:
  // only the starter's end, or the exit timer's kill, ends it).
  void configure_holding_starter() {
    write_file(dir.file("hold_prolog.sh"),
               "#!/bin/sh\ntrap '' TERM\nwhile kill -0 $PPID 2>/dev/null; do sleep 1; done\n");
    chmod(dir.file("hold_prolog.sh").c_str(), 0755);
    configure_real_starter("D_FULLDEBUG", "JOB_PROLOG = " + dir.file("hold_prolog.sh") + "\n");
  }
  // The step of a start order whose starter has fetched it and holds it,
  // pending, in its prolog (configure_holding_starter). Its owner is
  // kOwnerUid, not root: a step of root's is rejected at once.
  static constexpr uid_t kOwnerUid = 4242;
  std::string running_step(int job_number) {
    std::string sid = std::string(local_host_name().c_str()) + "." + std::to_string(job_number) + ".0";
    Job* j = make_job(sid, 1000 + job_number, "batch");
    auto* cred = new Credential;
    cred->userName(string("cvrheld"));
    cred->uid(kOwnerUid);
    cred->gid(kOwnerUid);
    j->credential(cred);
    int answer = send_direct(j);
    j->rel_ref("startd test");
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(starter_log_has("Prolog program, " + dir.file("hold_prolog.sh") + ", started"))
        << starter_logs() << read_file(log());
    return sid;
  }
  // Sends a connection-passing request (76, 130, 167 or 241) for step_id as
  // uid (on a thread of that identity); the last int answered, or a value
  // below -99. With clean_end, whether the daemon then ended the
  // connection in order (an end of file, not a reset: a daemon that closes
  // with the client's record unread resets the connection, which can lose
  // the answer).
  int pass_request(int code, const std::string& step_id, uid_t uid, bool* clean_end = nullptr) {
    return as_uid(uid, [&] {
      std::unique_ptr<CvStream> s;
      if (int failed = send_step_request(s, CV_XactCommand, code, step_id)) return failed;
      // The last int answered before the daemon lets go of the connection.
      // 76 is answered 1 before the step is looked up; its client then
      // sends the task request (task id, command) and reads on.
      int answer = 0, got = 0, answers = 0;
      while (answers < 2 && s->route(got)) {
        answer = got;
        ++answers;
        s->skiprecord();
        if (code == PassOpenSocketCmd && answers == 1 && got == 1) {
          s->encode();
          int task_id = 0;
          string command("/bin/true");
          // A daemon that has let go already may have closed the
          // connection: the answer read is what counts.
          if (s->route(task_id) && s->route(command)) s->endofrecord(1);
          s->decode();
        }
      }
      if (clean_end) {
        char byte = 0;
        *clean_end = recv(s->get_fd(), &byte, 1, 0) == 0;
      }
      return answers ? answer : -106;
    });
  }
};

TEST_F(StartdWithStarter, TheStarterFetchesItsStepAndARestartedDaemonPingsIt) {
  configure_holding_starter();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = running_step(1);
  ASSERT_EQ(starter_pids().size(), 1u);
  // Active here with another dispatch time: refused.
  Job* other = make_job(sid, 5555, "batch");
  EXPECT_EQ(send_direct(other), -1);
  other->rel_ref("startd test");

  stop_startd();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  EXPECT_TRUE(log_has("Step " + sid + " rebuilt from")) << read_file(log());
  // The starter answered the ping: the step's status is passed on again.
  // The daemon has decided about the step by then: no recovery.
  EXPECT_TRUE(reported(sid, Status::STATE_PENDING)) << read_file(log());
  EXPECT_EQ(read_file(log()).find("recovery mode"), std::string::npos);
  ASSERT_EQ(starter_pids().size(), 1u);
  kill(starter_pids()[0], SIGTERM);
}

TEST_F(StartdWithStarter, AStepWhoseStarterIsGoneGetsARecoveryStarter) {
  configure_holding_starter();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = running_step(2);
  stop_startd();
  std::vector<pid_t> before = starter_pids();
  ASSERT_EQ(before.size(), 1u);
  kill(before[0], SIGKILL);
  EXPECT_TRUE(eventually([&] { return starter_pids().empty(); }, 30000));

  start();
  ASSERT_TRUE(running()) << read_file(log());
  EXPECT_TRUE(log_has("Step " + sid + ": Starting Corva_starter in recovery mode")) << read_file(log());
  EXPECT_TRUE(log_has("JOB_RECOVERY: Step " + sid + ": Starting in recover mode. Starter process id = "));
  // The recovery starter takes the step from the daemon and, the step never
  // having left its pending state, ends it as rejected.
  EXPECT_TRUE(starter_log_has("Starter is running in recovery mode.")) << starter_logs();
  EXPECT_TRUE(starter_log_has("The Corva_starter process terminated before the job step completed. The job step "
                              "is rejected."))
      << starter_logs();
  EXPECT_TRUE(reported(sid, Status::STATE_REJECTED)) << read_file(log()) << starter_logs();
  EXPECT_TRUE(eventually([&] { return starter_pids().empty(); }, 30000)) << "the recovery starter stays";
}

// The starter program cannot be run when the daemon comes back: the step
// whose starter is gone cannot get a recovery starter either, and is ended
// and reported rather than left to hang.
TEST_F(StartdWithStarter, AStepWithoutARecoveryStarterEndsVacated) {
  configure_holding_starter();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = running_step(5);
  stop_startd();
  std::vector<pid_t> before = starter_pids();
  ASSERT_EQ(before.size(), 1u);
  kill(before[0], SIGKILL);
  EXPECT_TRUE(eventually([&] { return starter_pids().empty(); }, 30000));
  configure("STARTER = " + dir.file("no-such-starter") + "\nSTARTER_LOG = " + dir.file("starter.log") +
                "\nCOMM = " + dir.path() + "\n[machine " + local_host_name().c_str() + "]\n",
            false);

  start();
  ASSERT_TRUE(running()) << read_file(log());
  EXPECT_TRUE(log_has("Can't spawn new Starter Process in recovery mode, Step " + sid + " errno "))
      << read_file(log());
  ASSERT_TRUE(reported(sid, Status::STATE_VACATED)) << read_file(log());
  bool told = false;
  for (const Report& r : schedd.reports())
    if (r.step_id == sid && r.state == Status::STATE_VACATED)
      told = told || r.messages.find("Startd could not read Job Status File or reach the Starter.") !=
                         std::string::npos;
  EXPECT_TRUE(told);
  EXPECT_TRUE(starter_pids().empty());
}

TEST_F(StartdWithStarter, AStepItsFileDoesNotRebuildIsFetchedFromItsStarter) {
  configure_holding_starter();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = running_step(4);
  stop_startd();
  // The file loses the records after the starter's pid: the step is not
  // rebuilt, but its starter is known.
  std::string path = dir.file("execute") + "/job_status." + sid;
  int starter = 0;
  std::vector<std::pair<StatusFile::status_data, int>> ints;
  std::vector<std::pair<StatusFile::status_data, string>> texts;
  int64_t limits[2] = {0, 0};
  {
    StatusFile old(StatusFile::by_path, string(path.c_str()));
    for (auto id : {StatusFile::STATE, StatusFile::USERID, StatusFile::STARTER_PID}) {
      int v = 0;
      ASSERT_EQ(old.restore(id, v), StatusFile::STATUS_FILE_OK) << id;
      ints.emplace_back(id, v);
    }
    starter = ints.back().second;
    for (auto id : {StatusFile::CLASS_NAME, StatusFile::SCHEDD_HOST, StatusFile::PARENT_NODE_NAME}) {
      string v;
      ASSERT_EQ(old.restore(id, v), StatusFile::STATUS_FILE_OK) << id;
      texts.emplace_back(id, v);
    }
    ASSERT_EQ(old.restore(StatusFile::STEP_SOFT_CPU_LIMIT, limits[0]), StatusFile::STATUS_FILE_OK);
    ASSERT_EQ(old.restore(StatusFile::STEP_HARD_CPU_LIMIT, limits[1]), StatusFile::STATUS_FILE_OK);
  }
  write_file(path, "");
  {
    StatusFile bare(StatusFile::by_path, string(path.c_str()));
    for (auto& [id, v] : ints) ASSERT_EQ(bare.save(id, v), StatusFile::STATUS_FILE_OK);
    for (auto& [id, v] : texts) ASSERT_EQ(bare.save(id, v), StatusFile::STATUS_FILE_OK);
    ASSERT_EQ(bare.save(StatusFile::STEP_SOFT_CPU_LIMIT, limits[0]), StatusFile::STATUS_FILE_OK);
    ASSERT_EQ(bare.save(StatusFile::STEP_HARD_CPU_LIMIT, limits[1]), StatusFile::STATUS_FILE_OK);
  }
  start();
  ASSERT_TRUE(running()) << read_file(log());
  EXPECT_TRUE(log_has("Step " + sid + " could not be rebuilt from")) << read_file(log());
  EXPECT_TRUE(log_has("Step " + sid + " fetched back from its starter, pid " + std::to_string(starter) + "."))
      << read_file(log());
  // The fetched step is the one in the table: the same order is ignored.
  Job* again = make_job(sid, 1004, "batch");
  EXPECT_EQ(send_direct(again), 2);
  again->rel_ref("startd test");
  // Fetched back before the order was answered: no recovery was started.
  EXPECT_EQ(read_file(log()).find("recovery mode"), std::string::npos);
}

TEST_F(StartdWithStarter, AStepThatCanBeNeitherRebuiltNorReachedEndsVacated) {
  configure_real_starter();
  std::string sid = std::string(local_host_name().c_str()) + ".7.0";
  write_file(dir.file("execute") + "/job_status." + sid, "not a status file");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  EXPECT_TRUE(log_has("Step " + sid + " could not be rebuilt from")) << read_file(log());
  ASSERT_TRUE(reported(sid, Status::STATE_VACATED)) << read_file(log());
  for (const Report& r : schedd.reports()) {
    if (r.step_id != sid) continue;
    EXPECT_NE(r.messages.find("Startd could not read Job Status File or reach the Starter."), std::string::npos)
        << r.messages;
  }
  EXPECT_TRUE(starter_pids().empty());
}

TEST_F(StartdWithStarter, ConnectionsArePassedOnlyForTheStepsOwner) {
  configure_holding_starter();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = running_step(3);
  // A step that is not here: the task request the client sends after the
  // first answer is read before the -8, so the connection ends in order.
  bool clean = false;
  EXPECT_EQ(pass_request(PassOpenSocketCmd, sid + "9", 0, &clean), -8);
  EXPECT_TRUE(clean);
  EXPECT_TRUE(log_has("PASS_OPEN_SOCKET: Job " + sid + "9 cannot find starter process."));
  // Someone who does not own the step, for each passing request.
  for (int code : {PassOpenSocketCmd, SpawnParallelTaskManagerCmd, SpawnMpichParallelTaskCmd, SpawnSSHDCmd}) {
    clean = false;
    EXPECT_EQ(pass_request(code, sid, 65534, &clean), -8) << code;
    EXPECT_TRUE(clean) << code;
  }
  EXPECT_TRUE(log_has("PASS_OPEN_SOCKET: Job " + sid + " refused a connection from uid 65534"));
  // Root may; the starter does not take connections before its step is
  // set up, which is logged, and the daemon goes on.
  EXPECT_EQ(pass_request(PassOpenSocketCmd, sid, 0), 1);
  EXPECT_TRUE(log_has("PASS_OPEN_SOCKET: Job " + sid + " Cannot contact starter.")) << read_file(log());
  EXPECT_EQ(pass_request(PassOpenSocketCmd, sid + "9", 0), -8);
}

}  // namespace
