// The hierarchical messages delivered through the daemon's own queues over
// loopback connections to in-process peers that play the parent execution
// daemon and the scheduling daemon: where a node's report goes, and what
// happens when the parent refuses it or does not answer, and when the
// scheduling daemon does not know the step; when a node's status roll-up
// sends its cycle (every report in, a barrier, failed children, a
// time-out); and the place in the tree that
// a hierarchical start order gives the step, with the stream a node below
// the top opens to its parent, the parent it takes the order from, and
// which node's job keeps the master task.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/InboundTransAction.h"
#include "net/LocalHost.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/MachineAttrSet.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "LocalJobStartTransaction.h"
#include "PingOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"
#include "StartdLockGuards.h"

namespace {

const char* kStepId = "hier.example.9.0";
constexpr int kDispatch = 4242;
constexpr int kNoAnswer = -1000;

// One message a peer received.
struct Got {
  int command;
  int machines;
  int first_state;
  bool first_has_usage;
  // A hierarchical message (103): its list and its job command.
  std::vector<std::string> dest = {};
  std::string step = {};
  int order = 0;
  long dispatch = 0;
};

// The peers' handlers run without the thread control, as the daemon's own
// do.
class PeerIn : public InboundTransAction {
 public:
  void set_thread_control() override { Thread::loseControl(); }
};

// Plays a daemon that takes 158 and 160 (answering what its script says;
// kNoAnswer drops the connection instead), and 63, 60 and 75 (always
// taken). N tells the peers of a test apart.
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
    commandTable->initCmd(HierarchicalStatusCmd, "HierarchicalStatus",
                          CommandDriver<ListIn<HierarchicalStatusCmd>>::run);
    commandTable->initCmd(HierarchicalAcctCmd, "HierarchicalAcct",
                          CommandDriver<ListIn<HierarchicalAcctCmd>>::run);
    commandTable->initCmd(JobStatusCmd, "JobStatus", CommandDriver<StatusIn>::run);
    commandTable->initCmd(PingCmd, "OpenStream", CommandDriver<OpenIn>::run);
    commandTable->initCmd(AcctUpdateCmd, "AcctUpdate", CommandDriver<AcctIn>::run);
    commandTable->initCmd(HierarchicalMessageCmd, "HierarchicalMessage", CommandDriver<MessageIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }
  void script(int answer) {
    std::lock_guard<std::mutex> g(lock_);
    answer_ = answer;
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
  int take(const Got& g) {
    std::lock_guard<std::mutex> l(lock_);
    got_.push_back(g);
    return answer_;
  }

  // Read as the scheduling daemon reads them; the steps here are not
  // finished, so no usages follow a 158 list.
  template <int Code>
  class ListIn : public PeerIn {
   public:
    void do_command() override {
      stream->decode();
      string sid;
      int when = 0;
      MachineAttrSet<Status> list;
      status = stream->route(sid) && (Code != HierarchicalStatusCmd || stream->route(when)) &&
               list.routeFastPath(*stream) && stream->skiprecord();
      if (!status) return;
      Got g{Code, list.count(), -1, false};
      MachineAttrSet<Status>::cursor_t c = nullptr;
      if (list.first(c) && list.attributeAt(c)) {
        g.first_state = list.attributeAt(c)->state();
        g.first_has_usage = list.attributeAt(c)->dispatchUsage() != nullptr;
      }
      Peer* p = self();
      int answer = p ? p->take(g) : 1;
      if (answer == kNoAnswer) {
        stream->close();
        status = 0;
        return;
      }
      status = send_ack(answer);
    }
  };

  class StatusIn : public PeerIn {
   public:
    void do_command() override {
      stream->decode();
      string sid;
      int when = 0;
      Status st;
      status = stream->route(sid) && stream->route(when) && st.routeFastPath(*stream) && stream->skiprecord();
      if (!status) return;
      if (Peer* p = self()) p->take(Got{JobStatusCmd, 1, st.state(), false});
      status = send_ack(1);
    }
  };

  // A child node's open-stream request (PingCmd 75): an empty record.
  class OpenIn : public PeerIn {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (status)
        if (Peer* p = self()) p->take(Got{PingCmd, 0, -1, false});
    }
  };

  // An accounting update (AcctUpdateCmd 60, sent for older peers before a
  // final status): taken unread.
  class AcctIn : public PeerIn {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (!status) return;
      if (Peer* p = self()) p->take(Got{AcctUpdateCmd, 0, -1, false});
      status = send_ack(1);
    }
  };

  // A hierarchical message as a node below reads it: taken, not passed on.
  class MessageIn : public PeerIn {
   public:
    void do_command() override {
      stream->decode();
      Ref<HierarchicalCommunique> hc(new HierarchicalCommunique, "MessageIn");
      Element* e = hc.get();
      status = stream->route(e) && stream->skiprecord();
      if (!status) return;
      Got g{HierarchicalMessageCmd, hc->destinations().size(), -1, false};
      for (int i = 0; i < hc->destinations().size(); ++i)
        g.dest.push_back(const_cast<Vector<string>&>(hc->destinations())[i].c_str());
      if (auto* c = dynamic_cast<HierJobCmd*>(hc->data())) {
        g.step = c->stepId().c_str();
        g.order = c->command();
        g.dispatch = c->dispatchTime();
      }
      if (Peer* p = self()) p->take(g);
      status = send_ack(1);
    }
  };

  std::mutex lock_;
  int answer_ = 1;
  std::vector<Got> got_;
};

using ParentPeer = Peer<1>;
using ScheddPeer = Peer<2>;

