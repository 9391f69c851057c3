// The hierarchical messages delivered through the daemon's own queues over
// loopback connections to in-process peers that play the parent execution
// daemon and the scheduling daemon: where a node's report goes, and what
// happens when the parent refuses it or does not answer, and when the
// scheduling daemon does not know the step.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/InboundTransAction.h"
#include "net/LocalHost.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/MachineAttrSet.h"
#include "job/Status.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"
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
};

// The peers' handlers run without the thread control, as the daemon's own
// do.
class PeerIn : public InboundTransAction {
 public:
  void set_thread_control() override { Thread::loseControl(); }
};

// Plays a daemon that takes 158 and 160 (answering what its script says;
// kNoAnswer drops the connection instead) and 63 (always taken). N tells
// the peers of a test apart.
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
    CvConfig::set_this_cluster(c);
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
  s->sendHierarchicalAcct();
  ASSERT_TRUE(eventually(
      [&] { return parent.count(HierarchicalAcctCmd) == 1 && schedd.count(HierarchicalAcctCmd) == 1; }));
  for (const Got& g : schedd.got()) {
    EXPECT_EQ(g.machines, 1);
    EXPECT_TRUE(g.first_has_usage) << "the accounting pair keeps its dispatch usage";
  }
  d->Starters.removeEntry(s);
  s->unref("test");
}

TEST_F(HierarchicalDeliveryTest, StepTheSchedulerDoesNotKnowIsRemovedFromTheNode) {
  parent.script(-1);
  schedd.script(-1);
  StartdStep* s = tree_step(2);
  ChildrenStatusGuard childrenHold(*s, "test");
  s->sendHierarchicalStatus(false);
  childrenHold.release();
  // The scheduler refuses the failure form too: the step ends here and its
  // final status is reported.
  ASSERT_TRUE(eventually([&] { return schedd.count(JobStatusCmd) >= 1; }));
  EXPECT_TRUE(s->isTerminated());
  EXPECT_EQ(parent.count(HierarchicalStatusCmd), 1);
  EXPECT_EQ(schedd.count(HierarchicalStatusCmd), 1);
  s->unref("test");
}

}  // namespace
