// The control command at a real master: who may send it, what it answers,
// and which orders reach the daemons of the machine, seen by sinks that play
// the central manager, the scheduling and execution daemons and the
// resource manager.
//
// Absence is not waited for: after each case a dump-logs control (one 170 to
// every daemon run here) marks the end of what the case caused, and each
// sink's records between two marks are compared; a master started with -n
// sends no dump orders, and there a protocol reset (one 36 to every daemon
// managed here) is the mark. One queue per destination keeps its orders in
// order.
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/system/common/OrderSink.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/master/ControlClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

enum Sender { kRoot, kNobody };

struct Case {
  const char* what;
  Sender sender;
  ControlRequest request;
  int answer;  // -99: none
  const char* log;
  // The numbers each sink gets before the mark; a sink not named gets none.
  std::map<std::string, std::vector<int>> orders;
  std::vector<std::string> classes;  // of the execution daemon's order
};

const std::vector<int> kOrders = {DrainCmd,      ResumeCmd,      FlushCmd,    SuspendCmd,   AcctEventCmd,
                                  DrainClassCmd, ResumeClassCmd, DumplogsCmd, DumplocksCmd, ProtocolResetCmd};
const char* const kSinks[] = {"CENTRAL_MANAGER_STREAM_PORT", "SCHEDD_STREAM_PORT", "STARTD_STREAM_PORT",
                              "RESOURCE_MANAGER_STREAM_PORT"};

ControlRequest control(int type, std::vector<std::string> classes = {}) {
  ControlRequest r;
  r.type = type;
  r.classes = std::move(classes);
  return r;
}

class ControlCommandTest : public MasterProgram {
 protected:
  // Starts a master with (or without) an execution daemon and the sinks;
  // with not_flag the master runs with -n: it keeps the daemons' records
  // but starts none of them.
  void startWithSinks(bool startd, bool not_flag = false) {
    Thread::initialize();
    startMunge();
    configure("", startd);
    mark_with_reset = not_flag;
    if (not_flag) {
      start({"-f", "-n"});
      // The listeners open before the daemon set is walked.
      ASSERT_TRUE(eventually(
          [&] {
            return count_of(read_file(log()), "because the -n option was specified.") >= (startd ? 4 : 3);
          },
          30000));
    } else {
      start({"-f"});
      // The start-up checks refuse ports in use: the sinks open only once
      // the daemons run.
      for (const char* d : {"Corva_negotiator", "Corva_schedd", "Corva_resource_mgr"})
        ASSERT_TRUE(started(d)) << d;
      if (startd) {
        ASSERT_TRUE(started("Corva_startd"));
      }
    }
    for (const char* port : kSinks) {
      if (!startd && std::string(port) == "STARTD_STREAM_PORT") continue;
      sinks[port] = std::make_unique<OrderSink>(kOrders);
      ASSERT_GT(sinks[port]->start(ports[port]), 0) << port;
    }
  }

  int send(Sender who, const ControlRequest& r) {
    int port = ports["MASTER_STREAM_PORT"];
    std::string host = host_name();
    if (who == kRoot) return send_control(port, r, host.c_str());
    return on_thread_as<int>(65534, 65534, -98, [&] { return send_control(port, r, host.c_str()); });
  }