class HierarchicalDeliveryTest : public ::testing::Test {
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
    ASSERT_EQ(mkdir(dir.file("terminated").c_str(), 0755), 0);
    d->terminated_dir = dir.file("terminated").c_str();
  }
  void TearDown() override {
    // Whatever still retries gives up.
    d->shutting_down = 1;
    delete d;
    CvConfig::set_this_cluster(nullptr);
  }

  // A running step of this machine whose parent is the parent peer, at
  // level 2 of its tree, with one reference for the test.
  StartdStep* tree_step(int level) {
    Job* j = Job::createNew();
    j->get_ref("test");
    j->id(string("hier.example.9"));
    j->scheddHost(string("127.0.0.1"));
    auto* s = new StartdStep;
    s->id(kStepId);
    s->dispatchTime(kDispatch);
    s->setOldestCVVersion(CV_PROTOCOL_VERSION);
    Status st;
    st.state(Status::STATE_RUNNING);
    Machine* m = Machine::get_machine(local_host_name().c_str());
    s->machines().add(*dynamic_cast<CvMachine*>(m), &st);
    m->rel_ref("test");
    j->addStep(s);
    EXPECT_EQ(s->initialize(), 0);
    EXPECT_EQ(d->Starters.addEntry(s), 1);
    s->_level = level;
    s->_parent_node = "127.0.0.1";
    return s;
  }

  TempDir dir{"hierdelivery"};
  Startd* d = nullptr;
  ScheddPeer schedd;
  ParentPeer parent;
  int schedd_port = 0;
  int parent_port = 0;
};

