// The operator and query commands of the execution daemon, sent as the
// node's master, the central manager and the programming interface send
// them, with starter stand-ins that log the signals they get: suspend,
// resume, flush and drain of the node, drain and resume of job classes,
// accounting events, X activity, verification, the job query and the
// workload statistics query. The master's orders are taken only from the
// master of this machine; while the daemon shuts down its filter refuses
// them and the job query is still answered.
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "api/common/CtlParms.h"
#include "api/common/QueryParms.h"
#include "sdo/Element.h"
#include "tests/system/startd/StartdFixture.h"
#include "util/Ref.h"

namespace {
using namespace startd_test;

constexpr uid_t kNobody = 65534;

class StartdOperator : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    if (HasFatalFailure()) return;
    // A step's stand-in tells its pid and logs the signals it gets (TSTP
    // and USR2, the vacate and flush orders, end it; TERM does not); a
    // pre-started one (no -s) waits until it is killed.
    std::string script = "case \" $* \" in *\" -s \"*) ;; *) exec sleep 600;; esac\n";
    script += "echo $$ >> " + dir.file("starter.pids") + "\n";
    for (const char* sig : {"USR1", "CONT", "TERM"})
      script += std::string("trap 'echo \"$$ ") + sig + "\" >> " + signals_file() + "' " + sig + "\n";
    for (const char* sig : {"TSTP", "USR2"})
      script += std::string("trap 'echo \"$$ ") + sig + "\" >> " + signals_file() + "; exit 0' " + sig + "\n";
    script += "i=0\nwhile [ $i -lt 3000 ]; do sleep 0.2; i=$((i+1)); done\n";
    write_starter(script);
  }
  void TearDown() override {
    show_logs_on_failure();
    StartdProgram::TearDown();
    for (int p : starter_pids()) kill(p, SIGKILL);
  }
  std::string signals_file() const { return dir.file("starter.signals"); }
  // Where the daemon's log ends now; since() is what it wrote after that.
  size_t log_mark() { return read_file(log()).size(); }
  bool logged_since(size_t mark, const std::string& text, int ms = 30000) {
    return eventually([&] { return since(mark).find(text) != std::string::npos; }, ms);
  }
  std::string since(size_t mark) {
    std::string all = read_file(log());
    return mark < all.size() ? all.substr(mark) : std::string();
  }
  // The configuration of these tests: two classes, the central manager on
  // this machine, the refusals of the command driver and the command
  // traces in the log; prestarted pre-started starters.
  void configure_node(int prestarted = 0) {
    configure("COMM = " + dir.path() + "\nCENTRAL_MANAGER_LIST = " + local_host_name().c_str() +
              "\nCENTRAL_MANAGER_STREAM_PORT = " + std::to_string(free_port()) +
              "\n[machine default]\nMAX_STARTERS = 8\nPRESTARTED_STARTERS = " + std::to_string(prestarted) +
              "\n[machine " + local_host_name().c_str() + "]\n[class short]\n");
    std::string cfg = read_file(dir.file("cluster.cfg"));
    const std::string debug = "STARTD_DEBUG = D_FULLDEBUG D_TRANSACTION";
    ASSERT_NE(cfg.find(debug), std::string::npos);
    cfg.replace(cfg.find(debug), debug.size(), debug + " D_NETWORK 0x20000000000");
    write_file(dir.file("cluster.cfg"), cfg);
  }
  std::vector<int> starter_pids() { return pids_in("starter.pids"); }
  // Whether the starter pid logs the signal (by its name) within the wait.
  bool starter_got(int pid, const char* sig) {
    return file_has(signals_file(), std::to_string(pid) + " " + sig, 30000);
  }
  std::string sid_of(int job_number) {
    return std::string(local_host_name().c_str()) + "." + std::to_string(job_number) + ".0";
  }
  // Sends a start order for a step of the class; the daemon's answer.
  int start_step(int job_number, const std::string& job_class) {
    Job* j = make_job(sid_of(job_number), 3000 + job_number, job_class);
    int answer = send_direct(j);
    j->rel_ref("startd test");
    return answer;
  }
  // A step of the class that is admitted: its starter's pid (0 when none
  // came).
  int started_step(int job_number, const std::string& job_class = "batch") {
    size_t before = starter_pids().size();
    EXPECT_EQ(start_step(job_number, job_class), 1);
    if (!eventually([&] { return starter_pids().size() > before; }, 30000)) return 0;
    return starter_pids().back();
  }
  // A step the daemon refuses to start: reported rejected, no starter.
  bool refused_step(int job_number, const std::string& job_class = "batch") {
    size_t before = starter_pids().size();
    if (start_step(job_number, job_class) != 1) return false;
    return reported(sid_of(job_number), Status::STATE_REJECTED) && starter_pids().size() == before;
  }
  // A control order carrying a CtlParms with the names as its command list.
  int send_names(int command, const std::vector<std::string>& names, uid_t uid = 0) {
    return send_order(command, uid, [&](CvStream& s) {
      Ref<CtlParms> p(new CtlParms(CMD_FROM_USER), "startd test");
      for (const std::string& n : names) p->Commandlist.insert(string(n.c_str()));
      Element* e = p.get();
      return s.route(e) != 0;
    });
  }
  // The job query (QueryJobsCmd 31) with the flag word and the list (step
  // ids, or process ids for QUERY_PROCID): the ids of the jobs answered, in
  // order, then the ending integer's value as the last entry ("end 9");
  // empty when the answer could not be read.
  std::vector<std::string> query_jobs(int flag, const std::vector<std::string>& list) {
    std::unique_ptr<CvStream> s = open_connection(10000);
    if (!s || begin_command(*s, CV_XactAPI, QueryJobsCmd)) return {};
    Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "startd test");
    q->Flag = flag;
    for (const std::string& id : list)
      (flag == QUERY_PROCID ? q->ProcList : q->StepList).insert(string(id.c_str()));
    Element* e = q.get();
    if (!s->route(e) || !s->endofrecord(1)) return {};
    s->decode();
    std::vector<std::string> got;
    for (int n = 0; n < 100; ++n) {
      Element* answer = nullptr;
      if (!Element::route_decode(*s, answer) || !answer) return {};
      if (Job* j = dynamic_cast<Job*>(answer)) {
        got.push_back(j->id().c_str());
        release_element(j);
        continue;
      }
      int v = 0;
      bool is_int = answer->to_int(v);
      release_element(answer);
      if (!is_int) return {};
      got.push_back("end " + std::to_string(v));
      s->skiprecord();
      s->encode();
      int eot = EOCMD;
      s->route(eot);
      s->endofrecord(1);
      return got;
    }
    return {};
  }
  // The workload statistics query (97) with the flag word: its answer, or
  // a value below -99 (-107: no empty record after it).
  int qlm_stat(int flag) {
    std::unique_ptr<CvStream> s = open_connection(10000);
    if (!s) return -102;
    if (int failed = begin_command(*s, CV_XactAPI, QueryQlmStatCmd)) return failed;
    Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "startd test");
    q->Flag = flag;
    Element* e = q.get();
    if (!s->route(e) || !s->endofrecord(1)) return -105;
    s->decode();
    int answer = 0, more = 0;
    if (!s->route(answer) || !s->skiprecord()) return -106;
    if (s->route(more) || !s->skiprecord()) return -107;
    return answer;
  }
};

