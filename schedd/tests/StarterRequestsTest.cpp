// The requests of a step's starters and execution daemons, each run on a
// stream in memory as the starter sends it: the job with only the asking
// step, the spooled executable after its status, the owner's credential, the
// master port, the MPICH end of a step and the barrier count-down. Only a
// cluster daemon on one of the step's machines is served; anyone else is
// answered as for a step the daemon does not hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/OutboundTransAction.h"
#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Task.h"
#include "BarrierInboundTransaction.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "MpichReadyInboundTransaction.h"
#include "MpichTerminateStepInboundTransaction.h"
#include "ScheddStep.h"
#include "SendCredentialsInboundTransaction.h"
#include "SendExecutableInboundTransaction.h"
#include "SendJobStepInboundTransaction.h"
#include "tests/ScheddTestJobs.h"
#include "tests/ScheddTestPeer.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "sdo/testing/WireBytes.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"
#include "ScheddLockGuards.h"

namespace {

using schedd_test::record;
using wire_bytes::ints;
using wire_bytes::xstr;

// Records the hierarchical orders instead of sending them.
class RequestDaemon : public KmDaemon {
 public:
  RequestDaemon() : KmDaemon(1) {
    // The sink takes each notice and answers 1 without sending it, so state changes in the tests
    // contact nobody.
    cmNotices().setSink([](OutboundTransAction*) { return 1; });
  }
  // What a test compares of one order: the command, the step and the machines it was to go to.
  struct Order {
    int cmd;
    std::string step;
    std::vector<std::string> to;
  };
  // Copies everything into plain strings, so that orders can still be compared after the
  // communique is gone. The pointer arguments and the numbers are ignored.
  void sendHierJobCmd(HierarchicalCommunique* hc, const string& step_id, int cmd, Vector<string>*, long, int,
                      int*) override {
    Order o{cmd, step_id.c_str(), {}};
    // The cast is only for reading the size and the entries; the list is not changed.
    auto& d = const_cast<Vector<string>&>(hc->destinations());
    for (int i = 0; i < d.size(); ++i) o.to.emplace_back(d[i].c_str());
    orders.push_back(o);
  }
  void setSpool(const std::string& dir) { spool_dir_ = dir.c_str(); }
  std::vector<Order> orders;
};

// The peers a request may come from.
struct Peer {
  const char* what;
  // Without has_identity no identity is set on the transaction at all, and the other fields of
  // that peer play no part.
  bool has_identity, authenticated, cluster_daemon;
  const char* address;
};
// On the second machine rather than the first, so the tests also show that any machine of the step
// may ask, not just the master's.
const Peer kStepDaemon{"a daemon of the step's second machine", true, true, true, "127.0.0.3"};
// Each peer lacks one thing. The unauthenticated one and the user do come from an address of the
// step, and the last is a proper cluster daemon at an address that is not one of its machines.
const Peer kRefused[] = {
    {"no identity", false, false, false, ""},
    {"unauthenticated", true, false, true, "127.0.0.2"},
    {"a user, not a daemon", true, true, false, "127.0.0.2"},
    {"a daemon of another machine", true, true, true, "127.0.0.9"},
};

PeerIdentity identity_of(const Peer& p) {
  PeerIdentity id;
  id.authenticated = p.authenticated;
  id.cluster_daemon = p.cluster_daemon;
  id.address = p.address;
  // The claim names a machine of the step; only the address may decide.
  id.host = "127.0.0.2";
  // The same for every peer, the plain user included, so being uid 0 cannot be what gets a request
  // served.
  id.uid = 0;
  return id;
}

// Holds job host.3 with three steps, of which host.3.1 is parallel and running on two machines.
// run() plays one request against it and returns the bytes written in answer; the tests then look
// at those bytes, the log, the step and the orders the daemon recorded.
class StarterRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new RequestDaemon;
    mkdir(dir.file("spool").c_str(), 0700);
    d->setSpool(dir.file("spool"));
    job = make_test_job("host.3", {"host.3.0", "host.3.1", "host.3.2"});
    // Together with the executable index 2 set below, this key gives the spool file its name:
    // job000042.ickpt.2.
    job->queueKey(42);
    auto* cred = new Credential;
    // A text that turns up nowhere else, so searching the log for it shows whether the credential
    // was written there.
    cred->userName(string("owner-of-job-3"));
    cred->uid(1234);
    job->credential(cred);
    step = test_step(job, 1);
    step->mode(Step::PARALLEL);
    auto* n = new Node;
    auto* t = new Task;
    t->taskType(Task::MASTER);
    t->taskVars().executableIndex(2);
    n->addTask(t);
    step->addNode(n);
    // The machines are named by address, because that is what a peer's address is compared with.
    for (const char* name : {"127.0.0.2", "127.0.0.3"}) {
      Machine* m = Machine::get_machine(name);
      machines.push_back(m);
      Status st;
      st._state = Status::STATE_RUNNING;
      step->machines().add(*dynamic_cast<CvMachine*>(m), &st);
    }
    step->state(Step::STATE_RUNNING);
    // Filed last, when the step already has its node, machines and state.
    ASSERT_EQ(d->insertJob(job, 0), 0);
  }
  void TearDown() override {
    // As the guard refers to the daemon, it has to let go before the daemon is deleted. The job's
    // and the machines' references are given back only after the trees are cleared.
    ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
    d->clearScheddTrees("test");
    treeLock.release();
    job->rel_ref("test");
    for (Machine* m : machines) m->rel_ref("test");
    Machine::clearRegistry();
    delete d;
  }

  // Runs tx on a stream that reads `in`, as the peer p; answers what the
  // daemon wrote. consumed tells whether the input was read to its end.
  template <class T>
  std::string run(T& tx, const std::string& in, const Peer& p, bool* consumed = nullptr,
                  int* status = nullptr) {
    // The identity and the connection last only for this call, so each request needs a transaction
    // of its own. Its status and fields may still be looked at afterwards.
    PeerIdentity id = identity_of(p);
    // Always the record of host.3.1, even when the request names another step: a refused request
    // must not leave a reference on it either.
    ScheddStep* held = record_of("host.3.1");
    int refs = held->display_ref();
    schedd_test::Conn c(in);
    tx.setStream(&c.stream);
    if (p.has_identity) tx.setPeerIdentity(&id);
    tx.do_command();
    // Compares what the stream took from the peer with the length of the input, so a request that
    // leaves data unread shows up here.
    if (consumed) *consumed = c.peer->pos == c.peer->in.size();
    if (status) *status = tx.getStatus();
    EXPECT_EQ(held->display_ref(), refs) << "every step reference taken is given back";
    return c.peer->out;
  }
  // A request record holding the step id and, for the job request, the
  // starter's pid.
  static std::string request(const std::string& sid, bool with_pid = false) {
    // Both parts go into a single record: the id, then for the job request an int 4711 as the pid.
    return record(xstr(sid) + (with_pid ? ints({4711}) : std::string()));
  }
  // The reference is given back before returning, so the pointer is borrowed and good only while
  // the daemon still holds the job. The result is null for a step it does not know.
  ScheddStep* record_of(const char* sid) {
    ScheddStep* ss = d->findStep(string(sid), "test");
    if (ss) ss->rel_stepRef("test");
    return ss;
  }

  TempDir dir{"starterreq"};
  RequestDaemon* d = nullptr;
  KmJob* job = nullptr;
  KmStep* step = nullptr;
  std::vector<Machine*> machines;
};

