// The execution daemon's accounting roll-up of a node tree: a step whose
// node is a top node of its tree with two children (numeric TEST-NET names,
// which need no name look-up; the daemon's forwards of the start order to
// them fail on their own threads and nobody waits for that) collects its
// own periodic accounting and its children's HierarchicalAcctCmd 160, sent
// by peers that connect from loopback claiming the children's names, and
// sends one 160 with the three pairs to the scheduling daemon, never an
// AcctUpdate 60. A sender that is no child of the node is refused. The
// stress case runs the periodic passes while children report all the
// time, for ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "job/DispatchUsage.h"
#include "job/MachineAttrSet.h"
#include "sdo/AttributedSet.h"
#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

const char* kChild1 = "192.0.2.1";
const char* kChild2 = "192.0.2.2";

// One accounting message the scheduling daemon took.
struct Acct {
  int command;  // AcctUpdateCmd or HierarchicalAcctCmd
  std::string step_id;
  std::vector<std::string> machines;
  bool every_pair_has_usage = false;
};

// Plays the scheduling daemon for these tests: keeps the accounting (60,
// 160), takes status reports (63) and hierarchical failure reports (102)
// unread; answers 1 where an answer is read.
class AcctScheddPeer : public TestPeer<AcctScheddPeer> {
 public:
  ~AcctScheddPeer() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(AcctUpdateCmd, "AcctUpdate", CommandDriver<AcctIn>::run);
    commandTable->initCmd(HierarchicalAcctCmd, "HierarchicalAcct", CommandDriver<ListIn>::run);
    commandTable->initCmd(JobStatusCmd, "JobStatus", CommandDriver<AnsweredIn>::run);
    commandTable->initCmd(HierarchicalFailureCmd, "HierarchicalFailure", CommandDriver<SkipIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }
  std::vector<Acct> got() { return got_.items(); }
  int count(int command, const std::string& sid) {
    int n = 0;
    for (const Acct& a : got()) n += a.command == command && a.step_id == sid;
    return n;
  }
  bool waitFor(const std::function<bool(const std::vector<Acct>&)>& pred, int ms) { return got_.waitFor(pred, ms); }

 private:
  class AcctIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      string sid;
      Status st;
      status = stream->route(sid) && st.routeFastPath(*stream) && stream->skiprecord();
      if (!status) return;
      if (AcctScheddPeer* p = self()) p->got_.add(Acct{AcctUpdateCmd, sid.c_str(), {}, false});
      status = send_ack(1);
    }
  };
  class ListIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      string sid;
      MachineAttrSet<Status> list;
      status = stream->route(sid) && list.routeFastPath(*stream) && stream->skiprecord();
      if (!status) return;
      Acct a{HierarchicalAcctCmd, sid.c_str(), {}, true};
      MachineAttrSet<Status>::cursor_t c = nullptr;
      for (CvMachine* m = list.first(c); m; m = list.next(c)) {
        a.machines.push_back(m->name());
        Status* s = list.attributeAt(c);
        if (!s || !s->dispatchUsage()) a.every_pair_has_usage = false;
      }
      if (AcctScheddPeer* p = self()) p->got_.add(a);
      status = send_ack(1);
    }
  };
  class AnsweredIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord() && send_ack(1);
    }
  };
  class SkipIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
    }
  };
  Recorder<Acct> got_;
};

// Where the test process's fan-out sends: this machine is the daemon,
// every other name cannot be reached (at once, without a connect).
int resolve_only_local(const char* name, int, string& host, int& port) {
  if (Machine::nameCompare(name, local_host_name().c_str()) != 0) return 0;
  host = "127.0.0.1";
  port = g_startd_port;
  return 1;
}

