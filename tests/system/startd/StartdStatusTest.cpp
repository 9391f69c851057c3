// The execution daemon takes its starters' status reports on its unix
// socket and passes them on to the scheduling daemon; at the step's end its
// files go to the terminated directory and its run directory goes. A report
// from anyone else is refused, and a starter that ends without its final
// report is recovered and the step ends vacated.
#include <sys/stat.h>

#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

class StartdStatus : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    // The starter stand-in makes the step's run directory and waits for
    // the test to let it end; a recovery starter ends at once.
    const std::string execute_dir = dir.file("execute");
    std::string script = "#!/bin/sh\n";
    script += "echo \"$0 $*\" >> " + dir.file("starter.argv") + "\n";
    script += "sid=\n";
    script += "while [ $# -gt 0 ]; do\n";
    script += "  case \"$1\" in -r) exit 0;; -s) sid=$2; shift;; esac\n";
    script += "  shift\n";
    script += "done\n";
    script += "mkdir -p " + execute_dir + "/$sid && echo output > " + execute_dir + "/$sid/out\n";
    script += "i=0\n";
    script +=
        "while [ ! -f " + dir.file("release") + " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
    script += "exit 0\n";
    write_file(dir.file("starter.sh"), script);
    chmod(dir.file("starter.sh").c_str(), 0755);
  }
  void TearDown() override {
    show_logs_on_failure();
    write_file(dir.file("release"), "");
    StartdProgram::TearDown();
  }
  std::string execute(const std::string& name) { return dir.file("execute") + "/" + name; }
  static bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // A step that runs here, its starter waiting in the stand-in.
  std::string started_step(int job_number) {
    std::string sid = std::string(local_host_name().c_str()) + "." + std::to_string(job_number) + ".0";
    Job* j = make_job(sid, 2000 + job_number, "batch");
    Job::cursor_t c = nullptr;
    j->getFirstJobStep(c)->acctFlags(Step::ACCTING_ON);
    EXPECT_EQ(send_direct(j), 1);
    j->rel_ref("startd test");
    EXPECT_TRUE(eventually([&] { return exists(execute(sid) + "/out"); }, 30000)) << read_file(log());
    return sid;
  }
  // Sends JobStatusCmd 63 with the state for step_id on the daemon's unix
  // socket as uid (on a thread of that identity): the answer, or a value
  // below -99.
  int report(const std::string& step_id, Status::state_code state, uid_t uid) {
    return as_uid(uid, [&] {
      std::unique_ptr<CvStream> s = open_connection(10000, dir.file("startd_unix_stream"));
      if (!s) return -102;
      if (int failed = begin_command(*s, CV_XactStarter, JobStatusCmd)) return failed;
      string sid(step_id.c_str());
      Status st;
      st.state(state);
      st.stepUsage()._ru.ru_utime_sec = 3;
      if (!s->route(sid) || !st.routeFastPath(*s) || !s->endofrecord(1)) return -105;
      s->decode();
      int answer = 0;
      return s->route(answer) ? answer : -106;
    });
  }
};

TEST_F(StartdStatus, StarterReportsAreTakenAndTheFinalOneEndsTheStep) {
  configure("COMM = " + dir.path() + "\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = started_step(1);

  EXPECT_EQ(report(sid, Status::STATE_RUNNING, 0), 1) << read_file(log());
  EXPECT_TRUE(reported(sid, Status::STATE_RUNNING)) << read_file(log());

  // Not from a starter or daemon of the cluster (a user who can reach the
  // socket), or not for a step here.
  chmod(dir.path().c_str(), 0755);
  chmod(dir.file("startd_unix_stream").c_str(), 0777);
  EXPECT_EQ(report(sid, Status::STATE_COMPLETED, 65534), -1);
  EXPECT_TRUE(log_has("JobStatusCmd refused: uid 65534"));
  EXPECT_EQ(report(sid + "9", Status::STATE_COMPLETED, 0), -1);
  EXPECT_TRUE(log_has("Cannot locate step with id=" + sid + "9 for status update."));
  // Both were answered: a report the daemon took would have been passed on
  // before the real one below, which is then the only one.
  EXPECT_FALSE(reported(sid, Status::STATE_COMPLETED, 0));
  EXPECT_TRUE(exists(execute("job_status." + sid)));

  EXPECT_EQ(report(sid, Status::STATE_COMPLETED, 0), 1);
  EXPECT_TRUE(reported(sid, Status::STATE_COMPLETED)) << read_file(log());
  auto completed = [&] {
    int n = 0;
    for (const Report& r : schedd.reports()) n += r.step_id == sid && r.state == Status::STATE_COMPLETED;
    return n;
  };
  EXPECT_EQ(completed(), 1);
  EXPECT_TRUE(eventually([&] { return !exists(execute(sid)); }, 30000)) << "the run directory goes\n"
                                                                        << read_file(log());
  // The step's files are moved one by one: each is waited for.
  for (const char* f : {"job_status.", "job_usage."}) {
    EXPECT_TRUE(eventually([&] { return exists(execute(std::string("terminated/") + f + sid)); }, 30000))
        << f;
    EXPECT_TRUE(eventually([&] { return !exists(execute(f + sid)); }, 30000)) << f;
  }

  // The starter's own end after its final report changes nothing. The
  // daemon logs nothing once it has handled the end, so a recovery (which
  // the same call would start right after the first line) is given a
  // moment to show.
  write_file(dir.file("release"), "");
  EXPECT_TRUE(log_has("exited with status 0")) << read_file(log());
  EXPECT_FALSE(log_has("Run recovery", 1000));
  EXPECT_EQ(count_lines(argv_log(), "\n"), 1) << argv_log();
  EXPECT_EQ(report(sid, Status::STATE_RUNNING, 0), -1) << "the step has left the starter table";
}

TEST_F(StartdStatus, AStarterThatEndsWithoutItsFinalReportIsRecoveredAndTheStepEndsVacated) {
  configure("COMM = " + dir.path() + "\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = started_step(2);
  EXPECT_EQ(report(sid, Status::STATE_RUNNING, 0), 1);
  ASSERT_TRUE(reported(sid, Status::STATE_RUNNING)) << read_file(log());

  write_file(dir.file("release"), "");
  EXPECT_TRUE(log_has("StartdStep::reaper: Step is not terminated. Run recovery")) << read_file(log());
  ASSERT_TRUE(reported(sid, Status::STATE_VACATED)) << read_file(log());
  for (const Report& r : schedd.reports()) {
    if (r.step_id != sid || r.state != Status::STATE_VACATED) continue;
    EXPECT_NE(r.messages.find("Starter terminated abnormally without reporting status."), std::string::npos)
        << r.messages;
  }
  EXPECT_EQ(count_lines(argv_log(), "Corva_starter -r -p 231 -s " + sid + " "), 1) << argv_log();
  EXPECT_TRUE(eventually([&] { return !exists(execute(sid)); }, 30000)) << read_file(log());
  EXPECT_TRUE(exists(execute("terminated/job_status." + sid)));
}

}  // namespace
