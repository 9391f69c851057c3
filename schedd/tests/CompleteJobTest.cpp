// The submitting program's request to complete a whole job: which steps it
// completes, removes or leaves alone, the refusals (unknown job, another
// submission time, a second request) and who may ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/OutboundTransAction.h"
#include "fwork/CvUserCommand.h"
#include "net/PeerIdentity.h"
#include "job/Status.h"
#include "CompleteJobInboundTransaction.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"
#include "ScheddLockGuards.h"

namespace {

// Keeps what the daemon would send instead of sending it.
class QuietDaemon : public KmDaemon {
 public:
  QuietDaemon() : KmDaemon(1) {
    cmNotices().setSink([](OutboundTransAction* t) {
      t->get_ref("test");
      t->rel_ref("test");
      return 1;
    });
  }
  void sendHierJobCmd(HierarchicalCommunique*, const string&, int cmd, Vector<string>*, long, int,
                      int*) override {
    orders.push_back(cmd);
  }
  // The direct orders to the execution daemons, kept until the test ends.
  int queueToStartd(CvMachine*, OutboundTransAction* t) override {
    t->get_ref("test");
    direct.push_back(t);
    return 1;
  }
  ~QuietDaemon() override { forget(); }
  // The orders hold their steps: they go before the steps' job does.
  void forget() {
    for (OutboundTransAction* t : direct) t->rel_ref("test");
    direct.clear();
  }
  std::vector<int> directCommands() const {
    std::vector<int> out;
    for (OutboundTransAction* t : direct) out.push_back(t->command());
    return out;
  }
  std::vector<int> orders;
  std::vector<OutboundTransAction*> direct;
};

class CompleteJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    baseline_threads = Thread::active_count();
    d = new QuietDaemon;
  }
  void TearDown() override {
    d->forget();
    // The step workers use the daemon: they end before it goes.
    d->spool_writer->stop(30000);
    EXPECT_TRUE(eventually([&] { return Thread::active_count() <= baseline_threads; }, 60000))
        << Thread::active_count() - baseline_threads << " thread(s) of the daemon still running";
    ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
    d->clearScheddTrees("test");
    treeLock.release();
    if (job) job->rel_ref("test");
    for (Machine* m : machines) m->rel_ref("test");
    Machine::clearRegistry();
    delete d;
  }
  // A job of one step per state; a running step runs on one machine.
  void file(Job::step_type type, const std::vector<Step::state_code>& states) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < states.size(); ++i) ids.push_back("host.1." + std::to_string(i));
    job = new KmJob;
    job->get_ref("test");
    job->id(string("host.1"));
    job->queueDate(5000);
    job->stepType(type);
    for (size_t i = 0; i < states.size(); ++i) {
      auto* s = new KmStep;
      s->id(string(ids[i].c_str()));
      s->number(static_cast<int>(i));
      job->addStep(s);
      if (states[i] == Step::STATE_RUNNING) {
        std::string name = "192.0.2." + std::to_string(i + 1);
        Machine* m = Machine::get_machine(name.c_str());
        machines.push_back(m);
        Status st;
        st._state = Status::STATE_RUNNING;
        s->machines().add(*dynamic_cast<CvMachine*>(m), &st);
      }
      s->state(states[i]);
    }
    ASSERT_EQ(d->insertJob(job, 0), 0);
  }
  int complete(time_t q_date) {
    string id("host.1");
    return d->completeJobCommand(id, q_date);
  }
  Step::state_code state(int i) { return test_step(job, i)->state(); }
  bool filed() {
    string id("host.1");
    ScheddJob* sj = d->findJob(id);
    if (sj) sj->rel_jobRef("test");
    return sj != nullptr;
  }

  QuietDaemon* d = nullptr;
  KmJob* job = nullptr;
  std::vector<Machine*> machines;
  int baseline_threads = 0;
};

TEST_F(CompleteJobTest, UnknownJobAndOtherSubmissionTimeAreRefusedAndChangeNothing) {
  EXPECT_EQ(complete(0), -1) << "no job yet";
  file(Job::BATCH, {Step::STATE_RUNNING, Step::STATE_IDLE});
  EXPECT_EQ(complete(4999), -1);
  EXPECT_EQ(state(0), Step::STATE_RUNNING);
  EXPECT_EQ(state(1), Step::STATE_IDLE);
  EXPECT_TRUE(d->orders.empty());
  EXPECT_TRUE(d->direct.empty());
}

TEST_F(CompleteJobTest, LiveStepsAreCompletedOnTheirMachinesEndedOnesAreLeftAlone) {
  file(Job::BATCH, {Step::STATE_RUNNING, Step::STATE_IDLE, Step::STATE_COMPLETED});
  EXPECT_EQ(complete(5000), 0);
  EXPECT_EQ(state(0), Step::STATE_COMPLETE_PENDING);
  EXPECT_EQ(d->directCommands(), std::vector<int>{CompleteJobCmd}) << "straight to the step's execution daemon";
  EXPECT_TRUE(d->orders.empty());
  EXPECT_EQ(state(1), Step::STATE_REMOVED) << "a step without machines ends at once";
  EXPECT_EQ(state(2), Step::STATE_COMPLETED);
  EXPECT_TRUE(filed()) << "the running step has not ended yet";

  // A second request while the first is under way changes nothing.
  EXPECT_EQ(complete(0), -1);
  EXPECT_EQ(d->direct.size(), 1u);
}

TEST_F(CompleteJobTest, AnInteractiveJobEndsWhenItsRemovedStepIsCountedAtLast) {
  file(Job::INTERACTIVE, {Step::STATE_REMOVED});
  EXPECT_TRUE(filed()) << "an interactive job waits for the request";
  EXPECT_EQ(complete(0), 0);
  EXPECT_TRUE(eventually([&] { return !filed(); }, 30000));
}

TEST(CompleteJobPeer, OnlyTheOwnerAnAdministratorOrAClusterDaemonMayAsk) {
  // The administrators the daemon takes from its configuration.
  Vector<string> admins(0, 5);
  admins.insert(string("admin1"));
  CvUserCommand::setAdministrators(admins);
  struct Case {
    bool authenticated;
    const char* user;
    bool daemon;
    bool may;
  } cases[] = {
      {true, "owner1", false, true}, {true, "other", false, false},   {true, "admin1", false, true},
      {true, "corva", true, true},   {false, "owner1", false, false}, {true, "", false, false},
  };
  for (const Case& k : cases) {
    PeerIdentity p;
    p.authenticated = k.authenticated;
    p.user = k.user;
    p.cluster_daemon = k.daemon;
    EXPECT_EQ(CompleteJobInboundTransaction::mayComplete(&p, string("owner1")), k.may) << k.user;
  }
  EXPECT_FALSE(CompleteJobInboundTransaction::mayComplete(nullptr, string("owner1")));
  PeerIdentity anyone;
  anyone.authenticated = true;
  EXPECT_FALSE(CompleteJobInboundTransaction::mayComplete(&anyone, string())) << "a job without owner";
  CvUserCommand::setAdministrators(Vector<string>(0, 5));
}

}  // namespace
