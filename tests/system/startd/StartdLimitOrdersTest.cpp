// The orders about one step that reach the execution daemon from the
// central manager (the step-limit order, 90) and from the scheduling
// daemons (the wall-clock extension, 35; the spool move, 156): what each
// answers for a step that runs, has ended or is not here, and that one cut
// short, one from a peer that may not send it, a step id that would
// leave the terminated directory and a spool move naming another
// scheduling daemon than its sender change nothing.
#include <sys/stat.h>

#include <functional>
#include <string>

#include "job/Credential.h"
#include "spool/StatusFile.h"
#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

// No answer came: the daemon ended the connection.
constexpr int kNoAnswer = -99;
// The machine that plays the central manager and a scheduling daemon: this
// one, as the configuration says; any other name is neither.
const std::string kElsewhere = "elsewhere.test";
// A second scheduling daemon of the configuration, which takes the spool
// over: the loopback address, where the test's scheduling daemon listens.
const std::string kNewSchedd = "127.0.0.1";

class StartdLimitOrders : public StartdProgram {
 protected:
  // This machine is the central manager (nothing listens on its port) and
  // runs a scheduling daemon, as does kNewSchedd.
  void configure_orders(bool real_starter) {
    std::string extra = "CENTRAL_MANAGER_LIST = " + std::string(local_host_name().c_str()) +
                        "\nCENTRAL_MANAGER_STREAM_PORT = " + std::to_string(free_port()) + "\n";
    std::string machine = "[machine " + std::string(local_host_name().c_str()) + "]\nschedd_runs_here = 1\n" +
                          "[machine " + kNewSchedd + "]\nschedd_runs_here = 1\n";
    if (real_starter) {
      write_file(dir.file("hold_prolog.sh"),
                 "#!/bin/sh\ntrap '' TERM\nwhile kill -0 $PPID 2>/dev/null; do sleep 1; done\n");
      chmod(dir.file("hold_prolog.sh").c_str(), 0755);
      write_file(dir.file("Corva.cfg"), "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n");
      configure(extra + "STARTER = " + CVR_STARTER_BIN + "\nSTARTER_LOG = " + dir.file("starter.log") +
                    "\nSTARTER_DEBUG = D_FULLDEBUG D_TRANSACTION\nCOMM = " + dir.path() +
                    "\nJOB_PROLOG = " + dir.file("hold_prolog.sh") + "\n" + machine,
                false);
    } else {
      configure(extra + machine);
    }
  }
  // Sends command as a cluster daemon of the machine host (fields writes
  // the request; the record ends after it), on a connection of its own:
  // the int answered, kNoAnswer, or a value below -99 when the request
  // could not be sent; 0 once sent for a command that is never answered.
  int request(const std::string& host, int command, const std::function<bool(CvStream&)>& fields,
              bool answered = true) {
    std::unique_ptr<CvStream> s = open_connection(15000);
    if (!s) return -102;
    s->encode();
    if (!writePreamble(*s, CV_PROTOCOL_VERSION, host.c_str())) return -103;
    s->decode();
    int version = 0;
    if (!s->route(version) || !s->skiprecord()) return -104;
    s->encode();
    s->routeFlag(make_route_flag(CV_XactSchedd, CV_XactStartd, command));
    int number = command;
    if (!s->route(number) || !fields(*s) || !s->endofrecord(1)) return -105;
    if (!answered) return 0;
    s->decode();
    int answer = 0;
    return s->route(answer) ? answer : kNoAnswer;
  }
  int step_limit(const std::string& host, const std::string& sid, int type, bool whole = true) {
    return request(host, StepLimitCmd, [&](CvStream& s) {
      string id(sid.c_str());
      return s.route(id) && (!whole || s.route(type));
    });
  }
  // A spool move; fields cut it short after the step id (1) or the host
  // (2); 3 is the whole request.
  int move(const std::string& host, const std::string& sid, const std::string& to, int dispatch, int fields = 3) {
    return request(host, MoveSpoolJobsCmd, [&](CvStream& s) {
      string id(sid.c_str()), h(to.c_str());
      return s.route(id) && (fields < 2 || s.route(h)) && (fields < 3 || s.route(dispatch));
    });
  }
  int extend(const std::string& sid, int64_t seconds, bool whole = true) {
    return request(local(), JobModifyCmd, [&](CvStream& s) {
      string id(sid.c_str());
      int hard = 1, soft = 1;
      return s.route(id) && s.route(seconds) && s.route(hard) && (!whole || s.route(soft));
    }, false);
  }
  static std::string local() { return local_host_name().c_str(); }
  std::string ended_file(const std::string& sid) { return dir.file("execute") + "/terminated/job_status." + sid; }
  // A step of the stand-in starter, which ends at once: the step is
  // refused and its status file stays among the ended steps.
  std::string ended_step(int number, int dispatch) {
    std::string sid = local() + "." + std::to_string(number) + ".0";
    Job* j = make_job(sid, dispatch, "batch");
    EXPECT_EQ(send_direct(j), 1);
    j->rel_ref("startd test");
    EXPECT_TRUE(reported(sid, Status::STATE_REJECTED)) << read_file(log());
    EXPECT_TRUE(eventually([&] { return access(ended_file(sid).c_str(), F_OK) == 0; }, 30000));
    return sid;
  }
  // A step of the real starter held in its prolog (configure_orders with
  // the real starter names a prolog that ignores the terminating signal and
  // ends with its starter): in the starter table with a starter that stays
  // for the test, whatever it is ordered. Its owner is not root: a step of
  // root's is rejected at once.
  std::string held_step(int number) {
    std::string sid = local() + "." + std::to_string(number) + ".0";
    Job* j = make_job(sid, 1000 + number, "batch");
    auto* cred = new Credential;
    cred->userName(string("cvrheld"));
    cred->uid(4242);
    cred->gid(4242);
    j->credential(cred);
    EXPECT_EQ(send_direct(j), 1);
    j->rel_ref("startd test");
    EXPECT_TRUE(starter_has("Prolog program, " + dir.file("hold_prolog.sh") + ", started"))
        << starter_logs() << read_file(log());
    return sid;
  }
  bool starter_has(const std::string& text) {
    return eventually([&] { return starter_logs().find(text) != std::string::npos; }, 30000);
  }
  // The scheduling-daemon host that the ended step's status file records.
  std::string recorded_schedd(const std::string& sid) {
    StatusFile f(StatusFile::by_path, string(ended_file(sid).c_str()));
    string host;
    return f.restore(StatusFile::SCHEDD_HOST, host) == StatusFile::STATUS_FILE_OK ? host.c_str() : "(none)";
  }
  static int count_of(const std::vector<Report>& reports, const std::string& sid) {
    int n = 0;
    for (const Report& r : reports) n += r.step_id == sid;
    return n;
  }
  int reports_of(const std::string& sid) { return count_of(schedd.reports(), sid); }
};