// The step ids of the job decoded from the record that begins bytes.
std::vector<std::string> job_steps(const std::string& bytes, unsigned route_flag) {
  // An empty result means that nothing could be decoded, and "not a job" that something else came.
  // Neither can be mistaken for a list of step ids.
  CvStream s(new BufferFileDesc(bytes));
  s.decode();
  s.routeFlag(route_flag);
  Element* e = nullptr;
  std::vector<std::string> ids;
  if (Element::route_decode(s, e) && e) {
    if (auto* j = dynamic_cast<Job*>(e)) {
      Job::cursor_t c = nullptr;
      for (Step* st = j->getFirstJobStep(c); st; st = j->getNextJobStep(c))
        ids.emplace_back(st->id().c_str());
    } else {
      ids.emplace_back("not a job");
    }
  }
  if (e) release_element(e);
  return ids;
}

TEST_F(StarterRequestsTest, JobStepSendsTheJobWithOnlyTheAskingStepAndReadsTheStartersAck) {
  SendJobStepInboundTransaction tx;
  bool consumed = false;
  int status = 0;
  // The starter's acknowledgement is a second record, put in the input beforehand because the peer
  // in memory cannot wait for the job to arrive. The daemon reads it after sending the job.
  std::string out = run(tx, request("host.3.1", true) + record(ints({1})), kStepDaemon, &consumed, &status);
  const std::string ack = record(ints({1}));
  ASSERT_GT(out.size(), ack.size());
  // The first record is 8 bytes, 4 of header and 4 for the int. What follows is the job, decoded
  // on its own below.
  EXPECT_EQ(out.substr(0, ack.size()), ack) << "the int 1 alone in its record comes first";
  EXPECT_EQ(job_steps(out.substr(ack.size()), SendJobStepInboundTransaction::kJobRouteFlag),
            std::vector<std::string>{"host.3.1"});
  EXPECT_TRUE(consumed) << "the pid and the starter's acknowledgement are read";
  EXPECT_EQ(status, 1);
  // Leaving out steps concerns only what is sent. The job in the daemon must keep all three.
  EXPECT_NE(test_step(job, 2), nullptr) << "the daemon's job keeps its steps";
}