TEST_F(HierarchicalDeliveryTest, StatusGoesUpTheTreeOrToTheSchedulerOnItsFailure) {
  constexpr auto RUNNING = Status::STATE_RUNNING;
  constexpr auto COMPLETED = Status::STATE_COMPLETED;
  struct Case {
    const char* name;
    int level;
    Status::state_code state;
    Job::step_type type;
    bool to_schedd;
    int parent_answer;
    int parent_gets;  // 158 messages at the parent
    int schedd_gets;  // 158 messages at the scheduling daemon
  } cases[] = {
      {"the root reports to the scheduler", 0, RUNNING, Job::BATCH, false, 1, 0, 1},
      {"a step of a direct start has no parent", -1, RUNNING, Job::BATCH, false, 1, 0, 1},
      {"a forced report skips the parent", 2, RUNNING, Job::BATCH, true, 1, 0, 1},
      {"the parent takes it", 2, RUNNING, Job::BATCH, false, 1, 1, 0},
      {"the parent does not know the step", 2, RUNNING, Job::BATCH, false, -1, 1, 1},
      {"the parent does not answer", 2, RUNNING, Job::BATCH, false, kNoAnswer, 1, 1},
      {"a batch step ends at level 1", 1, COMPLETED, Job::BATCH, false, 1, 0, 1},
      {"an interactive step ends at level 1", 1, COMPLETED, Job::INTERACTIVE, false, 1, 1, 0},
      {"a batch step ends further down", 2, COMPLETED, Job::BATCH, false, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parent.script(c.parent_answer);
    schedd.script(1);
    int parent_before = parent.count(HierarchicalStatusCmd);
    int schedd_before = schedd.count(HierarchicalStatusCmd);
    StartdStep* s = tree_step(c.level);
    s->_status->state(c.state);
    s->job()->stepType(c.type);
    ChildrenStatusGuard childrenHold(*s, "test");
    // A child still to report: the cycle is open for the send.
    s->_children = 1;
    s->updateHierarchicalStatus(*s->_status);
    s->sendHierarchicalStatus(c.to_schedd);
    childrenHold.release();
    ASSERT_TRUE(eventually([&] {
      return parent.count(HierarchicalStatusCmd) - parent_before == c.parent_gets &&
             schedd.count(HierarchicalStatusCmd) - schedd_before == c.schedd_gets;
    }));
    std::vector<Got> at_schedd = schedd.got();
    if (c.schedd_gets) {
      ASSERT_FALSE(at_schedd.empty());
      EXPECT_EQ(at_schedd.back().machines, 1);
      EXPECT_EQ(at_schedd.back().first_state, c.state);
      EXPECT_FALSE(at_schedd.back().first_has_usage);
    }
    StartdStep* in_table = d->Starters.getEntry(string(kStepId));
    EXPECT_EQ(in_table != nullptr, c.state == RUNNING) << "a step that ended here leaves the table";
    if (in_table) in_table->unref("test");
    d->Starters.removeEntry(s);
    s->unref("test");
  }
}

TEST_F(HierarchicalDeliveryTest, AccountingRefusedByTheParentReachesTheScheduler) {
  parent.script(-1);
  schedd.script(1);
  StartdStep* s = tree_step(2);
  CaptureLog log(D_ALWAYS | D_HIERARCHICAL | D_TRANSACTION);
  {
    // A leaf: its own accounting completes its cycle.
    ChildrenStatusGuard childrenHold(*s, "test");
    s->updateHierarchicalAcct(*s->_status);
  }
  ASSERT_TRUE(eventually(
      [&] { return parent.count(HierarchicalAcctCmd) == 1 && schedd.count(HierarchicalAcctCmd) == 1; }));
  for (const Got& g : schedd.got()) {
    EXPECT_EQ(g.machines, 1);
    EXPECT_TRUE(g.first_has_usage) << "the accounting pair keeps its dispatch usage";
  }
  // The copy to the scheduling daemon is the failure form.
  EXPECT_TRUE(eventually([&] { return log.text().find("H_ACCT_FAIL: Acknowledgement(1)") != std::string::npos; }))
      << log.text();
  d->Starters.removeEntry(s);
  s->unref("test");
}

TEST_F(HierarchicalDeliveryTest, StepTheSchedulerDoesNotKnowIsRemovedFromTheNode) {
  parent.script(-1);
  schedd.script(-1);
  StartdStep* s = tree_step(2);
  ChildrenStatusGuard childrenHold(*s, "test");
  s->updateHierarchicalStatus(*s->_status);
  childrenHold.release();
  // The scheduler refuses the failure form too: the step ends here and its
  // final status is reported.
  ASSERT_TRUE(eventually([&] { return schedd.count(JobStatusCmd) >= 1; }));
  EXPECT_TRUE(s->isTerminated());
  EXPECT_EQ(parent.count(HierarchicalStatusCmd), 1);
  EXPECT_EQ(schedd.count(HierarchicalStatusCmd), 1);
  s->unref("test");
}

// A child's report as the handler of its message hands it over: one pair,
// the child's own.
bool child_reports(StartdStep& s, const char* child, Status::state_code state) REQUIRES(s._childrenStatusLock) {
  AttributedSetX<CvMachine, Status> pairs;
  AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
  Machine* m = Machine::get_machine(child);
  pairs.insert_last(*dynamic_cast<CvMachine*>(m), at);
  m->rel_ref("test");
  if (Status* st = pairs.attribute(at)) st->state(state);
  return s.takeChildReport(string(child), pairs, nullptr, nullptr, "H_STATUS_RECEIVE");
}

void local_reports(StartdStep& s, Status::state_code state) REQUIRES(s._childrenStatusLock) {
  s._status->state(state);
  s.updateHierarchicalStatus(*s._status);
}

// The node's children, as its start order names them.
void give_children(StartdStep& s, std::initializer_list<const char*> names) REQUIRES(s._childrenStatusLock) {
  Vector<string> all;
  all.insert(local_host_name());
  for (const char* n : names) all.insert(string(n));
  s.allChildren(all);
  s._children = static_cast<int>(names.size());
}

TEST_F(HierarchicalDeliveryTest, ANodeSendsItsCycleOnceItAndEveryChildHaveReported) {
  // "local" is this node; a repeat of a child in the middle is not counted.
  struct Case {
    const char* name;
    std::vector<const char*> order;
  } cases[] = {
      {"local first", {"local", "c1.example", "c2.example"}},
      {"local in the middle", {"c2.example", "local", "c1.example"}},
      {"local last, a child twice", {"c1.example", "c1.example", "c2.example", "local"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_HIERARCHICAL | D_TRANSACTION);
    int before = schedd.count(HierarchicalStatusCmd);
    StartdStep* s = tree_step(0);
    {
      ChildrenStatusGuard childrenHold(*s, "test");
      give_children(*s, {"c1.example", "c2.example"});
      for (size_t i = 0; i < c.order.size(); ++i) {
        if (!strcmp(c.order[i], "local"))
          local_reports(*s, Status::STATE_READY);
        else
          EXPECT_TRUE(child_reports(*s, c.order[i], Status::STATE_READY));
        bool last = i + 1 == c.order.size();
        EXPECT_EQ(s->_hstate == Status::STATE_UNINITIALIZED, last) << "sent and closed only by the last report";
      }
      EXPECT_EQ(s->reported_children, -1);
      EXPECT_EQ(s->children_status.size(), 0);
    }
    ASSERT_TRUE(eventually([&] { return schedd.count(HierarchicalStatusCmd) == before + 1; })) << log.text();
    Got g = schedd.got().back();
    EXPECT_EQ(g.machines, 3) << "the node's pair and both children's";
    EXPECT_EQ(g.first_state, Status::STATE_READY);
    EXPECT_EQ(log.text().find("H_STATUS_UPDATE: Status update received from local node and from all children") !=
                  std::string::npos,
              !strcmp(c.order.back(), "local"))
        << log.text();
    if (!strcmp(c.order[0], c.order[1])) {
      EXPECT_NE(log.text().find("Status update is received from a child (c1.example) again."), std::string::npos);
    }
    d->Starters.removeEntry(s);
    s->unref("test");
  }
}

TEST_F(HierarchicalDeliveryTest, AfterTheStepsFinalCycleAChildsReportOpensNoCycle) {
  // The step ended here and its final cycle went with the step out of the
  // starter table: a cycle opened now would never be sent or closed.
  CaptureLog log(D_ALWAYS | D_HIERARCHICAL | D_TRANSACTION);
  int before = schedd.count(HierarchicalStatusCmd);
  StartdStep* s = tree_step(0);
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    give_children(*s, {"c1.example"});
    EXPECT_TRUE(child_reports(*s, "c1.example", Status::STATE_COMPLETED));
    local_reports(*s, Status::STATE_COMPLETED);
    EXPECT_EQ(s->_hstate, Status::STATE_UNINITIALIZED) << "the final cycle is sent";
    EXPECT_FALSE(child_reports(*s, "c1.example", Status::STATE_COMPLETED)) << "answered -1";
    EXPECT_EQ(s->_hstate, Status::STATE_UNINITIALIZED) << "no cycle opened";
    EXPECT_FALSE(s->hier_cycle_ref) << "no job reference taken";
    EXPECT_EQ(s->children_status.size(), 0);
  }
  EXPECT_NE(log.text().find("comes after the step's final report"), std::string::npos) << log.text();
  ASSERT_TRUE(eventually([&] { return schedd.count(HierarchicalStatusCmd) == before + 1; })) << log.text();
  d->Starters.removeEntry(s);
  s->unref("test");
}

// A top node's own COMPLETED at the normal end of a batch step: its
// children, one level down, send theirs straight to the scheduling daemon
// (the level-1 cases above), so the node sends on its own report and waits
// for nobody; a child's report does not send the cycle without the node's
// own. In every other case the node waits for its child.
TEST_F(HierarchicalDeliveryTest, ATopNodeWaitsForItsChildUnlessTheChildSendsItsCompletedToTheScheduler) {
  constexpr auto RUNNING = Status::STATE_RUNNING;
  constexpr auto COMPLETED = Status::STATE_COMPLETED;
  struct Case {
    const char* name;
    int level;
    Status::state_code state;
    Job::step_type type;
    bool child_first;  // the child reports (REMOVED) before the node's own report
    bool sent;         // by the node's own report
  } cases[] = {
      {"a batch step ends at the top", 0, COMPLETED, Job::BATCH, false, true},
      {"a child's report comes first", 0, COMPLETED, Job::BATCH, true, true},
      {"an interactive step ends at the top", 0, COMPLETED, Job::INTERACTIVE, false, false},
      {"a batch step runs at the top", 0, RUNNING, Job::BATCH, false, false},
      {"a batch step ends at level 1", 1, COMPLETED, Job::BATCH, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_HIERARCHICAL | D_TRANSACTION);
    int before = schedd.count(HierarchicalStatusCmd) + parent.count(HierarchicalStatusCmd);
    StartdStep* s = tree_step(c.level);
    s->job()->stepType(c.type);
    {
      ChildrenStatusGuard childrenHold(*s, "test");
      give_children(*s, {"c1.example"});
      if (c.child_first) {
        s->_status->state(c.state);
        EXPECT_TRUE(child_reports(*s, "c1.example", Status::STATE_REMOVED));
        EXPECT_NE(s->_hstate, Status::STATE_UNINITIALIZED) << "not sent without the node's own report";
      }
      local_reports(*s, c.state);
      EXPECT_EQ(s->_hstate == Status::STATE_UNINITIALIZED, c.sent) << log.text();
      if (!c.sent) s->cleanHierarchicalStatus();
    }
    if (c.sent) {
      ASSERT_TRUE(eventually([&] { return schedd.count(HierarchicalStatusCmd) == before + 1; })) << log.text();
      Got g = schedd.got().back();
      EXPECT_EQ(g.first_state, COMPLETED);
      EXPECT_EQ(g.machines, c.child_first ? 2 : 1);
    }
    d->Starters.removeEntry(s);
    s->unref("test");
  }
}

TEST_F(HierarchicalDeliveryTest, ALeafUnderTheReadyBarrierWaitsForTheBarrierToOpen) {
  struct Case {
    const char* name;
    unsigned flags;
    bool waits;
  } cases[] = {{"with the barrier", Startd::BARRIER_READY_STATUS, true}, {"without it", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_HIERARCHICAL);
    d->startd_environment_flags = c.flags;
    int before = parent.count(HierarchicalStatusCmd);
    StartdStep* s = tree_step(2);
    ChildrenStatusGuard childrenHold(*s, "test");
    local_reports(*s, Status::STATE_READY);
    EXPECT_EQ(s->_hstate != Status::STATE_UNINITIALIZED, c.waits) << log.text();
    EXPECT_EQ(log.text().find("BARRIER: This leaf node is waiting for all nodes to become ready to send READY "
                              "status for Step hier.example.9.0.") != std::string::npos,
              c.waits);
    // The barrier opens (the scheduling daemon's order for a leaf).
    if (c.waits) s->sendHierarchicalStatus(false);
    childrenHold.release();
    ASSERT_TRUE(eventually([&] { return parent.count(HierarchicalStatusCmd) == before + 1; })) << log.text();
    d->Starters.removeEntry(s);
    s->unref("test");
  }
  d->startd_environment_flags = 0;
}

TEST_F(HierarchicalDeliveryTest, AChildNamedFailedBeforeTheCycleCountsAsReported) {
  int before = parent.count(HierarchicalStatusCmd);
  StartdStep* s = tree_step(2);
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    give_children(*s, {"c1.example", "c2.example", "c3.example"});
    Vector<string> failed;
    failed.insert(string("c3.example"));
    failed.insert(string("stranger.example"));
    s->anyChildrenFailed(failed);
    EXPECT_EQ(s->failed_children_names.size(), 1) << "only a direct child is taken";
    local_reports(*s, Status::STATE_VACATED);
    EXPECT_TRUE(child_reports(*s, "c1.example", Status::STATE_VACATED));
    EXPECT_NE(s->_hstate, Status::STATE_UNINITIALIZED);
    EXPECT_TRUE(child_reports(*s, "c2.example", Status::STATE_VACATED));
    EXPECT_EQ(s->_hstate, Status::STATE_UNINITIALIZED) << "the failed child was counted";
  }
  ASSERT_TRUE(eventually([&] { return parent.count(HierarchicalStatusCmd) == before + 1; }));
  EXPECT_EQ(parent.got().back().machines, 3);
  d->Starters.removeEntry(s);
  s->unref("test");
}

