// The accounting roll-up of a node tree on one node: when the cycle is
// complete and where it goes (the daemon's own queues, over loopback, to
// in-process peers that play the parent execution daemon and the
// scheduling daemon), what a child's report and a repeat of it change, the
// children named failed, the periodic pass that sends AcctUpdate instead
// outside a tree, and the handler of a child's report. The states are the
// node's (Status::), not the scheduling daemon's step states.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/InboundTransAction.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/MachineAttrSet.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "sdo/AttributedSet.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "HierarchicalAcctUpdateInboundTransaction.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"
#include "tests/StartdTestFixture.h"

namespace {
using namespace startd_unit;

const char* kStepId = "acct.example.3.0";
const char* kChild1 = "c1.example";
const char* kChild2 = "c2.example";

// One accounting message a peer took: its machines in order, with the
// user time of each one's dispatch usage (-1 without one).
struct Got {
  int command;
  std::vector<std::string> machines;
  std::vector<int64_t> usage;
};

class PeerIn : public InboundTransAction {
 public:
  void set_thread_control() override { Thread::loseControl(); }
};

// Takes 160 (answered 1) and 60 (answered 1, unread). N tells the peers
// apart.
template <int N>
class Peer : public CvNetProcess {
 public:
  Peer() { self() = this; }
  ~Peer() override {
    closeListeners();
    stopConnections(10000);
    self() = nullptr;
  }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(HierarchicalAcctCmd, "HierarchicalAcct", CommandDriver<AcctListIn>::run);
    commandTable->initCmd(AcctUpdateCmd, "AcctUpdate", CommandDriver<AcctIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }
  std::vector<Got> got() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  int count(int command) {
    int n = 0;
    for (const Got& x : got()) n += x.command == command;
    return n;
  }

 private:
  static Peer*& self() {
    static Peer* p = nullptr;
    return p;
  }
  void take(const Got& g) {
    std::lock_guard<std::mutex> l(lock_);
    got_.push_back(g);
  }
  class AcctListIn : public PeerIn {
   public:
    void do_command() override {
      stream->decode();
      string sid;
      MachineAttrSet<Status> list;
      status = stream->route(sid) && list.routeFastPath(*stream) && stream->skiprecord();
      if (!status) return;
      Got g{HierarchicalAcctCmd, {}, {}};
      MachineAttrSet<Status>::cursor_t c = nullptr;
      for (CvMachine* m = list.first(c); m; m = list.next(c)) {
        g.machines.push_back(m->name());
        Status* s = list.attributeAt(c);
        DispatchUsage* du = s ? s->dispatchUsage() : nullptr;
        g.usage.push_back(du ? utime(du->step_usage) : -1);
      }
      if (Peer* p = self()) p->take(g);
      status = send_ack(1);
    }
  };
  class AcctIn : public PeerIn {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (!status) return;
      if (Peer* p = self()) p->take(Got{AcctUpdateCmd, {}, {}});
      status = send_ack(1);
    }
  };
  std::mutex lock_;
  std::vector<Got> got_;
};

using ParentPeer = Peer<1>;
using ScheddPeer = Peer<2>;

std::string local() { return local_host_name().c_str(); }

// Puts s in state with a dispatch usage of its own that says micro
// seconds of user time.
void usage_status(Status& s, Status::state_code state, int64_t micro) {
  s.state(state);
  Ref<DispatchUsage> du(new DispatchUsage, "test");
  set_utime(du->step_usage, micro);
  s.dispatchUsage(du.get());
}

class HierarchicalAcctRollupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new Startd(1);
    schedd_port = schedd.start();
    parent_port = parent.start();
    ASSERT_GT(schedd_port, 0);
    ASSERT_GT(parent_port, 0);
    CvCluster* c = CvCluster::createNew();
    c->set_int(CV_VarScheddStreamPort, schedd_port);
    c->set_int(CV_VarStartdStreamPort, parent_port);
    ASSERT_FALSE(dir.path().empty());
    c->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
    CvConfig::set_this_cluster(c);
  }
  void TearDown() override {
    d->shutting_down = 1;
    delete d;
    CvConfig::set_this_cluster(nullptr);
  }

  // A running step of this machine in the starter table, at level with
  // the direct children named (all_children lists them after this node,
  // then a grandchild below the first), its parent the parent peer; one
  // reference for the test (done() lets it go).
  StartdStep* tree_step(int level, std::vector<std::string> children, Status::state_code state = Status::STATE_RUNNING,
                        Job::step_type type = Job::BATCH) {
    Job* j = Job::createNew();
    j->get_ref("test");
    j->id(string("acct.example.3"));
    j->scheddHost(string("127.0.0.1"));
    j->stepType(type);
    auto* s = new StartdStep;
    s->id(kStepId);
    s->dispatchTime(4242);
    s->setOldestCVVersion(CV_PROTOCOL_VERSION);
    Status st;
    st.state(state);
    s->machines().add(*test_machine(local().c_str()), &st);
    j->addStep(s);
    EXPECT_EQ(s->initialize(), 0);
    EXPECT_EQ(d->Starters.addEntry(s), 1);
    s->_level = level;
    s->_parent_node = "127.0.0.1";
    s->_children = static_cast<int>(children.size());
    s->all_children.insert(string(local().c_str()));
    for (const std::string& c : children) s->all_children.insert(string(c.c_str()));
    s->all_children.insert(string("g1.example"));
    return s;
  }
  void done(StartdStep* s) {
    d->Starters.removeEntry(s);
    s->unref("test");
  }

  void local_report(StartdStep* s, int64_t micro) {
    Status own;
    usage_status(own, Status::STATE_RUNNING, micro);
    ChildrenStatusGuard hold(*s, "test");
    s->updateHierarchicalAcct(own);
  }
  // A child's report: its own pair, and a pair for each extra machine.
  void child_report(StartdStep* s, const char* child, int64_t micro, std::vector<const char*> extra = {}) {
    AttributedSetX<CvMachine, Status> list;
    AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
    Status st;
    usage_status(st, Status::STATE_RUNNING, micro);
    list.insert_last(*test_machine(child), c);
    list.attribute(*test_machine(child), c)->update(st);
    list.attribute(*test_machine(child), c)->dispatchUsage(st.dispatchUsage());
    for (const char* m : extra) {
      list.insert_last(*test_machine(m), c);
      list.attribute(*test_machine(m), c)->update(st);
      list.attribute(*test_machine(m), c)->dispatchUsage(st.dispatchUsage());
    }
    ChildrenStatusGuard hold(*s, "test");
    s->acctFromChild("H_ACCT_RECEIVE", string(child), list);
  }
  int reported(StartdStep* s) {
    ChildrenStatusGuard hold(*s, "test");
    return s->acct_reported_children;
  }
  // Waits until the peers have had schedd_gets and parent_gets more 160s
  // than before, then a moment for anything more that was queued (the
  // queue sends on its own thread; a wait for "nothing more" has no end
  // condition, so each case checks the count after the next case's first
  // send instead, through the running totals).
  bool got(int schedd_total, int parent_total) {
    return eventually([&] {
      return schedd.count(HierarchicalAcctCmd) == schedd_total && parent.count(HierarchicalAcctCmd) == parent_total;
    });
  }

  TempDir dir{"acctrollup"};
  Startd* d = nullptr;
  ScheddPeer schedd;
  ParentPeer parent;
  int schedd_port = 0;
  int parent_port = 0;
};