TEST_F(StarterRequestsTest, JobStepAnswersZeroAloneForAnUnknownStepAndForAnyoneButTheStepsDaemons) {
  // The job has steps 0 to 2, so host.3.7 is unknown and is asked for by a peer that would
  // otherwise be served. The refused peers ask for a step that does exist, and both kinds must get
  // the same answer and log line.
  std::vector<std::pair<std::string, Peer>> cases = {{"host.3.7", kStepDaemon}};
  for (const Peer& p : kRefused) cases.emplace_back("host.3.1", p);
  for (const auto& [sid, peer] : cases) {
    CaptureLog log(D_ALWAYS);
    SendJobStepInboundTransaction tx;
    int status = 0;
    EXPECT_EQ(run(tx, request(sid, true), peer, nullptr, &status), record(ints({0}))) << peer.what;
    // Unlike the executable and credential requests, which end with status 0 and no answer, this
    // one has told the starter 0 and may go on.
    EXPECT_EQ(status, 1) << "the connection stays in step: " << peer.what;
    EXPECT_NE(log.text().find("SEND_JOB_STEP: Cannot find the data for step " + sid + "."), std::string::npos)
        << peer.what;
  }
}

TEST_F(StarterRequestsTest, JobStepFilterPassesEverythingButOtherSteps) {
  SendJobStepInboundTransaction tx;
  // Set by hand, as no request is read here; the filter compares each step with this id.
  tx.sid = "host.3.1";
  EXPECT_EQ(tx.enableRoute(job), 1);
  EXPECT_EQ(tx.enableRoute(job->credential()), 1);
  EXPECT_EQ(tx.enableRoute(test_step(job, 1)), 1);
  EXPECT_EQ(tx.enableRoute(test_step(job, 0)), 0);
  EXPECT_EQ(tx.enableRoute(test_step(job, 2)), 0);
  // A null element is refused rather than looked into.
  EXPECT_EQ(tx.enableRoute(nullptr), 0);
}

// Reads a status record and, after status 1, the file that follows.
struct ExecutableAnswer {
  // Stays -1 when no status record could be read, which keeps silence apart from an answer of 0.
  int status = -1;
  std::string file;
  bool file_read = false;
};
// Reads an answer as the starter does. Each early return leaves file_read false, so a caller can
// tell an empty file from one that never came.
ExecutableAnswer read_executable_answer(const std::string& out, const std::string& scratch) {
  ExecutableAnswer a;
  CvStream s(new BufferFileDesc(out));
  s.decode();
  // The rest of the status record has to be skipped, or the file would be read from the wrong
  // place.
  if (!s.route(a.status) || !s.skiprecord()) return a;
  if (a.status != 1) return a;
  FileDesc* fd = FileDesc::open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (!fd) return a;
  NetFile f(fd, &s, string(scratch.c_str()));
  a.file_read = f.receive() >= 0;
  // Closed before the file is read again by its name.
  delete fd;
  a.file = read_file(scratch);
  return a;
}

