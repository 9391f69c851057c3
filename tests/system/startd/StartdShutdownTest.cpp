// The execution daemon's orderly shutdown and the central manager's
// verification order, with starter stand-ins that run until they are
// signalled: SIGTERM ends the starters, the daemon waits for them and ends
// with exit code 0; VerifyStartdCmd 50 resends the status of a step waiting
// in READY, and only when the current central manager sends it.
#include <signal.h>
#include <sys/stat.h>

#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

class StartdShutdown : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    if (HasFatalFailure()) return;
    // The stand-in tells its pid, then waits to be signalled; SIGTERM ends
    // it a second later, so that the daemon's wait for its active starters
    // finds them all still there however quick the signal was.
    write_starter("echo $$ >> " + dir.file("starter.pids") + "\n" +
                  "trap 'kill $c; sleep 1; exit 0' TERM\n"
                  "sleep 600 & c=$!\n"
                  "echo $c >> " + dir.file("sleeper.pids") + "\n"
                  "wait\n");
  }
  void TearDown() override {
    show_logs_on_failure();
    StartdProgram::TearDown();
    for (int p : starter_pids()) kill(p, SIGKILL);
    // Only a sleeper still running: its pid may have been given to
    // another process since it ended.
    for (int p : pids_in("sleeper.pids"))
      if (read_file("/proc/" + std::to_string(p) + "/cmdline").rfind("sleep", 0) == 0) kill(p, SIGKILL);
  }
  std::vector<int> starter_pids() { return pids_in("starter.pids"); }
  // A step admitted here whose starter stand-in runs.
  std::string started_step(int job_number) {
    std::string sid = std::string(local_host_name().c_str()) + "." + std::to_string(job_number) + ".0";
    // Counted before the step is sent: its starter may write its pid
    // before the send returns.
    size_t before = starter_pids().size();
    Job* j = make_job(sid, 3000 + job_number, "batch");
    EXPECT_EQ(send_direct(j), 1);
    j->rel_ref("startd test");
    EXPECT_TRUE(eventually([&] { return starter_pids().size() > before; }, 30000)) << read_file(log());
    return sid;
  }
  // Sends JobStatusCmd 63 with state for the step on the daemon's unix
  // socket, as its starter would: the answer, or a value below -99.
  int report(const std::string& step_id, Status::state_code state) {
    std::unique_ptr<CvStream> s = open_connection(10000, dir.file("startd_unix_stream"));
    if (!s) return -102;
    if (int failed = begin_command(*s, CV_XactStarter, JobStatusCmd)) return failed;
    string sid(step_id.c_str());
    Status st;
    st.state(state);
    if (!s->route(sid) || !st.routeFastPath(*s) || !s->endofrecord(1)) return -105;
    s->decode();
    int answer = 0;
    return s->route(answer) ? answer : -106;
  }
  static int ready_reports(const std::vector<Report>& reports, const std::string& sid) {
    int n = 0;
    for (const Report& r : reports) n += r.step_id == sid && r.state == Status::STATE_READY;
    return n;
  }
};

TEST_F(StartdShutdown, SigtermWaitsForTheActiveStartersAndEndsTheDaemonWithZero) {
  struct Case {
    const char* name;
    int steps;
  } cases[] = {{"no step", 0}, {"two running starters", 2}};
  int job = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir.file("starter.pids").c_str());
    configure("COMM = " + dir.path() + "\n");
    ASSERT_TRUE(start_afresh()) << read_file(log());
    for (int i = 0; i < c.steps; ++i) started_step(++job);
    std::vector<int> starters = starter_pids();
    ASSERT_EQ(static_cast<int>(starters.size()), c.steps);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The wait itself gives up after 60 seconds; the starters end long
    // before, so the daemon is gone well within that.
    EXPECT_EQ(exit_code(90000), 0) << read_file(log());
    std::string text = read_file(log());
    if (c.steps > 0)
      EXPECT_NE(text.find("Attempt to shut down with " + std::to_string(c.steps) +
                          " active starters. Will wait up to 60 seconds."),
                std::string::npos);
    else
      EXPECT_EQ(text.find("Attempt to shut down"), std::string::npos);
    EXPECT_NE(text.find("Queued work completed. Exiting now."), std::string::npos)
        << "the wait ended when the last starter had ended, not at its limit";
    EXPECT_EQ(text.find("Shutting down with"), std::string::npos);
    EXPECT_NE(text.find("Shutdown completed. Exiting now."), std::string::npos);
    for (int p : starters) EXPECT_TRUE(eventually([&] { return !alive(p); }, 30000)) << "starter " << p;
  }
}

TEST_F(StartdShutdown, VerificationResendsAReadyStatusOnlyForTheCurrentCentralManager) {
  // The configured central manager is another machine until the master
  // says it moved here.
  configure("COMM = " + dir.path() + "\nCENTRAL_MANAGER_LIST = 127.0.0.2\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = started_step(1);
  ASSERT_EQ(report(sid, Status::STATE_READY), 1) << read_file(log());
  ASSERT_TRUE(reported(sid, Status::STATE_READY)) << read_file(log());

  struct Refused {
    const char* name;
    uid_t uid;
    const char* logged;
  } refused[] = {
      {"a user of the node", 65534, "VERIFY_ACTIVE: refused: uid 65534"},
      {"a daemon not on the central manager's machine", 0, "VERIFY_ACTIVE: refused: uid 0"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(send_order(VerifyStartdCmd, r.uid, nullptr, CV_XactCM), 0);
    EXPECT_TRUE(log_has(r.logged)) << read_file(log());
  }
  EXPECT_FALSE(log_has("VERIFY_ACTIVE: Verifying all active job steps", 0));
  EXPECT_EQ(ready_reports(schedd.reports(), sid), 1) << "nothing was sent again";

  ASSERT_EQ(master_notice(CMnotifyCmd, local_host_name().c_str()), 0);
  ASSERT_TRUE(log_has("CM_NOTIFY: Received new central manager")) << read_file(log());
  EXPECT_EQ(send_order(VerifyStartdCmd, 0, nullptr, CV_XactCM), 0);
  EXPECT_TRUE(log_has("VERIFY_ACTIVE: Verifying all active job steps in READY state."));
  EXPECT_TRUE(schedd.waitFor([&](const std::vector<Report>& got) { return ready_reports(got, sid) >= 2; }, 30000))
      << read_file(log());
}

}  // namespace