// A cycle that does not complete goes to the scheduling daemon when its
// time-out runs; the next cycle counts afresh and waits for all its reports
// again, and a time-out armed in an earlier cycle does not send it.
TEST_F(HierarchicalDeliveryTest, ATimedOutCycleGoesToTheSchedulerAndTheNextOneWaitsAgain) {
  CaptureLog log(D_ALWAYS | D_HIERARCHICAL | D_TRANSACTION);
  int to_parent = parent.count(HierarchicalStatusCmd);
  int to_schedd = schedd.count(HierarchicalStatusCmd);
  d->hierarchical_status_wait = 3600;
  StartdStep* s = tree_step(2);
  unsigned first = 0;
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    give_children(*s, {"c1.example", "c2.example"});
    local_reports(*s, Status::STATE_READY);
    EXPECT_TRUE(child_reports(*s, "c1.example", Status::STATE_READY));
    first = s->hier_cycle;
    EXPECT_EQ(s->pending_tx_timer->interval.load(), 3600 * 1000) << "armed with the configured wait";
  }
  s->hierarchicalStatusTimedOut(first);
  ASSERT_TRUE(eventually([&] { return schedd.count(HierarchicalStatusCmd) == to_schedd + 1; })) << log.text();
  EXPECT_EQ(schedd.got().back().machines, 2) << "what was collected";
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    EXPECT_EQ(s->reported_children, -1);
    EXPECT_EQ(s->pending_tx_timer->interval.load(), 0) << "the closed cycle's time-out is stopped";
    local_reports(*s, Status::STATE_RUNNING);
    EXPECT_NE(s->_hstate, Status::STATE_UNINITIALIZED) << "the new cycle waits for both children";
    EXPECT_TRUE(child_reports(*s, "c1.example", Status::STATE_RUNNING));
    EXPECT_NE(s->_hstate, Status::STATE_UNINITIALIZED);
  }
  // The earlier cycle's time-out, run late.
  s->hierarchicalStatusTimedOut(first);
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    EXPECT_NE(s->_hstate, Status::STATE_UNINITIALIZED) << "a stale time-out sends nothing";
    EXPECT_TRUE(child_reports(*s, "c2.example", Status::STATE_RUNNING));
    EXPECT_EQ(s->_hstate, Status::STATE_UNINITIALIZED);
  }
  ASSERT_TRUE(eventually([&] { return parent.count(HierarchicalStatusCmd) == to_parent + 1; })) << log.text();
  EXPECT_EQ(parent.got().back().machines, 3);
  EXPECT_EQ(schedd.count(HierarchicalStatusCmd), to_schedd + 1);
  d->Starters.removeEntry(s);
  s->unref("test");
}