TEST_F(StarterRequestsTest, ExecutableFollowsStatusOneFromTheSpool) {
  // The path is the spool directory, the job's queue key 42 in six digits and the executable index
  // 2 of the master task.
  std::string spooled = dir.file("spool") + "/job000042.ickpt.2";
  write_file(spooled, "#!/bin/sh\necho the step's program\n");
  SendExecutableInboundTransaction tx;
  bool consumed = false;
  std::string out = run(tx, request("host.3.1"), kStepDaemon, &consumed);
  ExecutableAnswer a = read_executable_answer(out, dir.file("received"));
  EXPECT_EQ(a.status, 1);
  EXPECT_TRUE(a.file_read);
  EXPECT_EQ(a.file, "#!/bin/sh\necho the step's program\n");
  EXPECT_TRUE(consumed);
  EXPECT_EQ(tx.getStatus(), 1);
}

TEST_F(StarterRequestsTest, MissingExecutableIsStatusZeroAndNoFile) {
  CaptureLog log(D_ALWAYS);
  SendExecutableInboundTransaction tx;
  std::string out = run(tx, request("host.3.1"), kStepDaemon);
  // A single record with 0. Anything after it would be taken by the starter as the start of the
  // next message.
  EXPECT_EQ(out, record(ints({0}))) << "no file data follows";
  std::string text = log.text();
  std::string path = dir.file("spool") + "/job000042.ickpt.2";
  size_t missing = text.find("SEND_EXECUTABLE: Step host.3.1 cannot find executable.");
  size_t neither = text.find("SEND_EXECUTABLE: Step host.3.1 cannot find exec " + path + " nor ckpt file .");
  ASSERT_NE(missing, std::string::npos) << text;
  ASSERT_NE(neither, std::string::npos) << text;
  // The general message has to come before the one that names the paths tried.
  EXPECT_LT(missing, neither);
}

TEST_F(StarterRequestsTest, ExecutableIsNotAnsweredForAnUnknownStepNorForAnyoneButTheStepsDaemons) {
  // The file is there for once, so an empty answer can only come from the step or the peer, not
  // from a missing executable.
  write_file(dir.file("spool") + "/job000042.ickpt.2", "secret program\n");
  std::vector<std::pair<std::string, Peer>> cases = {{"host.3.7", kStepDaemon}};
  for (const Peer& p : kRefused) cases.emplace_back("host.3.1", p);
  for (const auto& [sid, peer] : cases) {
    CaptureLog log(D_ALWAYS);
    SendExecutableInboundTransaction tx;
    int status = 1;
    EXPECT_EQ(run(tx, request(sid), peer, nullptr, &status), "") << peer.what;
    EXPECT_EQ(status, 0) << "the connection ends, so the starter's read fails: " << peer.what;
    EXPECT_NE(log.text().find("SEND_EXECUTABLE: Invalid step " + sid + "."), std::string::npos) << peer.what;
  }
}

TEST_F(StarterRequestsTest, CredentialIsRoutedToTheStepsDaemonAndNeverLogged) {
  // Debug, trace and route messages are captured too, because the name could slip out at those
  // levels while the credential is encoded.
  CaptureLog log(D_ALWAYS | D_TRANSACTION | D_FULLDEBUG | D_COMMAND_TRACE | D_ROUTE);
  SendCredentialsInboundTransaction tx;
  bool consumed = false;
  std::string out = run(tx, request("host.3.1"), kStepDaemon, &consumed);
  CvStream s(new BufferFileDesc(out));
  s.decode();
  s.routeFlag(SendCredentialsInboundTransaction::kCredentialRouteFlag);
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(s, e));
  auto* c = dynamic_cast<Credential*>(e);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->userName().c_str()), "owner-of-job-3");
  EXPECT_EQ(c->uid(), 1234u);
  release_element(e);
  // Skipping succeeds only if the record was ended properly after the credential.
  EXPECT_TRUE(s.skiprecord()) << "the credential ends its record";
  EXPECT_TRUE(consumed);
  EXPECT_EQ(tx.getStatus(), 1);
  EXPECT_EQ(log.text().find("owner-of-job-3"), std::string::npos) << log.text();
}

