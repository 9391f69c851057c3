// The master port order of a parallel batch step: when it is sent (every
// machine ready, a parallel batch step), what the one hierarchical message
// carries as received by an execution-daemon peer on a loopback port, and
// which machine a failure report rejects the step on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddMasterPort.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "ScheddLockGuards.h"

namespace {

// One hierarchical message as an execution daemon received it.
struct Received {
  std::vector<std::string> destinations;
  std::string originator;
  std::string payload;  // the payload's type name
  std::string step_id;
  int port = 0;
  std::string master;
};

// An execution daemon's stream port on 127.0.0.1 that reads hierarchical
// messages through the real framing (preamble, command number, communique,
// acknowledgement) and records them. It does not pass them on, so with a
// fan-out of 1 the one connection carries the whole destination list.
class StartdPeer {
 public:
  StartdPeer() : listener_(AF_INET, SOCK_STREAM) {
    if (listener_.listen(0, 8, "127.0.0.1") == 0) port_ = listener_.localPort();
    thread_ = std::thread([this] { run(); });
  }
  ~StartdPeer() {
    stopping_ = true;
    listener_.shutdown(SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }
  // Waits at most ms for n messages; answers what arrived.
  std::vector<Received> waitFor(size_t n, int ms = 30000) {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
    return got_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    got_.clear();
  }

 private:
  void run() {
    while (!stopping_) {
      CvSocket* c = listener_.accept();
      if (!c) return;
      serve(c);
    }
  }
  void serve(CvSocket* c) {
    c->setTimeouts(5000, 5000);
    CvStream s(c);
    s.routeFlag(make_route_flag(CV_XactSchedd, CV_XactStartd, HierarchicalMessageCmd));
    s.decode();
    if (!s.skiprecord()) return;  // the preamble
    s.encode();
    int version = CV_PROTOCOL_VERSION;
    if (!s.route(version) || !s.endofrecord(1)) return;
    s.decode();
    int number = 0;
    auto* hc = new HierarchicalCommunique;
    hc->get_ref("StartdPeer");
    Element* e = hc;
    if (s.route(number) && number == HierarchicalMessageCmd && s.route(e) && s.skiprecord()) {
      Received r;
      auto& d = const_cast<Vector<string>&>(hc->destinations());
      for (int i = 0; i < d.size(); ++i) r.destinations.push_back(d[i].c_str());
      r.originator = hc->originator().c_str();
      if (HierarchicalData* data = hc->data()) r.payload = data->type_name();
      if (auto* mp = dynamic_cast<HierMasterPort*>(hc->data())) {
        r.step_id = mp->getStepId().c_str();
        r.port = mp->masterPort();
        r.master = mp->masterHost().c_str();
      }
      s.encode();
      int ack = 1;
      s.route(ack);
      s.endofrecord(1);
      {
        std::lock_guard<std::mutex> g(lock_);
        got_.push_back(std::move(r));
      }
      cv_.notify_all();
      s.decode();
      int eot = 0;
      s.route(eot);
    }
    hc->rel_ref("StartdPeer");
  }

  CvSocket listener_;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Received> got_;
};

int g_peer_port = 0;
int resolve_to_peer(const char*, int, string& host, int& port) {
  host = "127.0.0.1";
  port = g_peer_port;
  return 1;
}

// Waits at most ms for cond.
template <class Cond>
bool eventually(Cond cond, int ms = 30000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

class MasterPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    baseline_threads_ = Thread::active_count();
    // No credential service here: the peer reads the preamble unchecked.
    PeerIdentity::setMungeSocket("/nonexistent/munge.socket");
    saved_fanout_ = HierarchicalCommunique::global_fanout.load();
    HierarchicalCommunique::global_fanout = 1;
    d = new KmDaemon(1);
    ASSERT_GT(peer.port(), 0);
    g_peer_port = peer.port();
    HierarchicalCommunique::setResolver(resolve_to_peer);
  }
  void TearDown() override {
    // The sending threads and the step workers use the daemon: they end
    // before it goes.
    EXPECT_TRUE(eventually([&] { return Thread::active_count() <= baseline_threads_; }, 60000))
        << Thread::active_count() - baseline_threads_ << " thread(s) of the daemon still running";
    for (ScheddStep* ss : records) release_test_record(ss);
    ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
    d->clearScheddTrees("test");
    treeLock.release();
    for (KmJob* j : jobs) j->rel_ref("test");
    for (Machine* m : machines) m->rel_ref("test");
    Machine::clearRegistry();
    delete d;
    HierarchicalCommunique::setResolver(nullptr);
    HierarchicalCommunique::global_fanout = saved_fanout_;
    PeerIdentity::setMungeSocket(nullptr);
  }