TEST_F(StartdLimitOrders, OrdersForStepsThatDoNotRunHereAndOrdersThatMayNotBeTaken) {
  configure_orders(false);
  start();
  ASSERT_TRUE(running()) << read_file(log());
  const std::string ended = ended_step(1, 1000);
  const std::string missing = local() + ".9.0";
  const int ended_reports = reports_of(ended);
  struct Case {
    const char* name;
    std::function<int()> send;
    int answer;
    const char* logged;
  } cases[] = {
      {"limit, step not here", [&] { return step_limit(local(), missing, 2); }, 0,
       "StepLimit: Unable to locate job data for step "},
      {"limit, cut short", [&] { return step_limit(local(), missing, 2, false); }, kNoAnswer,
       "StepLimit: Cannot read limit_type."},
      {"limit, not from the central manager", [&] { return step_limit(kElsewhere, missing, 2); }, kNoAnswer,
       "StepLimit refused from"},
      {"move, step not here", [&] { return move(local(), missing, local(), 1000); }, 2,
       ": Unable to locate job data for step "},
      {"move, ended step of another dispatch", [&] { return move(local(), ended, local(), 999); }, 2,
       ": Unable to locate job data for step "},
      {"move, naming another scheduling daemon than the sender",
       [&] { return move(local(), ended, kNewSchedd, 1000); }, 2,
       "refused: the new scheduling daemon 127.0.0.1 is not the sender "},
      {"move, cut short after the id", [&] { return move(local(), ended, "127.0.0.1", 1000, 1); }, kNoAnswer,
       "Cannot receive schedd_host from Schedd."},
      {"move, cut short before the dispatch time", [&] { return move(local(), ended, "127.0.0.1", 1000, 2); },
       kNoAnswer, "Cannot receive dispatch time from Schedd."},
      {"move, not from a scheduling daemon", [&] { return move(kElsewhere, ended, "127.0.0.1", 1000); },
       kNoAnswer, "MoveSpoolJobs refused from"},
      {"move, a step id that leaves the directory", [&] { return move(local(), "../x", "127.0.0.1", 1000); }, 2,
       "refused: the step id \"../x\""},
      {"extension, step not here", [&] { return extend(missing, 20); }, 0,
       "EXTEND_WALLCLOCK_LIMIT: Unable to locate job data for step "},
      {"extension, cut short", [&] { return extend(ended, 20, false); }, 0,
       "EXTEND_WALLCLOCK_LIMIT: Cannot read inc_soft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(), c.answer);
    EXPECT_TRUE(log_has(c.logged)) << read_file(log());
  }
  // None of them touched the ended step: its file names the first
  // scheduling daemon and nothing was reported again.
  EXPECT_EQ(recorded_schedd(ended), local());
  EXPECT_EQ(reports_of(ended), ended_reports);

  // The move of the ended step with its own dispatch time, from the new
  // host: its file names the new host, which gets the final status again.
  EXPECT_EQ(move(kNewSchedd, ended, kNewSchedd, 1000), 3);
  EXPECT_TRUE(log_has(": step " + ended + " is in terminated state.")) << read_file(log());
  EXPECT_TRUE(schedd.waitFor([&](const std::vector<Report>& got) { return count_of(got, ended) > ended_reports; },
                             30000))
      << read_file(log());
  EXPECT_EQ(recorded_schedd(ended), kNewSchedd);
}

TEST_F(StartdLimitOrders, ARunningStepIsMovedAndGetsItsLimitOrderAsItsStarterIsTold) {
  configure_orders(true);
  start();
  ASSERT_TRUE(running()) << read_file(log());
  const std::string sid = held_step(2);
  // Cut short first: nothing reaches the starter, the step stays.
  EXPECT_EQ(step_limit(local(), sid, 2, false), kNoAnswer);
  EXPECT_EQ(move(kNewSchedd, sid, kNewSchedd, 0, 2), kNoAnswer);

  EXPECT_EQ(move(kNewSchedd, sid, kNewSchedd, 1002), 1) << read_file(log());
  EXPECT_TRUE(starter_has("receiving request for move spool schedd host " + kNewSchedd + " update."))
      << starter_logs();
  EXPECT_EQ(move(local(), sid, local(), 0), 1) << "no dispatch time: the step of the table is moved";
  EXPECT_EQ(step_limit(local(), sid, 2), 1);
  EXPECT_TRUE(starter_has("Received JOB LIMIT command.")) << starter_logs();
  EXPECT_TRUE(log_has("startd: Children of starter ")) << read_file(log());
  EXPECT_TRUE(log_has(" exceeded the Hard Wall Clock limit of ")) << read_file(log());
  // The step has its limit order: the move of another dispatch ends it
  // here.
  EXPECT_EQ(move(local(), sid, local(), 4242), 2);
  EXPECT_TRUE(log_has("Step " + sid + " (dispatched at ")) << read_file(log());
}

}  // namespace