TEST_F(StarterRequestsTest, CredentialIsNotSentForAnUnknownStepNorToAnyoneButTheStepsDaemons) {
  std::vector<std::pair<std::string, Peer>> cases = {{"host.3.7", kStepDaemon}};
  for (const Peer& p : kRefused) cases.emplace_back("host.3.1", p);
  for (const auto& [sid, peer] : cases) {
    CaptureLog log(D_ALWAYS);
    SendCredentialsInboundTransaction tx;
    int status = 1;
    // Nothing at all is written, not even a 0, and the failed status ends the request.
    EXPECT_EQ(run(tx, request(sid), peer, nullptr, &status), "") << peer.what;
    EXPECT_EQ(status, 0) << peer.what;
    EXPECT_NE(log.text().find("SEND_CREDENTIALS: Unable to find step " + sid + " requested by"),
              std::string::npos)
        << peer.what;
    // The refusal is logged with the step's id, but the owner's name must not appear in it.
    EXPECT_EQ(log.text().find("owner-of-job-3"), std::string::npos) << peer.what;
  }
}

TEST_F(StarterRequestsTest, MasterPortIsStoredOnlyFromTheStepsDaemons) {
  for (const Peer& p : kRefused) {
    MpichReadyInboundTransaction tx;
    EXPECT_EQ(run(tx, record(xstr("host.3.1") + ints({4321})), p), "") << p.what;
    // -1 is the value before any starter has reported a port, so a refused 4321 would show.
    EXPECT_EQ(record_of("host.3.1")->master_port, -1) << p.what;
  }
  CaptureLog log(D_ALWAYS);
  MpichReadyInboundTransaction unknown;
  run(unknown, record(xstr("host.3.7") + ints({4321})), kStepDaemon);
  EXPECT_NE(log.text().find("MPICH_READY: Invalid step host.3.7."), std::string::npos);

  MpichReadyInboundTransaction tx;
  bool consumed = false;
  EXPECT_EQ(run(tx, record(xstr("host.3.1") + ints({4321})), kStepDaemon, &consumed), "") << "no answer";
  EXPECT_TRUE(consumed);
  EXPECT_EQ(record_of("host.3.1")->master_port, 4321);
  // The port belongs to the asking step alone; its neighbour in the same job keeps -1.
  EXPECT_EQ(record_of("host.3.0")->master_port, -1);
}

TEST_F(StarterRequestsTest, MpichTerminateAppendsItsTextAndRemovesTheStep) {
  for (const Peer& p : kRefused) {
    MpichTerminateStepInboundTransaction tx;
    run(tx, record(xstr("host.3.1") + xstr("task 3 failed")), p);
    // The state is checked after each peer, so a failure names the one that got through.
    EXPECT_EQ(step->state(), Step::STATE_RUNNING) << p.what;
  }
  string before;
  EXPECT_EQ(std::string(step->getMessages(before).c_str()), "") << "no refused request wrote to the step";

  MpichTerminateStepInboundTransaction tx;
  bool consumed = false;
  EXPECT_EQ(run(tx, record(xstr("host.3.1") + xstr("task 3 failed")), kStepDaemon, &consumed), "");
  EXPECT_TRUE(consumed);
  string messages;
  EXPECT_NE(std::string(step->getMessages(messages).c_str()).find("task 3 failed"), std::string::npos);
  // The step only begins to be removed here: its machines were running, so they are sent a kill
  // and the step waits for them.
  EXPECT_EQ(step->state(), Step::STATE_REMOVE_PENDING);
  // One order serves both machines, since the hierarchical message carries its own list of
  // destinations.
  ASSERT_EQ(d->orders.size(), 1u);
  EXPECT_EQ(d->orders[0].cmd, KillJobCmd);
  EXPECT_EQ(test_step(job, 0)->state(), Step::STATE_IDLE) << "the job's other steps are left alone";
}