TEST_F(HierarchicalDeliveryTest, WithoutACycleNothingIsSentAndNothingCounted) {
  CaptureLog log(D_ALWAYS | D_TRANSACTION);
  StartdStep* s = tree_step(0);
  const int refs_before = [&] {
    int n = s->job()->get_ref("test");
    s->job()->rel_ref("test");
    return n - 1;
  }();
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    s->sendHierarchicalStatus(true);
    EXPECT_EQ(s->reported_children, -1);
    EXPECT_EQ(s->_hstate, Status::STATE_UNINITIALIZED);
  }
  EXPECT_NE(log.text().find("H_STATUS_SEND: Step hier.example.9.0 has no hierarchical status to update."),
            std::string::npos)
      << log.text();
  int n = s->job()->get_ref("test");
  s->job()->rel_ref("test");
  EXPECT_EQ(n - 1, refs_before) << "no reference dropped";
  d->Starters.removeEntry(s);
  s->unref("test");
}

// The job of a hierarchical start order for this machine, its scheduling
// daemon the scheduling daemon peer; one reference for the caller.
Job* start_order_job(const char* sid, int oldest) {
  Job* j = Job::createNew();
  j->get_ref("test");
  std::string id(sid);
  j->id(string(id.substr(0, id.rfind('.')).c_str()));
  j->scheddHost(string("127.0.0.1"));
  Step* s = Step::createNew();
  s->id(string(sid));
  s->dispatchTime(kDispatch);
  s->jobKey(-1);
  s->setOldestCVVersion(oldest);
  Status st;
  st.state(Status::STATE_PENDING);
  Machine* m = Machine::get_machine(local_host_name().c_str());
  auto* local = dynamic_cast<CvMachine*>(m);
  s->machines().add(*local, &st);
  auto* node = new Node;
  node->name(string("node0"));
  node->addMachine(*local);
  s->addNode(node);
  m->rel_ref("test");
  j->addStep(s);
  return j;
}

// The job as the order's job buffer carries it.
std::vector<char> job_buffer(Job* j) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  s.routeFlag(0xa40000e3);
  Element* e = j;
  EXPECT_TRUE(s.route(e) && s.endofrecord(1));
  std::string bytes = out->bytes();
  return std::vector<char>(bytes.begin(), bytes.end());
}

void set_int(HierarchicalCommunique& hc, CV_Specification id, int v) {
  Element* e = Element::allocate_int(v);
  hc.do_insert(id, e);
  e->deallocate();
}

void set_parent(HierarchicalCommunique& hc, const char* name) {
  Element* e = Element::allocate_string(name);
  hc.do_insert(CV_VarHierarchicalCommuniqueParent, e);
  e->deallocate();
}