  // Step <job>.0 of a new job on machines <job>-m0, <job>-m1, ... with the
  // given status states; the last `late` machines join the step after its
  // record was built (so they are not in its machine list). The record holds
  // one test reference; in_tree files it in the daemon's step tree instead.
  ScheddStep* place(const std::string& job_id, const std::vector<int>& states, Step::parallel_mode mode,
                    Job::step_type type = Job::BATCH, bool in_tree = false, size_t late = 0) {
    std::string sid = job_id + ".0";
    KmJob* job = make_test_job(job_id, {sid.c_str()});
    jobs.push_back(job);
    job->stepType(type);
    KmStep* step = test_step(job, 0);
    step->mode(mode);
    auto add = [&](size_t i) {
      std::string name = job_id + "-m" + std::to_string(i);
      Machine* m = Machine::get_machine(name.c_str());
      machines.push_back(m);
      Status st;
      st._state = states[i];
      step->machines().add(*dynamic_cast<CvMachine*>(m), &st);
    };
    size_t early = states.size() - late;
    for (size_t i = 0; i < early; ++i) add(i);
    ScheddStep* ss;
    if (in_tree) {
      ss = d->getStep(step, "test");
    } else {
      ss = new ScheddStep(step);
      ss->get_stepRef("test");
      records.push_back(ss);
    }
    for (size_t i = early; i < states.size(); ++i) add(i);
    ss->master_port = 4711;
    return ss;
  }

  void send(ScheddStep* ss) {
    ss->Lock("test");
    d->tryToSendMasterPort(ss);
    ss->UnLock("test");
  }