  // The records each sink got since the last mark, up to the next one.
  std::map<std::string, std::vector<SinkRecord>> untilMark() {
    int mark = mark_with_reset ? ProtocolResetCmd : DumplogsCmd;
    if (mark_with_reset) {
      EXPECT_TRUE(
          send_protocol_resets(ports["MASTER_STREAM_PORT"], {{"mark", 200 + marks}}, host_name().c_str()))
          << "the mark";
    } else {
      EXPECT_EQ(send(kRoot, control(DUMPLOGS)), 0) << "the mark";
    }
    marks++;
    std::map<std::string, std::vector<SinkRecord>> out;
    for (auto& [port, sink] : sinks) {
      EXPECT_TRUE(sink->waitFor(mark, marks, 90000)) << port;
      int seen = 0;
      for (const SinkRecord& r : sink->records.items()) {
        if (r.number == mark) {
          if (++seen == marks) break;
          continue;
        }
        if (seen == marks - 1) out[port].push_back(r);
      }
    }
    return out;
  }

  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      int before = count_of(read_file(log()), c.log);
      EXPECT_EQ(send(c.sender, c.request), c.answer);
      EXPECT_TRUE(eventually([&] { return count_of(read_file(log()), c.log) > before; }, 30000))
          << "log: " << c.log;
      auto got = untilMark();
      for (auto& [port, sink] : sinks) {
        SCOPED_TRACE(port);
        std::vector<int> numbers;
        for (const SinkRecord& r : got[port]) {
          numbers.push_back(r.number);
          EXPECT_TRUE(r.whole);
          EXPECT_EQ(r.user, "root");
        }
        auto want = c.orders.count(port) ? c.orders.at(port) : std::vector<int>{};
        EXPECT_EQ(numbers, want);
        if (port == "STARTD_STREAM_PORT" && !c.classes.empty() && !got[port].empty()) {
          EXPECT_EQ(got[port].front().classes, c.classes);
        }
      }
    }
  }

  std::map<std::string, std::unique_ptr<OrderSink>> sinks;
  int marks = 0;
  bool mark_with_reset = false;
};

TEST_F(ControlCommandTest, OnlyAnAdministratorControlsAndEachCodeReachesItsDaemons) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  ASSERT_NO_FATAL_FAILURE(startWithSinks(true));
  ControlRequest forged = control(DRAIN);  // names root, uid 0
  ControlRequest claimed = control(DRAINSCHEDD);
  claimed.name = "nobody";
  claimed.uid = 65534;
  ControlRequest garbled = control(DRAIN);
  garbled.undecodable = true;
  std::vector<Case> cases = {
      {"a user not on the administrator list, naming root",
       kNobody,
       forged,
       -1,
       "Only the Corvane administrator is permitted to issue control commands.",
       {},
       {}},
      {"DRAIN drains the execution daemon only",
       kRoot,
       control(DRAIN),
       0,
       "Got DRAIN command from \"root\" with uid = 0 on machine \"",
       {{"STARTD_STREAM_PORT", {DrainCmd}}},
       {}},
      // The log names the authenticated sender, not the one the request
      // claims.
      {"DRAINSCHEDD drains the scheduling daemon only",
       kRoot,
       claimed,
       0,
       "Got DRAINSCHEDD command from \"root\" with uid = 0 on machine \"",
       {{"SCHEDD_STREAM_PORT", {DrainCmd}}},
       {}},
      {"RESUME resumes the execution daemon",
       kRoot,
       control(RESUME),
       0,
       "Got RESUME command from \"root\"",
       {{"STARTD_STREAM_PORT", {ResumeCmd}}},
       {}},
      {"FLUSH goes to the central manager",
       kRoot,
       control(FLUSH),
       0,
       "Got FLUSH command from \"root\"",
       {{"CENTRAL_MANAGER_STREAM_PORT", {FlushCmd}}},
       {}},
      {"SUSPEND goes to the execution daemon",
       kRoot,
       control(SUSPEND),
       0,
       "Got SUSPEND command from \"root\"",
       {{"STARTD_STREAM_PORT", {SuspendCmd}}},
       {}},
      {"code 9 is accepted and does nothing",
       kRoot,
       control(PURGE),
       0,
       "Got unknown command from \"root\" with uid = 0 on machine \"",
       {},
       {}},
      {"a code above the named ones is accepted and does nothing",
       kRoot,
       control(23),
       0,
       "Got unknown command from \"root\" with uid = 0 on machine \"",
       {},
       {}},
      {"DRAINCLASS with an empty class list sends nothing",
       kRoot,
       control(DRAINCLASS),
       0,
       "Class list for DrainClassCommand is empty, not sending DrainClassCommand to StartD",
       {},
       {}},
      {"RESUMECLASS with an empty first name sends nothing",
       kRoot,
       control(RESUMECLASS, {""}),
       0,
       "Class list for ResumeClassCommand is empty, not sending ResumeClassCommand to StartD",
       {},
       {}},
      {"DRAINCLASS carries its classes to the execution daemon",
       kRoot,
       control(DRAINCLASS, {"small", "large"}),
       0,
       "Got DRAINCLASS command from \"root\"",
       {{"STARTD_STREAM_PORT", {DrainClassCmd}}},
       {"small", "large"}},
      {"RESUMECLASS carries its classes to the execution daemon",
       kRoot,
       control(RESUMECLASS, {"small"}),
       0,
       "Got RESUMECLASS command from \"root\"",
       {{"STARTD_STREAM_PORT", {ResumeClassCmd}}},
       {"small"}},
      {"CAPTURE carries its event to the execution daemon",
       kRoot,
       control(CAPTURE, {"step_end"}),
       0,
       "Got CAPTURE command from \"root\"",
       {{"STARTD_STREAM_PORT", {AcctEventCmd}}},
       {"step_end"}},
      {"DUMPLOCKS goes to every daemon run here",
       kRoot,
       control(DUMPLOCKS),
       0,
       "The locking dump is disabled.",
       {{"CENTRAL_MANAGER_STREAM_PORT", {DumplocksCmd}},
        {"SCHEDD_STREAM_PORT", {DumplocksCmd}},
        {"STARTD_STREAM_PORT", {DumplocksCmd}},
        {"RESOURCE_MANAGER_STREAM_PORT", {DumplocksCmd}}},
       {}},
      {"parameters that do not decode get no answer",
       kRoot,
       garbled,
       -99,
       "Master: Cannot receive command parameters, command not executed.",
       {},
       {}},
  };
  run(cases);
  // Every mark was a dump-logs control: this master keeps no log buffer.
  EXPECT_EQ(count_of(read_file(log()), "The logging buffer is disabled."), marks);
}