TEST_F(StartdOperator, TheMastersOrdersSuspendResumeDrainAndFlushTheNode) {
  configure_node(1);
  start();
  ASSERT_TRUE(running()) << read_file(log());
  auto prestarted = [&] { return count_lines(argv_log(), " -p 231 -c "); };
  ASSERT_TRUE(eventually([&] { return prestarted() == 1; }, 30000)) << argv_log();
  int first = started_step(1);
  ASSERT_GT(first, 0);

  // Anyone but the master of this machine is refused, and nothing changes.
  struct Refused {
    int command;
    const char* logged;
  } refused[] = {{SuspendCmd, "SuspendStartd refused: uid 65534"},
                 {DrainCmd, "DrainStartd refused: uid 65534"},
                 {FlushCmd, "FlushStartd refused: uid 65534"}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.logged);
    EXPECT_EQ(send_order(r.command, kNobody), 0);
    EXPECT_TRUE(log_has(r.logged));
  }
  EXPECT_TRUE(log_has("is not the master of this machine."));
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  EXPECT_GT(started_step(2), 0) << "a refused drain left the node taking steps";

  struct Order {
    const char* name;
    int command;
    const char* logged;
    const char* signal;  // what the first step's starter gets, or null
  } orders[] = {
      {"suspend", SuspendCmd, "Got SUSPEND command.", "USR1"},
      {"resume", ResumeCmd, "Got RESUME command.", "CONT"},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    ASSERT_EQ(send_order(o.command), 0);
    EXPECT_TRUE(log_has(o.logged));
    EXPECT_TRUE(starter_got(first, o.signal)) << read_file(signals_file());
  }

  // A drained node refuses steps and keeps no pre-started starter; a resume
  // takes steps again and starts a pre-started starter anew.
  ASSERT_EQ(send_order(DrainCmd), 0);
  EXPECT_TRUE(log_has("Got DRAIN command."));
  EXPECT_TRUE(refused_step(3)) << read_file(log());
  EXPECT_TRUE(log_has("JOB_START: Machine is Drained. Job refused."));
  ASSERT_EQ(send_order(DrainCmd), 0);
  EXPECT_TRUE(log_has("Already drained. DRAIN command ignored."));
  ASSERT_EQ(send_order(ResumeCmd), 0);
  EXPECT_TRUE(eventually([&] { return prestarted() == 2; }, 30000)) << argv_log();
  int third = started_step(4);
  EXPECT_GT(third, 0);

  // A flush vacates every step: each starter gets the vacate order.
  ASSERT_EQ(send_order(FlushCmd), 0);
  EXPECT_TRUE(log_has("Got FLUSH command."));
  for (int p : starter_pids()) EXPECT_TRUE(starter_got(p, "TSTP")) << p << "\n" << read_file(signals_file());
  EXPECT_TRUE(refused_step(5));
  EXPECT_TRUE(log_has("JOB_START: Machine is Flushed. Job refused."));
}