TEST_F(HierarchicalDeliveryTest, AHierarchicalStartPlacesTheStepAndANodeBelowTheTopOpensItsParentStream) {
  struct Case {
    const char* name;
    const char* sid;
    int depth;   // the message's: the scheduling daemon is 0
    int oldest;  // the peers' oldest protocol version
    int level;
    bool opens;
  } cases[] = {
      {"the top node", "hier.example.11.0", 1, CV_PROTOCOL_VERSION, 0, false},
      {"a node below the top", "hier.example.12.0", 2, CV_PROTOCOL_VERSION, 1, true},
      {"below the top among older peers", "hier.example.13.0", 2, 219, 1, false},
  };
  // Nothing is started: the step is refused at the starter table, and its
  // rejection goes to the scheduling daemon peer.
  d->drainStartd();
  d->hierarchical_status_wait = 1;
  // The steps the order brings are this daemon's, as its configuration
  // makes them.
  Step* (*was)() = Step::_allocFcn;
  Step::_allocFcn = StartdStep::createStartdStep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_HIERARCHICAL | D_TRANSACTION);
    int pings = parent.count(PingCmd);
    int reports = schedd.count(HierarchicalStatusCmd);
    Job* full = start_order_job(c.sid, c.oldest);
    std::vector<char> buffer = job_buffer(full);
    auto* message = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
    Ref<HierarchicalCommunique> message_held(message, "test");
    HierarchicalCommunique& hc = *message;
    hc.fanout(2);
    hc.destination(local_host_name().c_str());
    hc.destination("child.example");
    hc.setOriginator("127.0.0.1");
    set_int(hc, CV_VarHierarchicalCommuniqueDepth, c.depth);
    set_parent(hc, "127.0.0.1");
    int word = 0;
    auto* t = new LocalJobStartTransaction(c.oldest < CV_VERSION_JOB_BUFFER ? full : nullptr, nullptr, word, hc);
    Ref<LocalJobStartTransaction> held(t, "test");
    if (c.oldest >= CV_VERSION_JOB_BUFFER) {
      t->data = &buffer;
      t->_depth = c.depth - 1;
    }
    t->oldest_cv_version = c.oldest;
    t->sender_host = "127.0.0.1";
    t->do_command();
    EXPECT_EQ(word, 1) << "admitted\n" << log.text();
    ASSERT_TRUE(t->job);
    Job::cursor_t cur = nullptr;
    auto* s = dynamic_cast<StartdStep*>(t->job->getFirstJobStep(cur));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->_level, c.level);
    EXPECT_EQ(std::string(s->_parent_node.c_str()), "127.0.0.1");
    EXPECT_EQ(s->_children, 1);
    ASSERT_EQ(s->all_children.size(), 2);
    EXPECT_EQ(std::string(s->all_children[1].c_str()), "child.example");
    std::string opens = std::string("JOB_START: Step ") + c.sid + " opens its stream to its parent node 127.0.0.1.";
    EXPECT_EQ(log.text().find(opens) != std::string::npos, c.opens) << log.text();
    if (c.opens) {
      EXPECT_TRUE(eventually([&] { return parent.count(PingCmd) == pings + 1; }, 30000));
    }
    // The refusal goes up the tree: the node waits for its child, which
    // never reports, and sends what it has to the scheduling daemon when
    // the wait is over.
    ASSERT_TRUE(eventually([&] { return log.text().find("H_STATUS_SEND: Status update to schedd (127.0.0.1).") !=
                                        std::string::npos; },
                           30000))
        << log.text();
    // The peer reads the lists of the current form only.
    if (c.oldest >= CV_VERSION_STATUS_FAST_PATH) {
      ASSERT_TRUE(eventually([&] { return schedd.count(HierarchicalStatusCmd) > reports; }, 30000)) << log.text();
      EXPECT_EQ(schedd.got().back().first_state, Status::STATE_REJECTED);
    }
    held.reset();
    full->rel_ref("test");
  }
  Step::_allocFcn = was;
}

// The job of a parallel step on one node of the given machines (this
// machine among them): a master task placed on the first machine and a
// parallel task on each; one reference for the caller.
Job* parallel_job(const char* sid, const std::vector<std::string>& machines) {
  Job* j = Job::createNew();
  j->get_ref("test");
  std::string id(sid);
  j->id(string(id.substr(0, id.rfind('.')).c_str()));
  j->scheddHost(string("127.0.0.1"));
  Step* s = Step::createNew();
  s->id(string(sid));
  s->dispatchTime(kDispatch);
  s->jobKey(-1);
  s->setOldestCVVersion(CV_PROTOCOL_VERSION);
  auto* node = new Node;
  node->name(string("node0"));
  auto* master = new Task;
  master->taskType(Task::MASTER);
  master->numTasks(1);
  auto* tasks = new Task;
  tasks->taskType(Task::PARALLEL);
  tasks->numTasks(1);
  for (const std::string& name : machines) {
    Status st;
    st.state(Status::STATE_PENDING);
    Machine* m = Machine::get_machine(name.c_str());
    auto* cm = dynamic_cast<CvMachine*>(m);
    s->machines().add(*cm, &st);
    node->addMachine(*cm);
    m->rel_ref("test");
    auto* ti = new TaskInstance;
    ti->machineName(string(name.c_str()));
    tasks->addTaskInstance(ti);
  }
  auto* first = new TaskInstance;
  first->machineName(string(machines[0].c_str()));
  master->addTaskInstance(first);
  node->addTask(master);
  node->addTask(tasks);
  s->addNode(node);
  j->addStep(s);
  return j;
}

// One start order on this node: the message, its transaction (kept for a
// look at its job) and the status word.
struct StartRun {
  std::vector<char> buffer;
  Ref<HierarchicalCommunique> message;
  Ref<LocalJobStartTransaction> held;
  int word = 0;
};