// The count is -1 between cycles. With 4 machines the first report makes it 3, then 2 and 1; the
// fourth opens the barrier and sets it back to -1, and a fifth starts a new cycle at 3. With one
// machine every report opens it, and with none it never opens.
TEST_F(StarterRequestsTest, BarrierCountsDownOneCyclePerMachineCount) {
  struct Case {
    int machines;
    std::vector<int> counts;  // after each report
    std::vector<bool> opens;
  } cases[] = {
      {4, {3, 2, 1, -1, 3}, {false, false, false, true, false}},
      {1, {-1, -1}, {true, true}},
      {0, {-1, -1}, {false, false}},
  };
  for (const Case& c : cases) {
    // A step of its own, outside the daemon, since the count needs nothing but the step and its
    // machines.
    KmStep s;
    for (int i = 0; i < c.machines; ++i) {
      Machine* m = Machine::get_machine(("192.0.2." + std::to_string(i + 1)).c_str());
      s.machines().add(*dynamic_cast<CvMachine*>(m));
      m->rel_ref("test");
    }
    for (size_t k = 0; k < c.counts.size(); ++k) {
      EXPECT_EQ(BarrierInboundTransaction::countReport(&s), c.opens[k])
          << c.machines << " machines, report " << k;
      EXPECT_EQ(s.barrier_count, c.counts[k]) << c.machines << " machines, report " << k;
    }
  }
}

TEST_F(StarterRequestsTest, BarrierOpensOnceEveryMachineReportedAndSendsTheReleaseToAll) {
  for (const Peer& p : kRefused) {
    BarrierInboundTransaction tx;
    run(tx, request("host.3.1"), p);
  }
  // Had one of the four refused reports been counted, the barrier would already be in a cycle of
  // two.
  EXPECT_EQ(step->barrier_count, -1) << "refused reports are not counted";
  BarrierInboundTransaction unknown;
  EXPECT_EQ(run(unknown, request("host.3.7"), kStepDaemon), "");

  BarrierInboundTransaction first;
  bool consumed = false;
  EXPECT_EQ(run(first, request("host.3.1"), kStepDaemon, &consumed), "") << "no answer";
  EXPECT_TRUE(consumed);
  // Two machines less this report leaves 1, and no release may be sent yet.
  EXPECT_EQ(step->barrier_count, 1);
  EXPECT_TRUE(d->orders.empty());
  BarrierInboundTransaction second;
  run(second, request("host.3.1"), kStepDaemon);
  EXPECT_EQ(step->barrier_count, -1);
  ASSERT_EQ(d->orders.size(), 1u);
  EXPECT_EQ(d->orders[0].cmd, BarrierCmd);
  EXPECT_EQ(d->orders[0].step, "host.3.1");
  // The release goes to both machines, the one that reported last included, because all of them
  // are waiting.
  EXPECT_EQ(d->orders[0].to, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
}

// Each input ends before the request is complete. Three are empty, two hold the id but not the
// value after it, and in one the string's length says 40 while only 2 bytes follow.
TEST_F(StarterRequestsTest, UnreadableRequestsFailWithoutAnAnswer) {
  struct Case {
    const char* what;
    std::function<InboundTransAction*()> make;
    std::string in;
  } cases[] = {
      {"job step, no id", [] { return new SendJobStepInboundTransaction; }, ""},
      {"executable, cut id", [] { return new SendExecutableInboundTransaction; }, record(ints({40}) + "ab")},
      {"credentials, no id", [] { return new SendCredentialsInboundTransaction; }, ""},
      {"master port, no port", [] { return new MpichReadyInboundTransaction; }, record(xstr("host.3.1"))},
      {"terminate, no text", [] { return new MpichTerminateStepInboundTransaction; },
       record(xstr("host.3.1"))},
      {"barrier, no id", [] { return new BarrierInboundTransaction; }, ""},
  };
  for (const Case& c : cases) {
    InboundTransAction* tx = c.make();
    // Held over run() so that the status can still be read, and given back afterwards to let the
    // transaction go.
    tx->get_ref("test");
    int status = 1;
    EXPECT_EQ(run(*tx, c.in, kStepDaemon, nullptr, &status), "") << c.what;
    EXPECT_EQ(status, 0) << c.what;
    tx->rel_ref("test");
  }
  // A request that names the step but breaks off after the id must not have touched it: no end of
  // the step and no port.
  EXPECT_EQ(step->state(), Step::STATE_RUNNING);
  EXPECT_EQ(record_of("host.3.1")->master_port, -1);
}

}  // namespace