TEST_F(ControlCommandTest, FlushReachesTheCentralManagerWithoutAnExecutionDaemon) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  ASSERT_NO_FATAL_FAILURE(startWithSinks(false));
  run({{"FLUSH",
        kRoot,
        control(FLUSH),
        0,
        "Got FLUSH command from \"root\"",
        {{"CENTRAL_MANAGER_STREAM_PORT", {FlushCmd}}},
        {}},
       {"DRAIN has no execution daemon to drain",
        kRoot,
        control(DRAIN),
        0,
        "Got DRAIN command from \"root\"",
        {},
        {}}});
}

// With -n the master keeps its daemons' records but starts none: the
// drain, resume and dump orders are not sent; the suspend, flush, class and
// accounting orders still are.
TEST_F(ControlCommandTest, WithoutLocalDaemonsOnlyDrainResumeAndDumpOrdersStayHome) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  ASSERT_NO_FATAL_FAILURE(startWithSinks(true, true));
  run({
      {"DRAIN", kRoot, control(DRAIN), 0, "Got DRAIN command from \"root\"", {}, {}},
      {"DRAINSCHEDD", kRoot, control(DRAINSCHEDD), 0, "Got DRAINSCHEDD command from \"root\"", {}, {}},
      {"RESUME", kRoot, control(RESUME), 0, "Got RESUME command from \"root\"", {}, {}},
      {"RESUMESCHEDD", kRoot, control(RESUMESCHEDD), 0, "Got RESUMESCHEDD command from \"root\"", {}, {}},
      {"DUMPLOGS", kRoot, control(DUMPLOGS), 0, "Got DUMPLOGS command from \"root\"", {}, {}},
      {"DUMPLOCKS", kRoot, control(DUMPLOCKS), 0, "Got DUMPLOCKS command from \"root\"", {}, {}},
      {"SUSPEND",
       kRoot,
       control(SUSPEND),
       0,
       "Got SUSPEND command from \"root\"",
       {{"STARTD_STREAM_PORT", {SuspendCmd}}},
       {}},
      {"FLUSH",
       kRoot,
       control(FLUSH),
       0,
       "Got FLUSH command from \"root\"",
       {{"CENTRAL_MANAGER_STREAM_PORT", {FlushCmd}}},
       {}},
      {"DRAINCLASS",
       kRoot,
       control(DRAINCLASS, {"small"}),
       0,
       "Got DRAINCLASS command from \"root\"",
       {{"STARTD_STREAM_PORT", {DrainClassCmd}}},
       {"small"}},
      {"RESUMECLASS",
       kRoot,
       control(RESUMECLASS, {"small"}),
       0,
       "Got RESUMECLASS command from \"root\"",
       {{"STARTD_STREAM_PORT", {ResumeClassCmd}}},
       {"small"}},
      {"CAPTURE",
       kRoot,
       control(CAPTURE, {"step_end"}),
       0,
       "Got CAPTURE command from \"root\"",
       {{"STARTD_STREAM_PORT", {AcctEventCmd}}},
       {"step_end"}},
  });
  // The dump orders stayed home without a word of the master's own dumps.
  std::string text = read_file(log());
  EXPECT_EQ(count_of(text, "The logging buffer is disabled."), 0);
  EXPECT_EQ(count_of(text, "The locking dump is disabled."), 0);
}