// Runs the start order of full for this node, the message's depth, parent
// and destination list as given and delivered by sender; answers the
// status word.
int run_start(Job* full, int depth, const char* parent, const char* sender,
              const std::vector<std::string>& dest, StartRun& run) {
  run.buffer = job_buffer(full);
  auto* message = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
  run.message = Ref<HierarchicalCommunique>(message, "test");
  message->fanout(2);
  for (const std::string& d : dest) message->destination(d.c_str());
  message->setOriginator("127.0.0.1");
  set_int(*message, CV_VarHierarchicalCommuniqueDepth, depth);
  set_parent(*message, parent);
  auto* t = new LocalJobStartTransaction(nullptr, nullptr, run.word, *message);
  run.held = Ref<LocalJobStartTransaction>(t, "test");
  t->data = &run.buffer;
  t->_depth = depth - 1;
  t->oldest_cv_version = CV_PROTOCOL_VERSION;
  t->sender_host = sender;
  t->do_command();
  return run.word;
}

// The step of the transaction's trimmed job, or null.
StartdStep* trimmed_step(LocalJobStartTransaction& t) {
  if (!t.job) return nullptr;
  Job::cursor_t cur = nullptr;
  return dynamic_cast<StartdStep*>(t.job->getFirstJobStep(cur));
}

// Whether the step's nodes hold a task of that kind.
bool has_task(Step* s, Task::task_type kind) {
  for (int i = 0; i < s->nodes().size(); ++i) {
    Node* n = s->nodes().at(i);
    for (int k = 0; n && k < n->tasks().size(); ++k)
      if (n->tasks().at(k) && n->tasks().at(k)->taskType() == kind) return true;
  }
  return false;
}

// The parent of a node is the daemon that delivered the order to it; an
// order that names another, or whose sender is not known, is not taken.
TEST_F(HierarchicalDeliveryTest, AStartOrderIsTakenOnlyFromTheParentItNames) {
  struct Case {
    const char* name;
    const char* sid;
    int depth;
    const char* parent;
    const char* sender;
    int word;
  } cases[] = {
      {"the scheduling daemon to a top node", "hier.example.21.0", 1, "127.0.0.1", "127.0.0.1", 1},
      {"a top node's order naming another parent", "hier.example.22.0", 1, "forged.example", "127.0.0.1",
       HierarchicalData::HIC_COMM_ERROR},
      {"a forged parent below the top", "hier.example.23.0", 2, "forged.example", "127.0.0.1",
       HierarchicalData::HIC_COMM_ERROR},
      {"no known sender", "hier.example.24.0", 2, "127.0.0.1", "", HierarchicalData::HIC_COMM_ERROR},
  };
  d->drainStartd();
  Step* (*was)() = Step::_allocFcn;
  Step::_allocFcn = StartdStep::createStartdStep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_HIERARCHICAL | D_TRANSACTION);
    int reports = schedd.count(JobStatusCmd);
    Job* full = start_order_job(c.sid, CV_PROTOCOL_VERSION);
    StartRun run;
    EXPECT_EQ(run_start(full, c.depth, c.parent, c.sender, {local_host_name().c_str()}, run), c.word)
        << log.text();
    StartdStep* in_table = d->Starters.getEntry(string(c.sid));
    if (c.word == 1) {
      // Admitted, and refused at the drained table: reported to the
      // scheduling daemon.
      ASSERT_TRUE(eventually([&] { return schedd.count(JobStatusCmd) > reports; }, 30000)) << log.text();
      ASSERT_NE(trimmed_step(*run.held), nullptr);
      EXPECT_EQ(std::string(trimmed_step(*run.held)->_parent_node.c_str()), c.sender);
    } else {
      std::string from = *c.sender ? c.sender : "no known peer";
      std::string refused = std::string("JOB_START: Start order for step ") + c.sid + " refused: it names " +
                            c.parent + " as the parent but came from " + from + ".";
      EXPECT_NE(log.text().find(refused), std::string::npos) << log.text();
      EXPECT_EQ(in_table, nullptr);
      EXPECT_EQ(log.text().find("My current level in Hierarchical Tree"), std::string::npos);
    }
    if (in_table) in_table->unref("test");
    run.held.reset();
    full->rel_ref("test");
  }
  Step::_allocFcn = was;
}

// Four machines, fan-out 2: the first two are top nodes, the third sits
// below the first. The master task runs on the first machine only, where
// the scheduling daemon orders its start.
TEST_F(HierarchicalDeliveryTest, InATreeOfFourTheMasterTaskStaysWithItsMachinesNode) {
  std::string self = local_host_name().c_str();
  struct Case {
    const char* name;
    const char* sid;
    std::vector<std::string> machines;  // the step's, in list order
    int depth;
    std::vector<std::string> dest;  // the message as this node gets it
    int level;
    int children;
    bool master;
  } cases[] = {
      {"the first top node", "hier.example.31.0", {self, "m1.example", "m2.example", "m3.example"}, 1,
       {self, "m2.example"}, 0, 1, true},
      {"the second top node", "hier.example.32.0", {"127.0.0.1", self, "m2.example", "m3.example"}, 1,
       {self, "m3.example"}, 0, 1, false},
      {"the first top node's child", "hier.example.33.0", {"127.0.0.1", "m1.example", self, "m3.example"}, 2,
       {self}, 1, 0, false},
  };
  d->drainStartd();
  // A top node's rejection waits for its absent child until the wait ends.
  d->hierarchical_status_wait = 1;
  Step* (*was)() = Step::_allocFcn;
  Step::_allocFcn = StartdStep::createStartdStep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_HIERARCHICAL | D_TRANSACTION);
    Job* full = parallel_job(c.sid, c.machines);
    StartRun run;
    // The top nodes have it from the scheduling daemon, the child from the
    // first top node (the parent peer's address).
    EXPECT_EQ(run_start(full, c.depth, "127.0.0.1", "127.0.0.1", c.dest, run), 1) << log.text();
    StartdStep* s = trimmed_step(*run.held);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->_level, c.level);
    EXPECT_EQ(s->_children, c.children);
    EXPECT_EQ(std::string(s->_parent_node.c_str()), "127.0.0.1");
    EXPECT_EQ(s->_fan_out, 2);
    ASSERT_EQ(s->all_children.size(), static_cast<int>(c.dest.size()));
    for (size_t i = 0; i < c.dest.size(); ++i)
      EXPECT_EQ(std::string(s->all_children[static_cast<int>(i)].c_str()), c.dest[i]);
    EXPECT_EQ(has_task(s, Task::MASTER), c.master);
    EXPECT_EQ(log.text().find("JOB_START_ORDER: Master Task is sent to root Node.") != std::string::npos,
              c.master);
    EXPECT_TRUE(has_task(s, Task::PARALLEL)) << "every node keeps its parallel task";
    // The refusal goes up the tree once the node's wait for its children
    // is over (or at once from the leaf).
    ASSERT_TRUE(eventually([&] { return log.text().find("H_STATUS_SEND: Status update to ") != std::string::npos; },
                           30000))
        << log.text();
    run.held.reset();
    full->rel_ref("test");
  }
  Step::_allocFcn = was;
}