TEST_F(HierarchicalAcctRollupTest, TheCycleGoesOnTheLastOfLocalAndEveryChildInAnyOrder) {
  enum Who { LOCAL, C1, C2 };
  struct Case {
    const char* name;
    std::vector<Who> order;
  } cases[] = {
      {"local first", {LOCAL, C1, C2}},
      {"local between", {C1, LOCAL, C2}},
      {"local last", {C2, C1, LOCAL}},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartdStep* s = tree_step(0, {kChild1, kChild2});
    for (size_t i = 0; i < c.order.size(); ++i) {
      if (c.order[i] == LOCAL) local_report(s, 100);
      if (c.order[i] == C1) child_report(s, kChild1, 200);
      if (c.order[i] == C2) child_report(s, kChild2, 300);
      if (i + 1 < c.order.size()) {
        EXPECT_EQ(reported(s), static_cast<int>(i)) << "counting, not sent";
      }
    }
    ++sent;
    ASSERT_TRUE(got(sent, 0));
    EXPECT_EQ(reported(s), -1) << "cleared after the send";
    Got g = schedd.got().back();
    ASSERT_EQ(g.machines.size(), 3u);
    EXPECT_EQ(g.machines[0], local()) << "the local machine first";
    std::vector<std::pair<std::string, int64_t>> want = {{local(), 100}, {kChild1, 200}, {kChild2, 300}};
    for (auto& w : want) {
      auto at = std::find(g.machines.begin(), g.machines.end(), w.first);
      ASSERT_NE(at, g.machines.end()) << w.first;
      EXPECT_EQ(g.usage[static_cast<size_t>(at - g.machines.begin())], w.second) << w.first;
    }
    done(s);
  }
  EXPECT_EQ(schedd.count(AcctUpdateCmd), 0);
}

TEST_F(HierarchicalAcctRollupTest, RepeatsFailedChildrenAndForeignPairs) {
  CaptureLog log(D_ALWAYS | D_TRANSACTION | D_HIERARCHICAL);
  // A repeat replaces the child's entry and is not counted.
  StartdStep* s = tree_step(0, {kChild1, kChild2});
  local_report(s, 100);
  child_report(s, kChild1, 200);
  child_report(s, kChild1, 250);
  EXPECT_EQ(reported(s), 1);
  EXPECT_NE(log.text().find("Duplicate accounting update for step(acct.example.3.0) was received for child(c1.example)"),
            std::string::npos)
      << log.text();
  local_report(s, 110);
  EXPECT_EQ(reported(s), 1) << "nor is the local one";
  EXPECT_NE(log.text().find("from " + local() + " was received, again."), std::string::npos);
  // A pair for a machine outside the tree, or for this node, is not taken;
  // one for a grandchild is.
  child_report(s, kChild2, 300, {"stranger.example", local().c_str(), "g1.example"});
  ASSERT_TRUE(got(1, 0));
  Got g = schedd.got().back();
  std::vector<std::string> names = {local(), kChild1, kChild2, "g1.example"};
  EXPECT_EQ(g.machines, names);
  std::vector<int64_t> usage = {110, 250, 300, 300};
  EXPECT_EQ(g.usage, usage) << "the later report's values";
  EXPECT_NE(log.text().find("names machine (stranger.example), which is not below this node"), std::string::npos);
  done(s);

  // A child failed before the cycle opens counts in it: local and the
  // other child complete it.
  s = tree_step(0, {kChild1, kChild2});
  {
    ChildrenStatusGuard hold(*s, "test");
    s->markAcctChildFailed(string(kChild2));
    s->markAcctChildFailed(string("g1.example"));  // not a direct child: ignored
    EXPECT_EQ(s->acct_reported_children, -1) << "no cycle yet";
  }
  local_report(s, 100);
  EXPECT_EQ(reported(s), 1);
  child_report(s, kChild2, 300);
  EXPECT_EQ(reported(s), 1) << "a report from the failed child is not counted again";
  child_report(s, kChild1, 200);
  ASSERT_TRUE(got(2, 0));
  // ... and in the next cycle as well, until the failed list is cleared.
  child_report(s, kChild1, 200);
  EXPECT_EQ(reported(s), 1);
  local_report(s, 100);
  ASSERT_TRUE(got(3, 0));
  {
    ChildrenStatusGuard hold(*s, "test");
    s->clearAcctFailedChildren();
  }
  local_report(s, 100);
  child_report(s, kChild1, 200);
  EXPECT_EQ(reported(s), 1) << "waits for the other child again";
  // A child failed in an open cycle completes it.
  {
    ChildrenStatusGuard hold(*s, "test");
    s->markAcctChildFailed(string(kChild2));
  }
  ASSERT_TRUE(got(4, 0));
  EXPECT_EQ(reported(s), -1);
  done(s);
}