TEST_F(StartdOperator, ClassDrainsAccountingEventsXActivityAndVerification) {
  configure_node();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  int job = 0;
  struct Case {
    const char* name;
    int command;  // 0: a plain order without a body
    std::vector<std::string> names;
    int plain;
    std::vector<const char*> logged;
    bool batch_admitted;  // a new step of class batch starts afterwards
    bool short_admitted;
  } cases[] = {
      {"an empty class drain",
       DrainClassCmd,
       {},
       0,
       {"Startd: No drain class list specified, command not executed."},
       true,
       true},
      {"drain batch, an unknown name skipped",
       DrainClassCmd,
       {"nosuch", "batch"},
       0,
       {"Got DRAIN_CLASS command."},
       false,
       true},
      {"an empty class resume",
       ResumeClassCmd,
       {},
       0,
       {"Startd: No resume class list specified, command not executed."},
       false,
       true},
      {"resume all classes", ResumeClassCmd, {"allclasses"}, 0, {"Got RESUMECLASS command."}, true, true},
      {"drain all classes", DrainClassCmd, {"allclasses"}, 0, {"Got DRAIN_CLASS command."}, false, false},
      {"allclasses after another name is unknown",
       ResumeClassCmd,
       {"short", "allclasses"},
       0,
       {"Got RESUMECLASS command."},
       false,
       true},
      {"resume batch", ResumeClassCmd, {"batch"}, 0, {"Got RESUMECLASS command."}, true, true},
      {"an accounting event of two names",
       AcctEventCmd,
       {"ev1", "ev2"},
       0,
       {"@@@ AcctEventStartd"},
       true,
       true},
      {"an accounting event without a name",
       AcctEventCmd,
       {},
       0,
       {"Startd: No event specified, command not executed."},
       true,
       true},
      {"X activity",
       0,
       {},
       XEventCmd,
       {"X_EVENT_NOTIFICATION: Starting.", "X_EVENT_NOTIFICATION: Completed."},
       true,
       true},
      {"verification from the central manager",
       0,
       {},
       VerifyStartdCmd,
       {"VERIFY_ACTIVE: Verifying all active job steps in READY state."},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t mark = log_mark();
    if (c.command)
      ASSERT_EQ(send_names(c.command, c.names), 0);
    else
      ASSERT_EQ(send_order(c.plain, 0, nullptr, c.plain == VerifyStartdCmd ? CV_XactCM : CV_XactMaster), 0);
    for (const char* text : c.logged) EXPECT_TRUE(logged_since(mark, text)) << text;
    if (c.batch_admitted)
      EXPECT_GT(started_step(++job, "batch"), 0);
    else
      EXPECT_TRUE(refused_step(++job, "batch"));
    if (c.short_admitted)
      EXPECT_GT(started_step(++job, "short"), 0);
    else
      EXPECT_TRUE(refused_step(++job, "short"));
  }
  // Class orders and X activity from anyone but the master change nothing.
  size_t mark = log_mark();
  ASSERT_EQ(send_names(DrainClassCmd, {"allclasses"}, kNobody), 0);
  EXPECT_TRUE(logged_since(mark, "DrainClass refused: uid 65534"));
  ASSERT_EQ(send_order(XEventCmd, kNobody), 0);
  EXPECT_TRUE(logged_since(mark, "XEvent refused: uid 65534"));
  EXPECT_FALSE(logged_since(mark, "X_EVENT_NOTIFICATION: Starting.", 0));
  EXPECT_GT(started_step(++job, "batch"), 0);
}

// The run classes across a re-read: a class gone from the configuration
// while its step runs stays, defunct, and takes no new step until its
// steps have ended; a drained class stays drained.
TEST_F(StartdOperator, ARereadKeepsARemovedClassDefunctWhileItRunsAndADrainedClassDrained) {
  configure_node();
  start();
  ASSERT_TRUE(running());
  int running_short = started_step(1, "short");
  ASSERT_GT(running_short, 0);
  ASSERT_EQ(send_names(DrainClassCmd, {"batch"}), 0);
  EXPECT_TRUE(refused_step(2, "batch"));

  std::string cfg = read_file(dir.file("cluster.cfg"));
  const std::string short_class = "[class short]\n";
  ASSERT_NE(cfg.find(short_class), std::string::npos);
  cfg.erase(cfg.find(short_class), short_class.size());
  write_file(dir.file("cluster.cfg"), cfg);
  size_t mark = log_mark();
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(logged_since(mark, "Setting changebits for this machine."));
  EXPECT_TRUE(logged_since(mark, "class \"short\" is defunct, 1 starters in use."));
  EXPECT_TRUE(refused_step(3, "short")) << "a defunct class takes no new step";
  EXPECT_TRUE(refused_step(4, "batch")) << "the drain survives the re-read";
  EXPECT_TRUE(alive(running_short)) << "the running step of the removed class goes on";

  // A second re-read keeps the class while its step runs.
  mark = log_mark();
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(logged_since(mark, "Setting changebits for this machine."));
  EXPECT_TRUE(logged_since(mark, "class \"short\" is defunct, 1 starters in use."));
  EXPECT_TRUE(refused_step(5, "short"));

  ASSERT_EQ(send_names(ResumeClassCmd, {"batch"}), 0);
  EXPECT_GT(started_step(6, "batch"), 0);
}

TEST_F(StartdOperator, QueriesAnswerAndTheFilterRefusesOrdersDuringAShutdown) {
  configure_node();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  ASSERT_GT(started_step(1), 0);
  ASSERT_GT(started_step(2), 0);
  const std::string one = sid_of(1), two = sid_of(2), none = sid_of(99);
  const std::string job_one = one.substr(0, one.rfind('.')), job_two = two.substr(0, two.rfind('.'));

  struct Query {
    const char* name;
    int flag;
    std::vector<std::string> list;
    std::vector<std::string> answer;
  } queries[] = {
      {"step ids, one unknown, in list order", QUERY_STEPID, {two, none, one}, {job_two, job_one, "end 9"}},
      {"no step here", QUERY_STEPID, {none}, {"end 9"}},
      {"step ids with another bit", QUERY_STEPID | QUERY_JOBID, {one}, {"end 9"}},
      {"process ids", QUERY_PROCID, {"1", std::to_string(getpid())}, {"end 9"}},
      {"every job", QUERY_ALL, {}, {"end 9"}},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    EXPECT_EQ(query_jobs(q.flag, q.list), q.answer);
  }
  EXPECT_TRUE(log_has("QUERY: Looking for pid 1."));

  struct Stat {
    int flag;
    int answer;
  } stats[] = {{QUERY_STEPID, 3}, {QUERY_STEPID | QUERY_JOBID, 3}, {QUERY_JOBID, 1}, {0, 1}};
  for (const Stat& st : stats) {
    SCOPED_TRACE(st.flag);
    EXPECT_EQ(qlm_stat(st.flag), st.answer);
  }

  // The shutdown waits for the starters, which ignore its SIGTERM: meanwhile
  // the daemon still listens, refuses the master's orders and answers the
  // job query.
  size_t mark = log_mark();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return count_lines(read_file(signals_file()), " TERM") >= 2; }, 30000))
      << read_file(log());
  ASSERT_EQ(send_order(DrainCmd), 0);
  EXPECT_TRUE(logged_since(mark, "Filter prevented transaction from executing."));
  EXPECT_EQ(since(mark).find("Got DRAIN command."), std::string::npos);
  EXPECT_EQ(query_jobs(QUERY_STEPID, {one}), (std::vector<std::string>{job_one, "end 9"}));
  for (int p : starter_pids()) kill(p, SIGKILL);
  EXPECT_EQ(exit_code(90000), 0) << read_file(log());
}

}  // namespace