  KmDaemon* d = nullptr;
  StartdPeer peer;
  std::vector<KmJob*> jobs;
  std::vector<Machine*> machines;
  std::vector<ScheddStep*> records;
  int saved_fanout_ = 2;
  int baseline_threads_ = 0;
};

constexpr int R = Status::STATE_READY;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool has_message(Status* st, const std::string& part) {
  for (int k = 0; k < st->messages().size(); ++k)
    if (has(st->messages()[k].c_str(), part)) return true;
  return false;
}

TEST_F(MasterPortTest, PortGoesOutOnlyForAParallelBatchStepWithEveryMachineReady) {
  constexpr int P = Status::STATE_PENDING, U = Status::STATE_RUNNING;
  struct Case {
    const char* what;
    std::vector<int> states;
    Step::parallel_mode mode;
    Job::step_type type;
    size_t late;  // machines that joined after the machine list was built
    bool tried;   // the trying line is logged
    bool sent;
  } cases[] = {
      {"every machine ready", {R, R, R}, Step::PARALLEL, Job::BATCH, 0, true, true},
      {"one machine pending", {R, P, R}, Step::PARALLEL, Job::BATCH, 0, true, false},
      {"last machine already running", {R, R, U}, Step::PARALLEL, Job::BATCH, 0, true, false},
      {"serial step", {R, R}, Step::SERIAL, Job::BATCH, 0, true, false},
      {"mpich mode is not parallel", {R, R}, Step::MPICH, Job::BATCH, 0, true, false},
      {"interactive job", {R, R}, Step::PARALLEL, Job::INTERACTIVE, 0, false, false},
      {"machine list older than the step's machines", {R, R, R}, Step::PARALLEL, Job::BATCH, 1, true, false},
      {"step without machines", {}, Step::PARALLEL, Job::BATCH, 0, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string job_id = "host." + std::to_string(++n);
    std::string sid = job_id + ".0";
    ScheddStep* ss = place(job_id, c.states, c.mode, c.type, false, c.late);
    CaptureLog log(D_FULLDEBUG | D_TRANSACTION | D_HIERARCHICAL);
    send(ss);
    std::string text = log.text();
    EXPECT_EQ(has(text, "Trying to send Master Port for step " + sid + ".\n"), c.tried) << c.what;
    // Building the message is the only way to a send.
    EXPECT_EQ(has(text, "H_SENDPORT"), c.sent) << c.what;
    if (!c.sent) continue;
    std::string self = local_host_name().c_str();
    EXPECT_TRUE(has(text, "Added destination machine " + job_id + "-m2 for step " + sid + ".\n")) << text;
    EXPECT_TRUE(has(text, "H_SENDPORT: " + sid + ": The step task instance count is 0.\n")) << text;
    EXPECT_TRUE(has(text, ": HC originator is " + self + " for step " + sid + ".\n")) << text;
    std::vector<Received> got = peer.waitFor(1);
    ASSERT_EQ(got.size(), 1u) << c.what;
    const Received& r = got[0];
    EXPECT_EQ(r.destinations, (std::vector<std::string>{job_id + "-m0", job_id + "-m1", job_id + "-m2"}));
    EXPECT_EQ(r.originator, self);
    EXPECT_EQ(r.payload, "HierMasterPort");
    EXPECT_EQ(r.step_id, sid);
    EXPECT_EQ(r.port, 4711);
    EXPECT_EQ(r.master, job_id + "-m0") << "the master host is the first machine of the list";
    peer.clear();
  }
  EXPECT_TRUE(peer.waitFor(1, 300).empty()) << "only the ready parallel batch step sent";
}

// Every machine may be ready before the starter has reported the master
// task's port: no order goes out with port -1, and the port's report sends it.
TEST_F(MasterPortTest, UnknownPortHoldsTheOrderBackUntilThePortIsReported) {
  ScheddStep* ss = place("host.1", {R, R}, Step::PARALLEL);
  ss->master_port = -1;
  CaptureLog log(D_FULLDEBUG | D_HIERARCHICAL);
  send(ss);
  EXPECT_FALSE(has(log.text(), "H_SENDPORT")) << log.text();
  EXPECT_TRUE(peer.waitFor(1, 300).empty()) << "no order with port -1";
  ss->master_port = 4712;
  send(ss);
  std::vector<Received> got = peer.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].port, 4712);
}

TEST_F(MasterPortTest, PendingMachineHoldsThePortBackUntilItReportsReady) {
  ScheddStep* ss = place("host.1", {R, Status::STATE_PENDING}, Step::PARALLEL);
  send(ss);
  ss->step->machineStatus("host.1-m1")->_state = R;
  send(ss);
  std::vector<Received> got = peer.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].destinations, (std::vector<std::string>{"host.1-m0", "host.1-m1"}));
  EXPECT_TRUE(peer.waitFor(2, 300).size() == 1) << "the call while pending sent nothing";
}