TEST_F(HierarchicalAcctRollupTest, WhereTheCycleGoes) {
  struct Case {
    const char* name;
    int level;
    Status::state_code state;
    Job::step_type type;
    bool to_schedd;
  } cases[] = {
      {"a top node", 0, Status::STATE_RUNNING, Job::BATCH, true},
      {"a leaf below the top", 2, Status::STATE_RUNNING, Job::BATCH, false},
      {"a level-1 batch step that completed", 1, Status::STATE_COMPLETED, Job::BATCH, true},
      {"a level-1 batch step that runs", 1, Status::STATE_RUNNING, Job::BATCH, false},
      {"a level-1 interactive step that completed", 1, Status::STATE_COMPLETED, Job::INTERACTIVE, false},
  };
  int at_schedd = 0, at_parent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leaf: the local report completes the cycle.
    StartdStep* s = tree_step(c.level, {}, c.state, c.type);
    local_report(s, 100);
    (c.to_schedd ? at_schedd : at_parent) += 1;
    ASSERT_TRUE(got(at_schedd, at_parent));
    done(s);
  }
}

// The periodic pass: a step with no place in a tree, or a top node without
// children, sends AcctUpdate 60; a node of a tree sends its cycle.
TEST_F(HierarchicalAcctRollupTest, ThePeriodicPassSendsAcctUpdateOutsideATree) {
  struct Case {
    const char* name;
    int level;
    const char* parent_node;
    std::vector<std::string> children;
    bool acct_update;
    bool up_the_tree;  // to the parent peer
  } cases[] = {
      {"a top node without children", 0, "127.0.0.1", {}, true, false},
      {"no parent node", -1, "", {}, true, false},
      {"a leaf below the top", 1, "127.0.0.1", {}, false, true},
      {"a top node with a child", 0, "127.0.0.1", {kChild1}, false, false},
  };
  int updates = 0, ups = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartdStep* s = tree_step(c.level, c.children);
    s->_parent_node = c.parent_node;
    s->StarterPid = 100;
    s->acctFlags(Step::ACCTING_ON | Step::ACCTING_DETAIL);
    d->Starters.send_acct_totals();
    if (c.acct_update) ++updates;
    if (c.up_the_tree) ++ups;
    ASSERT_TRUE(eventually([&] {
      return schedd.count(AcctUpdateCmd) == updates && parent.count(HierarchicalAcctCmd) == ups;
    }));
    if (!c.children.empty()) {
      EXPECT_EQ(reported(s), 0) << "the local report waits for the child";
    }
    s->StarterPid = 0;
    done(s);
  }
  EXPECT_EQ(schedd.count(HierarchicalAcctCmd), 0);
}