// A reconfiguration ordered by the control command keeps this machine's
// daemons: the controls before it (connections from this machine) leave no
// machine record that would pass for this machine's stanza.
TEST_F(ControlCommandTest, AReconfigurationAfterControlsKeepsThisMachinesDaemons) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  ASSERT_NO_FATAL_FAILURE(startWithSinks(true));
  EXPECT_EQ(send(kRoot, control(PURGE)), 0);
  EXPECT_EQ(send(kRoot, control(REREAD_CONFIG)), 0);
  ASSERT_TRUE(eventually([&] { return count_of(read_file(log()), "RegMgr_runs_here = ") >= 2; }, 30000));
  std::string text = read_file(log());
  EXPECT_EQ(count_of(text, "Startd_runs_here = true"), 2);
  EXPECT_EQ(count_of(text, "Schedd_runs_here = true"), 2);
  EXPECT_EQ(count_of(text, "_runs_here = false"), 4) << "the keyboard daemon and region manager, twice";
}

// A daemon that cannot save its old logs tells its master (121, the code
// alone, from any peer, unanswered); the administrators get one mail per
// configuration pass however many notices come. Each step's notices go on
// one connection that ends with a control (code 9, answered): its answer
// says the notices before it were handled.
TEST_F(ControlCommandTest, ASavelogNoticeMailsOncePerConfigurationPass) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  Thread::initialize();
  ASSERT_NO_FATAL_FAILURE(startMunge());
  configure();
  start({"-f"});
  ASSERT_TRUE(all_started());
  const std::string kMail =
      "Corva_master: 2512-434 There is an error attempting to write to the SAVELOG "
      "directory. Saving log files is disabled.";
  const std::string kLog = "There is an error attempting to write to the SAVELOG directory";
  struct Step {
    const char* what;
    bool reread_first;
    int notices;
    int mails;  // in all, after the step
  } steps[] = {
      {"the first notice mails", false, 1, 1},
      {"notices in the same configuration pass do not", false, 2, 1},
      {"a reconfiguration lets the next notice mail again", true, 2, 2},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.reread_first) {
      // The reconfiguration re-arms the notice before it reads the
      // parameters again.
      int passes = count_of(read_file(log()), "Entering Master::init_params");
      ASSERT_EQ(kill(pid, SIGHUP), 0);
      ASSERT_TRUE(eventually(
          [&] { return count_of(read_file(log()), "Entering Master::init_params") > passes; }, 30000));
    }
    ScheddClient c(ports["MASTER_STREAM_PORT"], host_name().c_str());
    ASSERT_TRUE(c.ok());
    for (int i = 0; i < st.notices; ++i)
      ASSERT_TRUE(c.command(DisableSavelogCmd) && c.stream().endofrecord(1));
    Ref<CtlParms> p(new CtlParms(CMD_FROM_USER), "the mark");
    p->setType(PURGE);
    Element* e = p.get();
    int answer = -99;
    ASSERT_TRUE(c.command(ControlCmd) && c.stream().route(e) && c.stream().endofrecord(1) &&
                c.readInt(answer));
    EXPECT_EQ(answer, 0);
    std::string all = mail();
    EXPECT_EQ(count_of(all, kMail), st.mails);
    EXPECT_EQ(count_of(all, "Subject: Corvane Problem"), st.mails);
    EXPECT_EQ(count_of(read_file(log()), kLog), st.mails);
    EXPECT_EQ(count_of(read_file(log()), "Saving log files is disabled\n"), st.mails);
  }
}

}  // namespace