class StartdAcctRollup : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    // The daemon's scheduling daemon is this suite's peer.
    schedd_port = peer.start();
    ASSERT_GT(schedd_port, 0);
    HierarchicalCommunique::setResolver(resolve_only_local);
    // A starter that stays: the step keeps running and is accounted.
    write_starter("exec sleep 600\n");
    configure(
        "POLLING_FREQUENCY = 1\nJOB_ACCT_Q_POLICY = 1\nJOB_LIMIT_POLICY = 1\n"
        "STARTD_DEBUG = D_FULLDEBUG D_TRANSACTION D_HIERARCHICAL\n");
    start();
    ASSERT_TRUE(running()) << read_file(log());
  }
  void TearDown() override {
    show_logs_on_failure();
    StartdProgram::TearDown();
  }

  // Starts a step with detailed accounting as a top node of its tree whose
  // children are the two TEST-NET names: the fan-out's list puts this
  // machine and the two children in the first of its two subtrees (the
  // second one, two names that cannot be reached, fails in the test).
  void start_top_node(const std::string& sid) {
    Job* job = make_job(sid, 6001, "batch");
    Job::cursor_t cur = nullptr;
    Step* s = job->getFirstJobStep(cur);
    s->acctFlags(Step::ACCTING_ON | Step::ACCTING_DETAIL);
    auto* order = new JobStartOrder(0);
    order->setStepId(s->id());
    order->set_oldest_cv_version(CV_PROTOCOL_VERSION);
    std::string bytes = job_bytes(job);
    order->get_job_buffer().assign(bytes.begin(), bytes.end());
    job->rel_ref("startd test");
    auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
    hc->get_ref("startd test");
    hc->fanout(2);
    std::string self = local_host_name().c_str();
    for (const char* name : {self.c_str(), "192.0.2.9", kChild1, "192.0.2.3", kChild2}) hc->destination(name);
    hc->setOriginator(local_host_name().c_str());
    hc->setData(order);
    EXPECT_EQ(hc->send(true), 2) << "only the second subtree fails";
    hc->rel_ref("startd test");
    ASSERT_TRUE(log_has("My current level in Hierarchical Tree is (0)."));
    ASSERT_TRUE(eventually([&] { return count_lines(argv_log(), "Corva_starter") >= 1; }, 30000)) << argv_log();
  }

  // Sends a child's 160 for the step as host claims to be, carrying host's
  // pair with a dispatch usage; the answer, or a value below -99.
  int child_acct(const std::string& sid, const char* host) {
    std::unique_ptr<CvStream> s = open_connection(15000);
    if (!s) return -100;
    s->encode();
    if (!writePreamble(*s, CV_PROTOCOL_VERSION, host)) return -101;
    s->decode();
    int version = 0;
    if (!s->route(version) || !s->skiprecord()) return -102;
    s->encode();
    s->routeFlag(make_route_flag(CV_XactStartd, CV_XactStartd, HierarchicalAcctCmd));
    int number = HierarchicalAcctCmd;
    string id(sid.c_str());
    AttributedSetX<CvMachine, Status> list;
    AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
    Machine* m = Machine::get_machine(host);
    auto* machine = dynamic_cast<CvMachine*>(m);
    if (!machine) {
      if (m) m->rel_ref("startd test");
      return -103;
    }
    list.insert_last(*machine, c);
    m->rel_ref("startd test");
    Status* st = list.attribute(*machine, c);
    st->state(Status::STATE_RUNNING);
    Ref<DispatchUsage> du(new DispatchUsage, "startd test");
    st->dispatchUsage(du.get());
    if (!s->route(number) || !s->route(id) || !list.routeFastPath(*s) || !s->endofrecord(1)) return -104;
    s->decode();
    int ack = 0;
    if (!s->route(ack) || !s->skiprecord()) return -105;
    s->encode();
    int eot = EOCMD;
    s->route(eot);
    s->endofrecord(1);
    return ack;
  }

  AcctScheddPeer peer;
};