// The handler of a child's 160: answered at once, 1 from a direct child of
// a step known here, -1 otherwise (unknown step, or a sender that is no
// child of this node: its report is not counted).
TEST_F(HierarchicalAcctRollupTest, TheHandlerHearsOnlyTheStepsDirectChildren) {
  struct Case {
    const char* name;
    const char* sid;
    const char* sender;
    int answer;
    int counted;
  } cases[] = {
      {"a direct child", kStepId, kChild1, 1, 0},
      {"a grandchild", kStepId, "g1.example", -1, -1},
      {"a stranger", kStepId, "stranger.example", -1, -1},
      {"an unknown step", "acct.example.99.0", kChild1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartdStep* s = tree_step(0, {kChild1, kChild2});
    StreamPair p;
    CvStream& out = *p.peer;
    out.encode();
    string sid(c.sid);
    AttributedSetX<CvMachine, Status> list;
    AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
    Status st;
    usage_status(st, Status::STATE_RUNNING, 200);
    list.insert_last(*test_machine(c.sender), at);
    list.attribute(*test_machine(c.sender), at)->update(st);
    ASSERT_TRUE(out.route(sid) && list.routeFastPath(out) && out.endofrecord(1));
    HierarchicalAcctUpdateInboundTransaction h;
    Machine* sender = test_machine(c.sender);
    sender->setVersion(CV_PROTOCOL_VERSION);
    h.setMachine(sender);
    p.node->decode();
    run_from(h, p.node, true);
    out.decode();
    int answer = 0;
    ASSERT_TRUE(out.route(answer));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(reported(s), c.counted);
    done(s);
  }
}

// The accounting timer's pass and children's reports at once: the pass
// holds the step lock and then the children lock, never both; the reports
// take the children lock and, to send, the step lock inside it. Run under
// ThreadSanitizer.
TEST_F(HierarchicalAcctRollupTest, ConcurrencyPeriodicPassWhileChildrenReport) {
  StartdStep* s = tree_step(0, {kChild1, kChild2});
  s->StarterPid = 100;
  s->acctFlags(Step::ACCTING_ON | Step::ACCTING_DETAIL);
  constexpr int kRounds = 3000;
  std::atomic<bool> stop{false};
  std::thread pass([&] {
    while (!stop) {
      d->Starters.send_acct_totals();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread c1([&] {
    for (int i = 0; i < kRounds; ++i) child_report(s, kChild1, i);
  });
  std::thread c2([&] {
    for (int i = 0; i < kRounds; ++i) child_report(s, kChild2, i);
  });
  std::thread status([&] {
    // The starter's reports change the Status under the step lock.
    for (int i = 0; i < kRounds; ++i) {
      StepLockGuard hold(*s, "test");
      set_utime(s->dispatchUsage()->step_usage, i);
    }
  });
  c1.join();
  c2.join();
  status.join();
  stop = true;
  pass.join();
  EXPECT_TRUE(eventually([&] { return schedd.count(HierarchicalAcctCmd) >= 1; }));
  EXPECT_EQ(schedd.count(AcctUpdateCmd), 0);
  s->StarterPid = 0;
  done(s);
}

// A periodic copy taken before the step ended and recorded after the
// node's final accounting does not replace it.
TEST_F(HierarchicalAcctRollupTest, APeriodicCopyOlderThanTheFinalAccountingIsDropped) {
  StartdStep* s = tree_step(0, {kChild1, kChild2});
  s->StarterPid = 100;
  s->acctFlags(Step::ACCTING_ON | Step::ACCTING_DETAIL);
  Ref<Status> stale;
  {
    StepLockGuard hold(*s, "test");
    set_utime(s->dispatchUsage()->step_usage, 100);
    stale = s->send_acct_totals();
  }
  ASSERT_TRUE(stale);
  Status final_copy;
  {
    StepLockGuard hold(*s, "test");
    set_utime(s->dispatchUsage()->step_usage, 500);
    s->_status->state(Status::STATE_COMPLETED);
    usage_status(final_copy, Status::STATE_COMPLETED, 500);
  }
  {
    ChildrenStatusGuard hold(*s, "test");
    s->updateHierarchicalAcct(final_copy);
  }
  s->acctUpTheTree(*stale);
  child_report(s, kChild1, 200);
  child_report(s, kChild2, 300);
  ASSERT_TRUE(got(1, 0));
  Got g = schedd.got().back();
  ASSERT_FALSE(g.usage.empty());
  EXPECT_EQ(g.usage[0], 500) << "the node's final accounting, not the stale periodic copy";
  s->StarterPid = 0;
  done(s);
}

}  // namespace
