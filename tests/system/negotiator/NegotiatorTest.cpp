// The central manager as a running program, started as the master starts it,
// with a scheduling daemon played in this process: job notices answered,
// steps placed on free machines and started one after the other as slots
// free up, machines taking as many steps as their configured starters
// (none where no execution daemon runs), a step of nodes on as many
// machines as they ask for, refusals not retried, bad input survived, the master's orders taken only
// from cluster daemons, cancels carried out only for whom the sender is
// proven to speak for, signals obeyed.
#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>

#include "api/common/CvCancelParms.h"
#include "api/common/CvModifyParms.h"
#include "FairShare/FairShareData.h"
#include "FairShare/FairShareHashtable.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "sdo/FieldRoute.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddClient.h"
#include "job/Credential.h"
#include "fwork/tests/MungeFixture.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "tests/system/common/OrderSink.h"
#include "tests/system/common/ScheddProgram.h"
#include "tests/system/negotiator/NegotiatorPeers.h"

namespace {

class NegotiatorProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    // The scheduling daemon knows the cluster's machines; a start order
    // naming one it does not know would not decode.
    for (const char* name : {"node1", "node2", "node3"}) {
      if (Machine* m = Machine::get_machine(name)) m->rel_ref("test");
    }
    schedd_port = schedd.start();
    ASSERT_GT(schedd_port, 0);
    neg_port = free_port();
    col_port = free_port();
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
    // node2 is a machine of the cluster where no execution daemon runs: it
    // takes no step.
    configure("[machine node1]\nstartd_runs_here = 1\ncpus = 1\n[machine node2]\ncpus = 1\n");
  }
  // The cluster configuration with the given machine stanzas.
  void configure(const std::string& machines) {
    write_file(dir.file("cluster.cfg"),
               "CENTRAL_MANAGER_LIST = 127.0.0.1\n"
               "CENTRAL_MANAGER_STREAM_PORT = " +
                   std::to_string(neg_port) + "\n" +
                   "CENTRAL_MANAGER_COLLECTOR_PORT = " + std::to_string(col_port) + "\n" +
                   "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\n" +
                   // The scheduling daemon's peer plays the execution daemon's port too.
                   "STARTD_STREAM_PORT = " + std::to_string(schedd_port) + "\n" +
                   "MASTER_STREAM_PORT = 0\n"
                   "NEGOTIATOR_LOG = " +
                   log() + "\n" + "NEGOTIATOR_DEBUG = D_TRANSACTION\n" + machines);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid, nullptr, 10000);
    }
  }
  std::string log() const { return dir.file("negotiator.log"); }
  // Starts the program as the master does, with MUNGE running for the
  // credentials of this process's connections (the scheduling daemon's
  // notices count only from a proven cluster daemon), and waits until it
  // listens on both of its ports. One that said a port was taken (by a
  // program outside the tests) is started again on a new one.
  void start() {
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    PeerIdentity::setMungeSocket(nullptr);
    for (int attempt = 1;; ++attempt) {
      pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
        std::string comm = dir.path();
        execl(CVR_NEGOTIATOR_BIN, "Corva_negotiator", "-f", "-c", comm.c_str(), "-C", comm.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      // A daemon start under a sanitizer on a busy machine takes many times
      // what it takes on a quiet one.
      int taken = 0;
      bool up = eventually(
          [&] {
            taken = taken_port(read_file(log()));
            return taken || ended(pid) || (listens(pid, neg_port) && listens(pid, col_port));
          },
          60000);
      if (!taken || attempt == 3) {
        ASSERT_TRUE(up && !taken && !ended(pid)) << read_file(log());
        return;
      }
      wait_child(pid, nullptr, 30000);
      pid = -1;
      unlink(log().c_str());
      int fresh = free_port();
      move_port(dir.file("cluster.cfg"), taken, fresh);
      if (neg_port == taken) neg_port = fresh;
      if (col_port == taken) col_port = fresh;
    }
  }
  // Takes this process's credentials from socket from now on; a path where
  // nothing listens leaves its connections without one.
  static void useMungeSocket(const std::string& socket) {
    setenv("CORVA_MUNGE_SOCKET", socket.c_str(), 1);
    PeerIdentity::setMungeSocket(nullptr);
  }
  bool log_has(const std::string& text, int ms = 30000) { return file_has(log(), text, ms); }
  int stop_with(int sig) {
    kill(pid, sig);
    int code = child_exit_code(pid, 30000);
    if (code >= 0) pid = -1;
    return code;
  }

  // Declared first, so that it goes after every peer that may still speak.
  MungeDaemon munge;
  TempDir dir{"negotiatorsys"};
  ScheddPeer schedd;
  int schedd_port = 0;
  int neg_port = 0;
  int col_port = 0;
  pid_t pid = -1;
};