TEST_F(StartdAcctRollup, TheTopNodeSendsItsOwnAndItsChildrensAccountingInOneMessage) {
  std::string sid = local_host_name().c_str() + std::string(".41.0");
  ASSERT_NO_FATAL_FAILURE(start_top_node(sid));
  std::string waits = "H_ACCT_UPDATE: Accounting update for step(" + sid +
                      ") from local node was received. But not yet from all children.";
  ASSERT_TRUE(log_has(waits, 60000));
  EXPECT_EQ(child_acct(sid, "192.0.2.7"), -1) << "no child of this node";
  EXPECT_TRUE(log_has("from (192.0.2.7) refused: it is not a child of this node."));
  EXPECT_EQ(child_acct(sid, kChild1), 1);
  EXPECT_EQ(peer.count(HierarchicalAcctCmd, sid), 0) << "the second child has not reported";
  EXPECT_EQ(child_acct(sid, kChild2), 1);
  ASSERT_TRUE(peer.waitFor(
      [&](const std::vector<Acct>& got) {
        return std::any_of(got.begin(), got.end(),
                           [&](const Acct& a) { return a.command == HierarchicalAcctCmd && a.step_id == sid; });
      },
      60000));
  // The passes go on and open the next cycle, which waits for the
  // children again.
  int opened = count_lines(read_file(log()), waits);
  ASSERT_TRUE(eventually([&] { return count_lines(read_file(log()), waits) >= opened + 1; }, 60000));
  std::vector<Acct> got = peer.got();
  auto up = std::find_if(got.begin(), got.end(),
                         [&](const Acct& a) { return a.command == HierarchicalAcctCmd && a.step_id == sid; });
  ASSERT_NE(up, got.end());
  // The node's own entry comes first; the children's follow in the order
  // their reports were taken in, which two concurrent reports leave open
  // (a child is answered before its report is counted).
  ASSERT_FALSE(up->machines.empty());
  EXPECT_EQ(up->machines.front(), local_host_name().c_str());
  std::vector<std::string> children(up->machines.begin() + 1, up->machines.end());
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (std::vector<std::string>{kChild1, kChild2}));
  EXPECT_TRUE(up->every_pair_has_usage);
  EXPECT_EQ(peer.count(HierarchicalAcctCmd, sid), 1);
  EXPECT_EQ(peer.count(AcctUpdateCmd, sid), 0) << "a node of a tree sends no AcctUpdate";
}

TEST_F(StartdAcctRollup, ConcurrencyPeriodicPassesWhileChildrenReport) {
  std::string sid = local_host_name().c_str() + std::string(".42.0");
  ASSERT_NO_FATAL_FAILURE(start_top_node(sid));
  // Every pass's local report logs one of these lines.
  std::string waits = "H_ACCT_UPDATE: Accounting update for step(" + sid + ")";
  ASSERT_TRUE(log_has(waits, 60000));
  // The children report for a few passes of the accounting timer.
  int before = count_lines(read_file(log()), waits);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::atomic<int> taken{0};
  auto child = [&](const char* host) {
    while (!stop) {
      if (child_acct(sid, host) == 1)
        ++taken;
      else
        ++refused;
    }
  };
  std::thread c1(child, kChild1);
  std::thread c2(child, kChild2);
  bool passes = eventually([&] { return count_lines(read_file(log()), waits) >= before + 3; }, 120000);
  stop = true;
  c1.join();
  c2.join();
  EXPECT_TRUE(passes);
  EXPECT_EQ(refused, 0);
  EXPECT_GT(taken, 6) << "the children reported between the passes";
  // Each pass's local report completes a cycle the children filled.
  EXPECT_TRUE(peer.waitFor(
      [&](const std::vector<Acct>& got) {
        return std::count_if(got.begin(), got.end(), [&](const Acct& a) {
                 return a.command == HierarchicalAcctCmd && a.step_id == sid;
               }) >= 2;
      },
      60000));
  EXPECT_EQ(peer.count(AcctUpdateCmd, sid), 0);
  EXPECT_TRUE(alive(pid));
}

}  // namespace