TEST_F(MasterPortTest, FailureRejectsTheStepOnTheFirstMachineThatWasSentTheOrder) {
  using H = HierarchicalData;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int>> failed;  // machine suffix, result bits
    int rejected;                                     // index of the rejected machine, -1: none
    const char* error;
  } cases[] = {
      {"only a machine never sent to", {{"m1", H::HIC_NOT_SEND}}, -1, ""},
      {"two failed machines",
       {{"m1", H::HIC_COMM_ERROR}, {"m2", H::HIC_DELIVERY_TIMEOUT}},
       1,
       "HIC_COMM_ERROR"},
      {"never sent to, with other bits",
       {{"m0", H::HIC_NOT_SEND | H::HIC_COMM_ERROR}, {"m2", H::HIC_DELIVERY_TIMEOUT}},
       2,
       "HIC_DELIVERY_TIMEOUT"},
      {"unknown machine first",
       {{"ghost", H::HIC_COMM_ERROR}, {"m1", H::HIC_STEP_NOT_FOUND}},
       1,
       "HIC_STEP_NOT_FOUND"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string job_id = "host." + std::to_string(++n);
    ScheddStep* ss = place(job_id, {R, R, R}, Step::PARALLEL, Job::BATCH, true);
    std::string sid = job_id + ".0";
    int base = ss->display_ref();
    auto* order = new ScheddMasterPort;
    order->get_ref("test");
    order->setStepId(string(sid.c_str()));
    for (const auto& f : c.failed) order->addErrorMachine((job_id + "-" + f.first).c_str(), f.second);
    // Holding the step lock keeps a reject waiting, so its reference counts.
    ss->Lock("test");
    order->reportFailure();
    EXPECT_EQ(ss->display_ref(), base + (c.rejected >= 0 ? 1 : 0))
        << c.what << ": the report's own reference goes, a pending reject holds one";
    ss->UnLock("test");
    order->rel_ref("test");
    ASSERT_TRUE(eventually([&] { return ss->display_ref() == base; })) << c.what;
    for (int i = 0; i < 3; ++i) {
      std::string name = job_id + "-m" + std::to_string(i);
      Status* st = ss->step->machineStatus(name.c_str());
      ASSERT_NE(st, nullptr);
      if (i != c.rejected) {
        EXPECT_EQ(st->state(), R) << c.what << " " << name;
        EXPECT_EQ(st->messages().size(), 0) << c.what << " " << name;
        continue;
      }
      EXPECT_TRUE(has_message(st, "Sending Master Port Hierarchically for Job (" + sid +
                                      ") is failed due to error (" + c.error + ") on (" + name + ").\n"))
          << c.what << " " << name;
    }
  }
}

TEST_F(MasterPortTest, FailureOfAStepNoLongerKnownIsOnlyLogged) {
  CaptureLog log(D_ALWAYS);
  auto* order = new ScheddMasterPort;
  order->get_ref("test");
  order->setStepId(string("host.9.0"));
  order->addErrorMachine("host.9-m0", HierarchicalData::HIC_COMM_ERROR);
  order->reportFailure();
  order->rel_ref("test");
  EXPECT_TRUE(has(log.text(), "The schedd Step is not found for the step (host.9.0).\n"));
}

TEST_F(MasterPortTest, UnreachableMachinesRejectTheStepOnItsFirstMachineOnly) {
  ScheddStep* ss = place("host.1", {R, R}, Step::PARALLEL, Job::BATCH, true);
  // Nobody listens there: the root send fails for the whole list.
  CvSocket closed(AF_INET, SOCK_STREAM);
  ASSERT_EQ(closed.bind("127.0.0.1", 0), 0);
  g_peer_port = closed.localPort();
  send(ss);
  Status* first = ss->step->machineStatus("host.1-m0");
  ASSERT_TRUE(eventually([&] {
    ss->Lock("test");
    bool done = has_message(first, "due to error (HIC_COMM_ERROR) on (host.1-m0).\n");
    ss->UnLock("test");
    return done;
  }));
  ss->Lock("test");
  EXPECT_EQ(ss->step->machineStatus("host.1-m1")->state(), R);
  EXPECT_EQ(ss->step->machineStatus("host.1-m1")->messages().size(), 0);
  ss->UnLock("test");
}

}  // namespace
