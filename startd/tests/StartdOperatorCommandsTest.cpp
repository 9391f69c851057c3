// The execution daemon's operator and query commands: who may give the
// master's orders, the machine-wide state they leave, the class drains of
// the machine record, and the answers of the job and workload queries.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DrainClassInboundTransaction.h"
#include "DrainInboundTransaction.h"
#include "QlmStatCommand.h"
#include "QueryJobInboundTransaction.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "StartdRunpolicyMerge.h"
#include "StarterTable.h"
#include "api/common/QueryParms.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Status.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvType.h"
#include "sdo/Element.h"
#include "tests/StartdTestFixture.h"
#include "util/Ref.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"

namespace {
using namespace startd_unit;

TEST(StartdOperatorCommandsTest, TheMastersOrdersAreTakenOnlyFromThisMachinesMaster) {
  struct Case {
    const char* what;
    bool authenticated;
    bool daemon;
    const char* address;
    const char* host;
    int shutting_down;
    int filtered;
  } cases[] = {
      {"the master over loopback", true, true, "127.0.0.1", "elsewhere", 0, 0},
      {"the master over the unix socket", true, true, "unix", "", 0, 0},
      {"the master while the daemon shuts down", true, true, "127.0.0.1", "", 1, 1},
      {"a user of the node", true, false, "127.0.0.1", "", 0, 1},
      {"a daemon of another machine", true, true, "10.1.2.3", "other.example", 0, 1},
      {"an unauthenticated peer", false, false, "127.0.0.1", "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Startd d(1);
    d.shutting_down = c.shutting_down;
    PeerIdentity id;
    id.authenticated = c.authenticated;
    id.cluster_daemon = c.daemon;
    id.uid = c.daemon ? 0 : 1000;
    id.address = c.address;
    id.host = c.host;
    CaptureLog log(D_ALWAYS);
    DrainInboundTransaction drain;
    DrainClassInboundTransaction drain_class;
    for (InboundTransAction* t : std::vector<InboundTransAction*>{&drain, &drain_class}) {
      t->setPeerIdentity(&id);
      EXPECT_EQ(t->commandFilter(), c.filtered);
      t->setPeerIdentity(nullptr);
    }
    bool told = log.text().find("is not the master of this machine.") != std::string::npos;
    // A refusal because of the peer is logged, one because the daemon shuts down is not. Both
    // commands write to the same captured log, so this shows that at least one of them wrote the
    // line.
    EXPECT_EQ(told, c.filtered && !c.shutting_down) << log.text();
  }
  DrainInboundTransaction nobody;
  EXPECT_EQ(nobody.commandFilter(), 1) << "a connection without an identity";
}

// The state word is a set of bits: 0x100 for flush, 0x200 for drain and 0x400 for suspend, so
// flush then suspend gives 0x100 + 0x400 = 0x500. In the reported name suspend wins over the other
// two.
TEST(StartdOperatorCommandsTest, NodeOrdersLeaveTheStateWordAndItsName) {
  using Op = void (*)(StarterTable&);
  // Lambdas without captures convert to plain function pointers, so a case can list its orders and
  // the count of drains below can compare them with drain.
  Op suspend = [](StarterTable& t) { t.suspend(); };
  Op resume = [](StarterTable& t) { t.resume(); };
  Op flush = [](StarterTable& t) { t.flush(); };
  Op drain = [](StarterTable& t) { t.drain(StarterTable::OTHERS); };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    int status;
    const char* name;  // getGlobalStateInfo from "Idle"
  } cases[] = {
      {"drained", {drain}, 0x200, "Drain"},
      {"drained twice", {drain, drain}, 0x200, "Drain"},
      {"flushed", {flush}, 0x100, "Flush"},
      {"suspended and flushed", {flush, suspend}, 0x500, "Suspend"},
      {"suspended and drained", {drain, suspend}, 0x600, "Suspend"},
      {"a drain resumed", {drain, resume}, 0, "Idle"},
      {"a suspended and drained node resumed", {drain, suspend, resume}, 0, "Idle"},
      {"resumed, then drained", {resume, drain}, 0x200, "Drain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Startd d(1);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    for (Op op : c.ops) op(d.Starters);
    EXPECT_EQ(d.Starters.globalStatus(), c.status);
    string name("Idle");
    // The name goes in as "Idle" and has to come back unchanged when no order is in force, as
    // after a drain and a resume.
    d.Starters.getGlobalStateInfo(name);
    EXPECT_STREQ(name.c_str(), c.name);
    int drains = 0;
    // Drain, drain counts 2 and expects the "Already drained" line; drain, resume counts 1 and
    // must not log it.
    for (Op op : c.ops) drains += op == drain;
    std::string text = log.text();
    EXPECT_EQ(text.find("Already drained. DRAIN command ignored.") != std::string::npos, drains > 1) << text;
  }
}

// A stand-in starter that the orders can signal: it ignores the suspend
// order's SIGUSR1 (SIGCONT leaves a running process as it is). Answers its
// pid once it ignores the signal, or -1.
pid_t signal_proof_starter() {
  // The pipe holds the parent until the child has sent one byte, which it does after ignoring
  // SIGUSR1. Without that wait an early suspend order could end the child, because the signal's
  // default action terminates a process.
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGUSR1, SIG_IGN);
    if (write(p[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  // The parent's copy of the write end has to be closed before the read: if the child exits
  // without writing, read then returns 0 instead of blocking for ever.
  close(p[1]);
  char c = 0;
  bool ready = pid > 0 && read(p[0], &c, 1) == 1;
  close(p[0]);
  if (pid > 0 && !ready) ScopedChild reaped(pid);
  return ready ? pid : -1;
}

// Races one suspend against one resume over 16 steps that share one starter process. Either order
// may win a round, but afterwards each step has to match the node's state word; a mix would mean
// that the two orders had interleaved.
TEST(StartdOperatorCommandsTest, SuspendAndResumeAtOnceLeaveTheStepsAsTheNodeReportsThem) {
  constexpr int kSteps = 16;
  constexpr int kRounds = 200;
  constexpr int kRunning = 2, kSuspended = 16;  // StartdStep::State
  Startd d(1);
  ScopedChild starter(signal_proof_starter());
  ASSERT_TRUE(starter);
  std::vector<std::unique_ptr<TableStep>> steps;
  for (int i = 1; i <= kSteps; ++i) {
    std::string id = "h.example." + std::to_string(i) + ".0";
    steps.emplace_back(new TableStep(d, Status::STATE_RUNNING, id.c_str()));
    (*steps.back())->StarterPid = starter.get();
  }
  CaptureLog log(D_ALWAYS);
  std::string disagreement;
  for (int round = 0; round < kRounds && disagreement.empty(); ++round) {
    // From a suspended node both orders act on every step, from a resumed
    // one the suspend alone does.
    d.Starters.suspend();
    // Round 0 starts from a suspended node, round 1 from a resumed one, and so on by turns.
    if (round % 2) d.Starters.resume();
    // A starting gate: each thread adds 1 and spins until the count is 2, so neither order begins
    // before both threads are running.
    std::atomic<int> ready{0};
    auto at_once = [&](void (StarterTable::*order)()) {
      // The order is copied because at_once may return before the thread uses it. The rest is
      // captured by reference, which holds because both threads are joined within the round.
      return std::thread([&, order] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        (d.Starters.*order)();
      });
    };
    std::thread suspend = at_once(&StarterTable::suspend);
    std::thread resume = at_once(&StarterTable::resume);
    suspend.join();
    resume.join();
    bool suspended = (d.Starters.globalStatus() & StarterTable::SUSPENDED) != 0;
    for (auto& s : steps)
      if ((*s)->State != (suspended ? kSuspended : kRunning))
        disagreement = "round " + std::to_string(round) + ": step " + (*s)->id().c_str() + " in state " +
                       std::to_string((*s)->State) + " on a node " + (suspended ? "suspended" : "resumed");
    log.clear();
  }
  EXPECT_EQ(disagreement, "");
  // Takes the process id out of the steps while the child still exists; the steps, declared after
  // starter, are destroyed before it.
  for (auto& s : steps) (*s)->StarterPid = 0;
}

// The word allclasses stands for all classes only as the first entry: {"short", "allclasses"}
// drains short alone, the second name counting as an unknown class. An unknown name is passed over
// and does not stop the others.
TEST(StartdOperatorCommandsTest, ClassDrainsTakeTheNamedKnownClassesOrAllOfThem) {
  // The class stanzas go into static configuration shared by the whole test program, which is why
  // initialize runs here and again at the end.
  CvConfig::initialize();
  for (const char* n : {"batch", "short", "long"})
    CvConfig::add_stanza(n, CV_ClassType)->set_config_count(CvConfig::global_config_count);
  auto list = [](std::vector<std::string> names) {
    Vector<string> v(0, 5);
    for (const std::string& n : names) v.insert(string(n.c_str()));
    return v;
  };
  struct Case {
    const char* what;
    std::vector<std::string> drain;
    std::vector<std::string> resume;
    std::vector<std::string> drained;  // of batch, short, long
  } cases[] = {
      {"named classes, an unknown one skipped", {"batch", "nosuch"}, {}, {"batch"}},
      {"allclasses first", {"allclasses"}, {}, {"batch", "short", "long"}},
      {"allclasses second is unknown", {"short", "allclasses"}, {}, {"short"}},
      {"all drained, one resumed", {"allclasses"}, {"long"}, {"batch", "short"}},
      {"all drained, all resumed", {"allclasses"}, {"allclasses"}, {}},
      {"an empty list", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartdMachine m("node.example");
    {
      // The machine's run policy of this reading: the configured classes.
      MachineLockGuard hold(m, "test");
      auto policy = Ref<CvRunpolicy>::adopt(StartdRunpolicyMerge::build(m, nullptr), "test");
      m.setCurrentRunpolicy(policy.get());
    }
    CaptureLog log(D_ALWAYS);
    m.drain_class(list(c.drain));
    // An empty resume list means that no resume is given at all, whereas drain_class is called
    // with an empty list too, as that is one of the cases.
    if (!c.resume.empty()) m.resume_class(list(c.resume));
    // Collected in the fixed order batch, short, long, so a case has to list its expected classes
    // in that order, whatever order the command named them in.
    std::vector<std::string> drained;
    for (const char* n : {"batch", "short", "long"})
      if (m.classDrained(string(n))) drained.push_back(n);
    EXPECT_EQ(drained, c.drained);
    EXPECT_NE(log.text().find("Got DRAIN_CLASS command."), std::string::npos);
    // An empty drain list still logs the command itself but not the line about the starters.
    EXPECT_EQ(log.text().find("The max_starters  are") != std::string::npos, !c.drain.empty()) << log.text();
  }
  CvConfig::initialize();
}

// Sends a QueryParms with flag and list (step ids, or process ids for
// QUERY_PROCID) to the handler h on a stream pair.
template <class Handler>
void run_query(Handler& h, StreamPair& p, int flag, const std::vector<std::string>& list) {
  // One thread plays both ends in turn: the request is written whole, then the handler runs, then
  // the caller reads. Request and answer therefore each have to fit in the pair's buffers.
  Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "test");
  q->Flag = flag;
  for (const std::string& id : list)
    (flag == QUERY_PROCID ? q->ProcList : q->StepList).insert(string(id.c_str()));
  p.peer->encode();
  Element* e = q.get();
  // A failed ASSERT_TRUE returns from this helper only; the caller goes on, with the peer's stream
  // still set to encode.
  ASSERT_TRUE(p.peer->route(e) && p.peer->endofrecord(1));
  h.setStream(p.node);
  h.do_command();
  p.peer->decode();
}

// The QUERY_STEPID bit decides in these cases: the answer is 3 when it is set, also beside
// QUERY_USER, and 1 without it.
TEST(StartdOperatorCommandsTest, TheWorkloadQueryAnswersThreeForStepIdsThenAnEmptyRecord) {
  struct Case {
    int flag;
    int answer;
  } cases[] = {{QUERY_STEPID, 3}, {QUERY_STEPID | QUERY_USER, 3}, {QUERY_JOBID, 1}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    StreamPair p;
    QlmStatCommand h;
    run_query(h, p, c.flag, {});
    int answer = 0, more = 0;
    // Skipping the rest of the first record makes the next route look into the second one, where
    // the missing integer makes it fail as expected.
    ASSERT_TRUE(p.peer->route(answer) && p.peer->skiprecord());
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(p.peer->route(more)) << "an empty record follows";
    EXPECT_TRUE(p.peer->skiprecord());
  }
}

// Unlike the workload query, this one wants the flag to be exactly QUERY_STEPID: with QUERY_JOBID
// added, even a known step yields only the 9. An unknown id is passed over, so steps 2, 9 and 1
// answer job 2, job 1 and then 9.
TEST(StartdOperatorCommandsTest, TheJobQueryAnswersTheListedStepsJobsInOrderThenNine) {
  Startd d(1);
  TableStep a(d, Status::STATE_RUNNING, "h.example.1.0");
  TableStep b(d, Status::STATE_RUNNING, "h.example.2.0");
  struct Case {
    const char* what;
    int flag;
    std::vector<std::string> list;
    std::vector<std::string> answer;
  } cases[] = {
      {"three ids, one unknown",
       QUERY_STEPID,
       {"h.example.2.0", "h.example.9.0", "h.example.1.0"},
       {"h.example.2", "h.example.1", "9"}},
      {"step ids with another bit", QUERY_STEPID | QUERY_JOBID, {"h.example.1.0"}, {"9"}},
      {"process ids", QUERY_PROCID, {"1", "2"}, {"9"}},
      {"an empty step list", QUERY_STEPID, {}, {"9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPair p;
    QueryJobInboundTransaction h;
    run_query(h, p, c.flag, c.list);
    std::vector<std::string> got;
    // The bound ends the loop if the closing integer never comes; the longest expected answer has
    // three elements.
    for (int n = 0; n < 10; ++n) {
      Element* e = nullptr;
      ASSERT_TRUE(Element::route_decode(*p.peer, e) && e);
      // Jobs and the closing integer come in the same record, and only the decoded element's type
      // tells them apart. The loop releases each element after copying what it needs.
      if (Job* j = dynamic_cast<Job*>(e)) {
        got.push_back(j->id().c_str());
        release_element(j);
        continue;
      }
      int v = 0;
      EXPECT_TRUE(e->to_int(v));
      release_element(e);
      got.push_back(std::to_string(v));
      break;
    }
    EXPECT_TRUE(p.peer->skiprecord());
    EXPECT_EQ(got, c.answer);
  }
}

// Bytes waiting to be read on fd.
int unread(int fd) {
  // A failed ioctl gives -1, which the stall check below does not take for waiting bytes.
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Runs in a strict order: send the request, wait until the handler is stuck in a write, take the
// step's lock from another thread, and only then read. Reading earlier would let the handler go on
// and could hide a lock held during the write.
TEST(StartdOperatorCommandsTest, AJobQueryItsClientDoesNotReadHoldsNoStepLock) {
  constexpr int kCopies = 40;  // the answer outgrows the socket's buffers
  Startd d(1);
  TableStep a(d, Status::STATE_RUNNING, "h.example.1.0");
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int small = 4096;
  // Small buffers at both ends make the writer block early. The kernel may grant more than was
  // asked, so the length check below demands an answer of more than 8 * 4096 = 32768 bytes.
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Longer than every wait below: a write blocked under the step lock
  // outlasts the test's wait for that lock.
  auto* node_end = new CvSocket(fds[1]);
  node_end->setTimeouts(60000, 60000);
  CvStream node(node_end);
  auto* peer_end = new CvSocket(fds[0]);
  peer_end->setTimeouts(10000, 10000);
  CvStream peer(peer_end);

  Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "test");
  q->Flag = QUERY_STEPID;
  // Naming the same step 40 times asks for 40 copies of its job, which makes a long answer out of
  // a single table entry.
  for (int i = 0; i < kCopies; ++i) q->StepList.insert(string("h.example.1.0"));
  peer.encode();
  Element* e = q.get();
  ASSERT_TRUE(peer.route(e) && peer.endofrecord(1));

  // What routing the jobs and the ending 9 straight into the record makes.
  auto* buffer = new BufferFileDesc;
  CvStream direct(buffer);
  direct.encode();
  for (int i = 0; i < kCopies; ++i) {
    direct.routeFlag(make_route_flag(CV_XactStartd, CV_XactCommand, QueryJobsCmd));
    Element* job = a->job();
    ASSERT_TRUE(direct.route(job));
  }
  Element* end = Element::allocate_int(9);
  ASSERT_TRUE(direct.route(end) && direct.endofrecord(1));
  end->deallocate();
  ASSERT_GT(buffer->bytes().size(), 8u * static_cast<size_t>(small));

  CaptureLog log(D_ALWAYS);
  QueryJobInboundTransaction h;
  // Set once do_command has returned: it tells a stalled handler from a finished one, and later
  // lets the reading loop end.
  std::atomic<bool> answered{false};
  std::thread query([&] {
    h.setStream(&node);
    h.do_command();
    answered = true;
  });
  // The client reads nothing until the handler's writes have stopped.
  int last = -1;
  auto since = std::chrono::steady_clock::now();
  // Stalled means that bytes are waiting, their number has not changed for more than 300 ms and
  // the handler has not returned. A change restarts the clock: if the last one was seen at 100 ms,
  // the check can hold only after 400 ms.
  bool stalled = eventually(
      [&] {
        int now = unread(fds[0]);
        auto t = std::chrono::steady_clock::now();
        if (now != last) {
          last = now;
          since = t;
        }
        return now > 0 && !answered && t - since > std::chrono::milliseconds(300);
      },
      20000);
  std::atomic<bool> locked{false};
  // The lock is tried on a thread of its own because this thread still has to empty the socket.
  // Waiting for the lock here would block both sides if the handler held it.
  std::thread order([&] {
    StepLockGuard hold(*a.get(), "test");
    locked = true;
  });
  bool lock_free = eventually([&] { return locked.load(); }, 20000);
  // Read to the end of the answer on every path, so that both threads end.
  std::string got;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       std::chrono::steady_clock::now() < until;) {
    pollfd p{fds[0], POLLIN, 0};
    char chunk[4096];
    // The poll comes before the look at answered, so that bytes still in the socket after the
    // handler's return are read first. Once it has returned, 100 ms without data ends the loop.
    if (poll(&p, 1, 100) == 1) {
      // Reads the descriptor directly, past the peer stream, because the raw bytes are what is
      // compared.
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    } else if (answered) {
      break;
    }
  }
  // Both threads use this test's locals by reference, and destroying a std::thread that was not
  // joined terminates the program.
  query.join();
  order.join();
  EXPECT_TRUE(stalled) << "the handler's writes never stopped: the answer fits the socket";
  EXPECT_TRUE(lock_free) << "the step's lock waited for a client that does not read";
  // Compared inside EXPECT_TRUE, so that a failure prints the two sizes and not the binary
  // contents.
  EXPECT_TRUE(got == buffer->bytes()) << "the answer's bytes changed: " << got.size() << " bytes, not "
                                      << buffer->bytes().size();
}

}  // namespace