// A scheduling daemon's machine record (ScheddInfoTransaction 19) of the
// machine: the encoded record as one counted byte string.
std::function<int(CvStream&)> machine_record(const char* name) {
  return [name](CvStream& s) {
    CvMachine* m = dynamic_cast<CvMachine*>(Machine::get_machine(name));
    std::string bytes;
    {
      auto* fd = new BufferFileDesc;
      CvStream b(fd);
      b.encode();
      Element* e = m;
      b.route(e);
      b.endofrecord(1);
      bytes = fd->bytes();
    }
    m->rel_ref("test");
    char* p = bytes.data();
    int len = static_cast<int>(bytes.size());
    return s.route_bytes(p, len) && s.endofrecord(1);
  };
}

TEST_F(NegotiatorProgram, PrintsItsBannerForDashV) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ScopedChild child(fork());
  ASSERT_GE(child.get(), 0);
  if (child.get() == 0) {
    dup2(fds[1], 1);
    execl(CVR_NEGOTIATOR_BIN, "Corva_negotiator", "-v", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // Read until the end of the output, within a bound: a program that does
  // not end does not hold the test.
  std::string out;
  char buf[256];
  pollfd p{fds[0], POLLIN, 0};
  for (ssize_t n = 1; n > 0 && poll(&p, 1, 30000) == 1;) {
    n = read(fds[0], buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  ASSERT_TRUE(child.wait(&status, 30000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out.rfind("Corva_negotiator", 0), 0u) << out;
  EXPECT_NE(out.find(" 230\n"), std::string::npos) << out;
}

TEST_F(NegotiatorProgram, RunsUnderTheMastersCommandLineRereadsOnHupAndEndsOnTerm) {
  start();
  ASSERT_TRUE(log_has("CORVA_NEGOTIATOR STARTING UP"));
  kill(pid, SIGHUP);
  EXPECT_TRUE(log_has("SIGHUP occurred. Rereading configuration files."));
  // Still serving after the reread: a machine record is answered with the
  // fair-share interval 0.
  CmClient client(col_port);
  client.send(ScheddInfoTransaction, machine_record("node1"));
  ASSERT_TRUE(client.answers.waitFor(1, 30000));
  EXPECT_EQ(client.answers.all()[0], 0);
  EXPECT_EQ(stop_with(SIGTERM), 0);
  EXPECT_TRUE(log_has("SIGTERM occurred, exiting.", 1000));
}

TEST_F(NegotiatorProgram, PlacesStepsOnTheFreeMachineOneAfterTheOtherAsSlotsFree) {
  start();
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.1", {"127.0.0.1.1.0", "127.0.0.1.1.1"});
  client.jobNew(job);
  job->rel_ref("test");
  ASSERT_TRUE(client.answers.waitFor(1, 30000));
  EXPECT_EQ(client.answers.all()[0], 1);
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());
  StartOrder first = schedd.orders()[0];
  EXPECT_EQ(first.step_id, "127.0.0.1.1.0");
  EXPECT_EQ(first.machines, std::vector<std::string>{"node1"});
  EXPECT_EQ(first.oldest_version, -1) << "node1's version is not known";
  EXPECT_NE(first.dispatch, 0);
  // One slot: the second step waits until the first completes.
  client.notice(JobStartingCmd, first.step_id, first.dispatch);
  client.notice(JobStartedCmd, first.step_id, first.dispatch);
  ASSERT_TRUE(client.answers.waitFor(3, 30000));
  EXPECT_FALSE(schedd.waitForOrders(2, 1500));
  // A completion of an earlier dispatch frees nothing.
  client.notice(JobCompletedCmd, first.step_id, first.dispatch - 1, 0);
  ASSERT_TRUE(client.answers.waitFor(4, 30000));
  EXPECT_FALSE(schedd.waitForOrders(2, 1200));
  client.notice(JobCompletedCmd, first.step_id, first.dispatch, 0);
  ASSERT_TRUE(schedd.waitForOrders(2, 30000));
  EXPECT_EQ(schedd.orders()[1].step_id, "127.0.0.1.1.1");
  EXPECT_EQ(schedd.orders()[1].machines, std::vector<std::string>{"node1"});
  // The completion frees the slot before it is answered: the second order
  // may come before the answer.
  EXPECT_TRUE(client.answers.waitFor(5, 30000));
  EXPECT_EQ(client.answers.all(), (std::vector<int>{1, 1, 1, 1, 1}));
}

// A reset makes the central manager forget the daemon's idle steps; it then
// reads back every job the daemon holds, so a job notice that came ahead of
// the reset (on another connection) loses nothing.
TEST_F(NegotiatorProgram, AScheddResetReadsBackTheJobsItMadeItForget) {
  start();
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.4", {"127.0.0.1.4.0", "127.0.0.1.4.1"});
  schedd.holds(job);
  client.jobNew(job);
  job->rel_ref("test");
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());
  StartOrder first = schedd.orders()[0];
  client.notice(JobStartedCmd, first.step_id, first.dispatch);
  // The second step waits for the one slot when the reset comes.
  client.send(
      ScheddResetCmd, [](CvStream& s) { return s.endofrecord(1); }, false);
  ASSERT_TRUE(schedd.waitForSendAllRequests(1, 30000)) << read_file(log());
  ASSERT_TRUE(log_has("SEND_ALL_JOBS: 1 job(s) received from the schedd on"));
  client.notice(JobCompletedCmd, first.step_id, first.dispatch, 0);
  ASSERT_TRUE(schedd.waitForOrders(2, 30000)) << read_file(log());
  EXPECT_EQ(schedd.orders()[1].step_id, "127.0.0.1.4.1");
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// Once it listens it tells its master it is up: an empty notice (67),
// which the master takes as its own machine's central manager announcing
// itself. A central manager that took over learns the jobs a scheduling
// daemon held before: the daemon, told of the new manager, sends its
// machine record first, and the first record of a daemon it has not heard
// from asks it for all its jobs, once.
TEST_F(NegotiatorProgram, ItTellsItsMasterItIsUpAndAsksAnUnknownScheddForItsJobs) {
  OrderSink master({CMnotifyCmd});
  int master_port = free_port();
  ASSERT_GT(master.start(master_port), 0);
  configure("MASTER_STREAM_PORT = " + std::to_string(master_port) +
            "\n[machine node1]\nstartd_runs_here = 1\ncpus = 1\n");
  start();
  ASSERT_TRUE(master.waitFor(CMnotifyCmd, 1, 30000)) << read_file(log());
  EXPECT_TRUE(master.records.items()[0].strings.empty()) << "the notice is empty";
  EXPECT_FALSE(master.records.items()[0].whole) << "no name follows the number";

  Job* job = idle_job("127.0.0.1.7", {"127.0.0.1.7.0"});
  schedd.holds(job);
  job->rel_ref("test");
  CmClient client(col_port);
  client.send(ScheddInfoTransaction, machine_record("node1"));
  ASSERT_TRUE(schedd.waitForSendAllRequests(1, 30000)) << read_file(log());
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());
  EXPECT_EQ(schedd.orders()[0].step_id, "127.0.0.1.7.0");
  client.send(ScheddInfoTransaction, machine_record("node1"));
  ASSERT_TRUE(client.answers.waitFor(2, 30000));
  std::string text = read_file(log());
  size_t first = text.find("First record from the schedd on");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("First record from the schedd on", first + 1), std::string::npos) << "asked once";
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

TEST_F(NegotiatorProgram, ARefusedStartIsNotRetriedUntilTheJobIsSentAgain) {
  schedd.answerWith(-1);
  start();
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.2", {"127.0.0.1.2.0"});
  client.jobNew(job);
  ASSERT_TRUE(schedd.waitForOrders(1, 30000));
  EXPECT_FALSE(schedd.waitForOrders(2, 2500)) << "refused once, ordered once";
  schedd.answerWith(1);
  client.jobNew(job);
  job->rel_ref("test");
  EXPECT_TRUE(schedd.waitForOrders(2, 30000));
}

TEST_F(NegotiatorProgram, BadOrUnknownTransactionsLeaveItServing) {
  start();
  CmClient client(neg_port);
  // Not a job: answered -1.
  client.send(JobNewCmd, [](CvStream& s) {
    Element* e = Element::allocate_int(5);
    Element* end = Element::allocate_int(9);
    int ok = s.route(e) && s.route(end) && s.endofrecord(1);
    e->deallocate();
    end->deallocate();
    return ok;
  });
  // A truncated job record and an unknown number: dropped with their
  // connection.
  client.send(JobNewCmd, [](CvStream& s) {
    int type = 12345;
    return s.route(type) && s.endofrecord(1);
  });
  client.send(EndOfCommands - 1, [](CvStream& s) { return s.endofrecord(1); });
  // A notice for a step nobody placed is answered and changes nothing.
  client.notice(JobCompletedCmd, "nosuch.1.0", 7, 0);
  // A reset and fair-share data: the reset has no answer, fair share is off.
  client.send(
      ScheddResetCmd, [](CvStream& s) { return s.endofrecord(1); }, false);
  client.send(SendFairShareDataCmd, [](CvStream& s) {
    string name("globalScheddFairShareHashtable");
    return s.route(name) && s.endofrecord(1);
  });
  ASSERT_TRUE(client.answers.waitFor(6, 30000));
  std::vector<int> got = client.answers.all();
  EXPECT_EQ(got[0], -1);
  EXPECT_EQ(got[1], -99);
  EXPECT_EQ(got[2], -99);
  EXPECT_EQ(got[3], 1);
  EXPECT_EQ(got[4], 0);
  EXPECT_EQ(got[5], 0);
  // Still placing.
  Job* job = idle_job("127.0.0.1.3", {"127.0.0.1.3.0"});
  client.jobNew(job);
  job->rel_ref("test");
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());
  EXPECT_EQ(schedd.orders()[0].step_id, "127.0.0.1.3.0");
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// A scheduling daemon's fair-share table with the records given.
std::function<int(CvStream&)> fair_share_table(std::vector<std::pair<const char*, double>> records) {
  return [records](CvStream& s) {
    FairShareHashtable t("completeStep host.1.0");
    for (auto& r : records) t.do_insert(new FairShareData(r.first, r.second, 100));
    string name = t.getName();
    return FairShareHashtable::routeName(s, name, "test") && t.routeRecords(s) && s.endofrecord(1);
  };
}

TEST_F(NegotiatorProgram, WithAFairShareIntervalItTakesFairShareDataAndAnswersTheInterval) {
  configure(
      "FAIR_SHARE_INTERVAL = 300\nNEGOTIATOR_DEBUG = D_TRANSACTION D_FAIRSHARE\n[machine node1]\n"
      "startd_runs_here = 1\ncpus = 1\n");
  start();
  CmClient client(neg_port);
  client.send(ScheddInfoTransaction, machine_record("node1"));
  client.send(SendFairShareDataCmd, fair_share_table({{"USER_ann", 3.5}, {"GROUP_staff", 3.5}}));
  // A name without its records: refused, nothing taken.
  client.send(SendFairShareDataCmd, [](CvStream& s) {
    string name("broken");
    return FairShareHashtable::routeName(s, name, "test") && s.endofrecord(1);
  });
  ASSERT_TRUE(client.answers.waitFor(3, 30000));
  EXPECT_EQ(client.answers.all(), (std::vector<int>{300, 300, -1}));
  EXPECT_TRUE(log_has("FAIRSHARE: 2 fair-share records in completeStep host.1.0 from"));
  EXPECT_TRUE(log_has("FAIRSHARE: Fair share data from"));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// A protocol reset: the host and the version it speaks.
std::function<int(CvStream&)> protocol_reset(const std::string& host, int version) {
  return [=](CvStream& s) {
    string h(host.c_str());
    int v = version;
    return s.route(h) && s.route(v) && s.endofrecord(1);
  };
}

TEST_F(NegotiatorProgram, TheMastersOrdersAreTakenFromClusterDaemonsAndAnsweredAsTheyAsk) {
  ASSERT_NO_FATAL_FAILURE(start());
  CmClient client(neg_port);
  auto empty = [](CvStream& s) { return s.endofrecord(1); };
  client.send(ProtocolResetCmd, protocol_reset("node1", 225), false);
  client.send(ProtocolResetCmd, protocol_reset("nosuch", 225), false);
  client.send(FlushCmd, empty, false);
  client.send(DumplogsCmd, empty, false);
  client.send(DumplocksCmd, empty, false);
  for (int command : {ControlLogCmd, ControlSavelogCmd}) {
    client.send(command, [](CvStream& s) {
      Element* on = Element::allocate_int(1);
      int ok = s.route(on) && s.endofrecord(1);
      on->deallocate();
      return ok;
    });
  }
  client.send(
      SendDaemonsRunsHereCmd,
      [](CvStream& s) {
        int startd = 0, schedd = 0;
        return s.route(startd) && s.route(schedd) && s.endofrecord(1);
      },
      false);
  ASSERT_TRUE(client.answers.waitFor(8, 30000));
  EXPECT_EQ(client.answers.all(), (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 0}));
  EXPECT_TRUE(log_has("MASTER_ORDER: Order 229 from "));
  EXPECT_TRUE(log_has("PROTOCOL_RESET: Protocol version 225 for node1 from ")) << read_file(log());
  EXPECT_TRUE(log_has(" applied"));
  EXPECT_TRUE(log_has("PROTOCOL_RESET: Protocol version 225 for nosuch from "));

  // Without a credential the orders are refused and their connection ends.
  useMungeSocket("/nonexistent/munge.socket");
  CmClient stranger(neg_port);
  stranger.send(ControlLogCmd, [](CvStream& s) {
    Element* on = Element::allocate_int(1);
    int ok = s.route(on) && s.endofrecord(1);
    on->deallocate();
    return ok;
  });
  stranger.send(ProtocolResetCmd, protocol_reset("node1", 100), false);
  ASSERT_TRUE(stranger.answers.waitFor(2, 30000));
  stranger.drain();
  useMungeSocket(munge.socket());
  EXPECT_EQ(stranger.answers.all()[0], -99);
  EXPECT_TRUE(log_has("CONTROL: Order refused from 127.0.0.1: only a cluster daemon may send it."));
  EXPECT_TRUE(log_has("PROTOCOL_RESET: Order refused from 127.0.0.1"));
  // Refused before it is read: the order logs nothing more.
  EXPECT_EQ(read_file(log()).find("Protocol version 100"), std::string::npos);
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

TEST_F(NegotiatorProgram, AMachineRunsAsManyStepsAtOnceAsItsConfiguredStarters) {
  // node1 takes the default stanza's count; the reread gives it its own.
  configure("[machine default]\nMAX_STARTERS = 2\n[machine node1]\nstartd_runs_here = 1\ncpus = 1\n");
  start();
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.5", {"127.0.0.1.5.0", "127.0.0.1.5.1", "127.0.0.1.5.2"});
  client.jobNew(job);
  job->rel_ref("test");
  ASSERT_TRUE(schedd.waitForOrders(2, 30000)) << read_file(log());
  EXPECT_FALSE(schedd.waitForOrders(3, 1500)) << "two slots, both taken";
  std::vector<StartOrder> got = schedd.orders();
  EXPECT_EQ(got[0].step_id, "127.0.0.1.5.0");
  EXPECT_EQ(got[1].step_id, "127.0.0.1.5.1");
  for (const StartOrder& o : got) EXPECT_EQ(o.machines, std::vector<std::string>{"node1"});
  configure("[machine default]\nMAX_STARTERS = 2\n[machine node1]\nstartd_runs_here = 1\nmax_starters = 3\n");
  kill(pid, SIGHUP);
  ASSERT_TRUE(schedd.waitForOrders(3, 30000)) << read_file(log());
  EXPECT_EQ(schedd.orders()[2].step_id, "127.0.0.1.5.2");
  EXPECT_EQ(schedd.orders()[2].machines, std::vector<std::string>{"node1"});
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// A step of nodes goes on as many distinct machines as they ask for, of
// those where an execution daemon runs.
TEST_F(NegotiatorProgram, AStepOfTwoNodesGoesOnTwoMachinesWithAnExecutionDaemon) {
  configure("[machine node1]\nstartd_runs_here = 1\n[machine node2]\ncpus = 1\n[machine node3]\n"
            "startd_runs_here = 1\n");
  start();
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.10", {"127.0.0.1.10.0"});
  Job::cursor_t c = nullptr;
  auto* node = new Node;
  node->minInstances(2);
  node->maxInstances(2);
  job->getFirstJobStep(c)->addNode(node);
  client.jobNew(job);
  job->rel_ref("test");
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());
  std::vector<std::string> got = schedd.orders()[0].machines;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"node1", "node3"}));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

TEST_F(NegotiatorProgram, LimitHeartbeatAndEnergyNoticesAreReadAndAnsweredAsTheirSendersExpect) {
  start();
  auto step_limit = [](CvStream& s) {
    string sid("127.0.0.1.9.0");
    int type = 2;
    return s.route(sid) && s.route(type) && s.endofrecord(1);
  };
  CmClient client(neg_port);
  client.send(StepLimitCmd, step_limit);
  client.send(SendHeartbeatStatusCmd, [](CvStream& s) {
    std::string body(16, '\0');
    char* p = body.data();
    int len = static_cast<int>(body.size());
    return s.route_bytes(p, len) && s.endofrecord(1);
  });
  // A limit notice without its type is dropped with its connection.
  client.send(StepLimitCmd, [](CvStream& s) {
    string sid("127.0.0.1.9.0");
    return s.route(sid) && s.endofrecord(1);
  });
  client.send(StepLimitCmd, step_limit);
  // The energy notice (the cluster's flag and its coefficient rows) has no
  // answer: the next transaction on the same connection reads its own.
  CmClient collector(col_port);
  collector.send(
      SendEnergyAwareInfoTransaction,
      [](CvStream& s) {
        int on = 1;
        Element* rows = make_doubles({2400000, 1, 2, 3, 4, 5, 6});
        bool ok = s.route(on) && s.route(rows) && s.endofrecord(1);
        release_element(rows);
        return ok;
      },
      false);
  collector.send(StepLimitCmd, step_limit);
  ASSERT_TRUE(client.answers.waitFor(4, 30000));
  ASSERT_TRUE(collector.answers.waitFor(2, 30000));
  EXPECT_EQ(client.answers.all(), (std::vector<int>{1, 1, -99, 1}));
  EXPECT_EQ(collector.answers.all(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(log_has("STEP_LIMIT: Hard Wall Clock limit of step 127.0.0.1.9.0 reached"));
  EXPECT_TRUE(log_has("HEARTBEAT_STATUS: Adapter heartbeat status (16 bytes)"));
  EXPECT_TRUE(log_has("ENERGY_AWARE: Energy aware info from"));
  EXPECT_TRUE(log_has("the cluster is energy aware, with 1 energy coefficient rows."));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

TEST_F(NegotiatorProgram, AStepLimitNoticeIsAnsweredWithTheStepLimitOrderToTheNode) {
  start();
  CmClient client(neg_port);
  struct Notice {
    const char* sid;
    int type;
  } notices[] = {{"127.0.0.1.11.0", 2}, {"127.0.0.1.12.0", 3}};
  for (const Notice& n : notices)
    client.send(StepLimitCmd, [&n](CvStream& s) {
      string sid(n.sid);
      int type = n.type;
      return s.route(sid) && s.route(type) && s.endofrecord(1);
    });
  ASSERT_TRUE(client.answers.waitFor(2, 30000));
  EXPECT_EQ(client.answers.all(), (std::vector<int>{1, 1}));
  // The orders go to the execution daemon of the machine the notices came
  // from, which answers them.
  ASSERT_TRUE(schedd.waitForControls(2, 30000)) << read_file(log());
  std::vector<ControlOrder> got = schedd.controls();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].command, StepLimitCmd);
    EXPECT_EQ(got[i].step_id, notices[i].sid);
    EXPECT_EQ(got[i].value, notices[i].type);
  }
  EXPECT_TRUE(log_has("STEP_LIMIT: Startd answered 1 to the Hard Wall Clock limit order for step 127.0.0.1.11.0"))
      << read_file(log());
  EXPECT_TRUE(log_has("STEP_LIMIT: Startd answered 1 to the Soft Wall Clock limit order for step 127.0.0.1.12.0"));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

TEST_F(NegotiatorProgram, AStartOrderThatCannotBeDeliveredGivesTheStepBackUntilTheScheddListens) {
  schedd.closeListeners();
  start();
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.4", {"127.0.0.1.4.0"});
  client.jobNew(job);
  job->rel_ref("test");
  ASSERT_TRUE(log_has("the step is idle again", 30000)) << read_file(log());
  ASSERT_EQ(schedd.openStreamListener(schedd_port, "127.0.0.1"), schedd_port);
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());
  EXPECT_EQ(schedd.orders()[0].step_id, "127.0.0.1.4.0");
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// Cancel parameters of a user's command; one reference for the caller.
CvCancelParms* cancel_parms(const char* name, const char* owner) {
  auto* p = new CvCancelParms(CMD_FROM_USER);
  p->get_ref("test");
  p->Cmd = RemoveCmd;
  p->Name = name;
  p->Userlist.insert(string(owner));
  return p;
}

TEST_F(NegotiatorProgram, ACancelSendsTheTerminateOrderOnlyWhenItsProvenSenderMaySpeakForTheOwner) {
  ASSERT_NO_FATAL_FAILURE(start());
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.7", {"127.0.0.1.7.0"});
  auto* owner = new Credential;
  owner->userName(string("alice"));
  job->credential(owner);
  client.jobNew(job);
  job->rel_ref("test");
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());

  // This test runs as root on loopback: a cluster daemon, which speaks for
  // the user the parameters name.
  CvCancelParms* forged = cancel_parms("mallory", "alice");
  CvCancelParms* owners = cancel_parms("alice", "alice");
  client.cancel(forged);
  client.cancel(owners);
  ASSERT_TRUE(client.answers.waitFor(3, 30000));
  EXPECT_EQ(client.answers.all(), (std::vector<int>{1, 0, 1}));
  ASSERT_TRUE(schedd.waitForTerminates(1, 30000)) << read_file(log());
  TerminateOrder t = schedd.terminates()[0];
  EXPECT_EQ(t.step_id, "127.0.0.1.7.0");
  EXPECT_EQ(t.user, "alice");
  EXPECT_EQ(t.type, 0) << "TERMINATE_BY_REMOVE";
  EXPECT_TRUE(log_has("REMOVE: mallory may not cancel step 127.0.0.1.7.0 of alice; refused."));

  // Without a credential nobody is proven: nothing more is terminated.
  useMungeSocket("/nonexistent/munge.socket");
  CmClient stranger(neg_port);
  stranger.cancel(owners);
  ASSERT_TRUE(stranger.answers.waitFor(1, 30000));
  stranger.drain();
  useMungeSocket(munge.socket());
  EXPECT_EQ(stranger.answers.all()[0], 0);
  EXPECT_TRUE(log_has("the peer is not authenticated"));
  forged->rel_ref("test");
  owners->rel_ref("test");
  EXPECT_FALSE(schedd.waitForTerminates(2, 1000));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// A scheduling daemon's notices and the other daemons' reports count only
// from a proven cluster daemon: from a peer without a credential each is
// refused with a log line before it is read, and changes nothing.
TEST_F(NegotiatorProgram, ADaemonsNoticesAreRefusedFromAPeerThatIsNoClusterDaemon) {
  ASSERT_NO_FATAL_FAILURE(start());
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.8", {"127.0.0.1.8.0", "127.0.0.1.8.1"});
  schedd.holds(job);
  client.jobNew(job);
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());
  StartOrder first = schedd.orders()[0];

  // Each forged transaction on a connection of its own: a refusal ends its
  // connection.
  auto empty = [](CvStream& s) { return s.endofrecord(1); };
  struct Forged {
    const char* tag;
    std::function<void(CmClient&)> send;
  };
  const Forged forged[] = {
      {"SCHEDD_SHUTDOWN", [&](CmClient& c) { c.send(ScheddShutdownCmd, empty, false); }},
      {"SCHEDD_RESET", [&](CmClient& c) { c.send(ScheddResetCmd, empty, false); }},
      {"SCHEDD_INFO", [&](CmClient& c) { c.send(ScheddInfoTransaction, machine_record("node2")); }},
      {"FAIRSHARE_DATA",
       [](CmClient& c) {
         c.send(SendFairShareDataCmd, fair_share_table({{"USER_mallory", 0.0}}));
       }},
      {"STEP_NOTICE", [&](CmClient& c) { c.notice(JobCompletedCmd, first.step_id, first.dispatch, 0); }},
      {"JOB_NEW", [&](CmClient& c) { c.jobNew(job); }},
      {"STEP_LIMIT",
       [](CmClient& c) {
         c.send(StepLimitCmd, [](CvStream& s) {
           string sid("127.0.0.1.8.0");
           int type = 2;
           return s.route(sid) && s.route(type) && s.endofrecord(1);
         });
       }},
      {"HEARTBEAT_STATUS",
       [](CmClient& c) {
         c.send(SendHeartbeatStatusCmd, [](CvStream& s) {
           std::string body(16, '\0');
           char* p = body.data();
           int len = static_cast<int>(body.size());
           return s.route_bytes(p, len) && s.endofrecord(1);
         });
       }},
      {"ENERGY_AWARE",
       [](CmClient& c) {
         c.send(
             SendEnergyAwareInfoTransaction,
             [](CvStream& s) {
               int on = 0;
               return s.route(on) && s.endofrecord(1);
             },
             false);
       }},
      {"FORWARD_STARTD_INFO",
       [](CmClient& c) {
         c.send(
             ForwardStartdInfoTransaction,
             [](CvStream& s) {
               std::string body = "x";
               char* p = body.data();
               int len = static_cast<int>(body.size());
               return s.route_bytes(p, len) && s.endofrecord(1);
             },
             false);
       }},
  };
  useMungeSocket("/nonexistent/munge.socket");
  for (const Forged& f : forged) {
    CmClient stranger(neg_port);
    f.send(stranger);
    EXPECT_TRUE(stranger.answers.waitFor(1, 30000)) << f.tag;
    stranger.drain();
  }
  useMungeSocket(munge.socket());
  for (const Forged& f : forged)
    EXPECT_TRUE(
        log_has(std::string(f.tag) + ": Order refused from 127.0.0.1: only a cluster daemon may send it."))
        << f.tag;
  // What each would have logged had it been taken; the daemon's own job
  // notice is the one job line.
  const std::pair<const char*, int> lines[] = {
      {"SCHEDD_SHUTDOWN: Schedd on", 0}, {"SCHEDD_RESET: Schedd on", 0},
      {"STEP_NOTICE: Notice", 0},        {"JOB_NEW: Job 127.0.0.1.8 received", 1},
      {"STEP_LIMIT: Hard", 0},           {"HEARTBEAT_STATUS: Adapter", 0},
  };
  std::string text = read_file(log());
  for (const auto& [line, times] : lines) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    EXPECT_EQ(n, times) << line << "\n" << text;
  }
  EXPECT_FALSE(schedd.waitForSendAllRequests(1, 500)) << "a forged reset made it read the jobs back";
  EXPECT_FALSE(schedd.waitForOrders(2, 1500)) << "a forged completion freed the slot";

  // The same completion from the scheduling daemon frees it.
  client.notice(JobCompletedCmd, first.step_id, first.dispatch, 0);
  ASSERT_TRUE(schedd.waitForOrders(2, 30000)) << read_file(log());
  EXPECT_EQ(schedd.orders()[1].step_id, "127.0.0.1.8.1");
  job->rel_ref("test");
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// The users' job control commands that the central manager carries to the
// scheduling daemon (its side of them comes with the daemon's job control
// family; here a peer plays it), and the removals of a user's jobs: only
// the owner's steps change.
class JobControlCmdNegotiator : public NegotiatorProgram {
 protected:
  int jobctl(const std::vector<std::string>& args, const char* as = "nobody") {
    chmod(dir.path().c_str(), 0755);
    for (const char* f : {"Corva.cfg", "cluster.cfg"}) chmod(dir.file(f).c_str(), 0644);
    return run_as_user(account_uid(as), account_gid(as), dir.path(), CVR_CVJOBCTL_BIN, args,
                       {{"CORVA_CONFIG", dir.file("Corva.cfg")}}, printed);
  }
  std::string printed;
};

TEST_F(JobControlCmdNegotiator, ReleasePriorityModifyAndCancelBecomeOrdersForTheOwnersStepsOnly) {
  ASSERT_NO_FATAL_FAILURE(start());
  CmClient client(neg_port);
  Job* job = idle_job("127.0.0.1.9", {"127.0.0.1.9.0", "127.0.0.1.9.1"});
  auto* owner = new Credential;
  owner->userName(string("nobody"));
  job->credential(owner);
  Job::cursor_t c = nullptr;
  job->getFirstJobStep(c)->getStepVars().hold(StepVars::USER_HOLD);
  client.jobNew(job);
  job->rel_ref("test");
  // The held step waits; the other takes the one slot.
  ASSERT_TRUE(schedd.waitForOrders(1, 30000)) << read_file(log());
  EXPECT_EQ(schedd.orders()[0].step_id, "127.0.0.1.9.1");
  EXPECT_TRUE(log_has("is held; it waits for its release.")) << read_file(log());

  EXPECT_EQ(jobctl({"release", "127.0.0.1.9.0"}, "daemon"), 1);
  EXPECT_EQ(printed,
            "nothing changed: the central manager knows no waiting or running step of that name that you may "
            "change\n");
  EXPECT_EQ(jobctl({"release", "127.0.0.1.9.0"}), 0);
  EXPECT_EQ(printed, "1 step released\n");
  EXPECT_EQ(jobctl({"prio", "30", "127.0.0.1.9"}), 0);
  EXPECT_EQ(printed, "priority set for 2 steps\n");
  EXPECT_EQ(jobctl({"modify", "-w", "10:00", "127.0.0.1.9.1"}), 0);
  EXPECT_EQ(printed, "modification sent for 1 step\n");

  ASSERT_TRUE(schedd.waitForControls(4, 30000)) << read_file(log());
  std::vector<ControlOrder> got = schedd.controls();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].command, JobFlagsCmd);
  EXPECT_EQ(got[0].step_id, "127.0.0.1.9.0");
  EXPECT_EQ(got[0].value & Step::FLAG_USER_HOLD, 0);
  for (int k : {1, 2}) {
    EXPECT_EQ(got[k].command, JobPrioCmd);
    EXPECT_EQ(got[k].value, 30);
  }
  EXPECT_EQ(got[3].command, JobModifyCmd);
  EXPECT_EQ(got[3].step_id, "127.0.0.1.9.1");
  EXPECT_EQ(got[3].types, (std::vector<int>{WALL_CLOCK_LIMIT | MODIFY_EXTEND_HARD_WCLIMIT}));

  // Cancelling a user's jobs: the central manager orders each removal.
  EXPECT_EQ(jobctl({"cancel", "-u", "nobody"}, "daemon"), 1);
  EXPECT_EQ(jobctl({"cancel", "-u", "nobody"}), 0);
  EXPECT_EQ(printed, "removal ordered for 2 steps\n");
  ASSERT_TRUE(schedd.waitForTerminates(2, 30000)) << read_file(log());
  for (const TerminateOrder& t : schedd.terminates()) {
    EXPECT_EQ(t.user, "nobody");
    EXPECT_EQ(t.type, 0) << "TERMINATE_BY_REMOVE";
  }
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

}  // namespace