// Every name below this node is the parent peer, for the life of a scope.
int g_peer_port = 0;
int to_peer(const char*, int, string& host, int& port) {
  host = "127.0.0.1";
  port = g_peer_port;
  return 1;
}
struct NamesToThePeer {
  explicit NamesToThePeer(int port) {
    g_peer_port = port;
    HierarchicalCommunique::setResolver(to_peer);
  }
  ~NamesToThePeer() { HierarchicalCommunique::setResolver(nullptr); }
};

// A re-collection abandons the open cycle and orders the nodes below to
// verify the step: one message a direct child, each carrying the child's
// part of the tree as the step was started (fan-out 2). After the
// starter's ping the node's own status goes into the next cycle.
TEST_F(HierarchicalDeliveryTest, ARecollectionOrdersEveryNodeBelowToVerifyTheStep) {
  NamesToThePeer names(parent_port);
  StartdStep* s = tree_step(1);
  s->_fan_out = 2;
  auto refs = [&] {
    int n = s->job()->get_ref("test");
    s->job()->rel_ref("test");
    return n - 1;
  };
  const int before = refs();
  auto orders = [&] {
    std::vector<std::vector<std::string>> lists;
    for (const Got& g : parent.got()) {
      if (g.command != HierarchicalMessageCmd) continue;
      EXPECT_EQ(g.order, VerifyJobCmd);
      EXPECT_EQ(g.step, kStepId);
      EXPECT_EQ(g.dispatch, kDispatch);
      lists.push_back(g.dest);
    }
    std::sort(lists.begin(), lists.end());
    return lists;
  };
  const std::vector<std::vector<std::string>> one_each = {{"c1", "g1"}, {"c2", "g2"}};
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    const string self = local_host_name();
    for (const char* n : {self.c_str(), "c1", "c2", "g1", "g2"}) s->all_children.insert(string(n));
    s->_children = 2;
    s->updateHierarchicalStatus(*s->_status);
    ASSERT_NE(s->_hstate, Status::STATE_UNINITIALIZED) << "the local report opens a cycle";
    EXPECT_EQ(refs(), before + 1);

    EXPECT_EQ(s->reCollectHierStatus(), 1);
    EXPECT_EQ(s->_hstate, Status::STATE_UNINITIALIZED);
    EXPECT_EQ(s->reported_children, -1);
    EXPECT_EQ(refs(), before) << "the abandoned cycle keeps no reference";
    EXPECT_EQ(s->children_status.size(), 1) << "the local pair waits for the next send";
  }
  ASSERT_TRUE(eventually([&] { return parent.count(HierarchicalMessageCmd) == 2; }, 30000));
  EXPECT_EQ(orders(), one_each);

  // The ping's road: the same orders, and this node counted in the cycle
  // that its children's reports will complete.
  unsigned abandoned;
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    s->updateHierarchicalStatus(*s->_status);
    abandoned = s->hier_cycle;
  }
  PingOutboundTransaction::passStatusOn(s);
  {
    ChildrenStatusGuard childrenHold(*s, "test");
    EXPECT_NE(s->hier_cycle, abandoned) << "a new cycle";
    EXPECT_NE(s->_hstate, Status::STATE_UNINITIALIZED);
    EXPECT_FALSE(s->newStatusUpdate(local_host_name())) << "this node's report is in it";
    EXPECT_EQ(s->reported_children, 0);
    EXPECT_EQ(refs(), before + 1) << "only the new cycle holds one";
    s->cleanHierarchicalStatus();
  }
  ASSERT_TRUE(eventually([&] { return parent.count(HierarchicalMessageCmd) == 4; }, 30000));
  std::vector<std::vector<std::string>> twice = {{"c1", "g1"}, {"c1", "g1"}, {"c2", "g2"}, {"c2", "g2"}};
  EXPECT_EQ(orders(), twice);
  // Nothing went up the tree: the cycle waits for the children.
  EXPECT_EQ(parent.count(HierarchicalStatusCmd), 0);
  EXPECT_EQ(schedd.count(HierarchicalStatusCmd), 0);
  d->Starters.removeEntry(s);
  s->unref("test");
}

}  // namespace
