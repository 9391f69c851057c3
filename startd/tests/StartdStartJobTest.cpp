// The start of a step's starter on this node: a new step has no place in a
// node tree until a hierarchical order gives it one, admission leaves the
// step STATE_PENDING whatever state the order carried, and a starter whose
// process id cannot be written to the step's status file leaves the step
// rejected (through the rejection order to that starter, and, when the
// starter cannot be reached, by the daemon itself) and the node drained.
// The starter here is a script that sleeps (bounded) until it is killed;
// the test plays its command socket.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "spool/StatusFile.h"
#include "StarterSocket.h"
#include "StartdTestFixture.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {
using namespace startd_unit;

const char* kStepId = "schedd.example.5.0";

bool logged(const CaptureLog& log, const std::string& text) { return log.text().find(text) != std::string::npos; }

// Ends a starter the test spawned, on every path: SIGKILL (unless the test
// saw it reaped: its pid may be reused), then a bounded wait until it is
// gone and the threads started since (its reaper) have finished.
class StarterEnd {
 public:
  StarterEnd(int pid, int threads) : pid_(pid), threads_(threads) {}
  StarterEnd(const StarterEnd&) = delete;
  StarterEnd& operator=(const StarterEnd&) = delete;
  void reaped() { reaped_ = true; }
  ~StarterEnd() {
    if (!reaped_) kill(pid_, SIGKILL);
    eventually([&] { return kill(pid_, 0) != 0 && errno == ESRCH; }, 30000);
    eventually([&] { return Thread::active_count() <= threads_; }, 30000);
  }

 private:
  int pid_;
  int threads_;
  bool reaped_ = false;
};

TEST(StartdStartJobTest, ANewStepHasNoPlaceInATree) {
  std::unique_ptr<Step> s(StartdStep::createStartdStep());
  auto* step = dynamic_cast<StartdStep*>(s.get());
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->_level, -1);
  EXPECT_EQ(step->State, 1);
  EXPECT_EQ(step->Flags.load(), 0);
  EXPECT_EQ(step->StarterPid, 0);
  EXPECT_EQ(step->is_primary_node, -1);
  EXPECT_EQ(step->purge_command_port, -1);
  EXPECT_EQ(step->_hstate, Status::STATE_UNINITIALIZED);
  EXPECT_EQ(step->_expt_state, Status::STATE_UNINITIALIZED);
}

class StartdStartJob : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    // One for the whole program: the signal thread may still use it.
    static ProcessMgr* manager = new ProcessMgr;
    if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = manager;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(mkdir(dir.file("execute").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("terminated").c_str(), 0755), 0);
    write_file(dir.file("starter.sh"), "#!/bin/sh\nexec sleep 60\n");
    ASSERT_EQ(chmod(dir.file("starter.sh").c_str(), 0755), 0);
    CvCluster* c = CvCluster::createNew();
    c->set_string(CV_VarCvClusterExecuteDirectory, string(dir.file("execute").c_str()));
    c->set_string(CV_VarCommDirectory, string(dir.path().c_str()));
    CvConfig::set_this_cluster(c);
    // The step's class, known on this machine.
    ASSERT_NE(CvConfig::add_stanza(string("batch"), CV_ClassType), nullptr);
    d = std::make_unique<Startd>(1);
    d->Starter = dir.file("starter.sh").c_str();
    d->terminated_dir = dir.file("terminated").c_str();
  }
  void TearDown() override {
    d.reset();
    CvConfig::set_this_cluster(nullptr);
  }

  // A step of this machine admitted as a direct start order admits it; its
  // job names no scheduling daemon, so no report leaves the test. One
  // reference for the test.
  StartdStep* admitted(Status::state_code carried) {
    Job* j = Job::createNew();
    j->get_ref("test");
    j->id(string("schedd.example.5"));
    auto* s = new StartdStep;
    s->id(kStepId);
    s->dispatchTime(1000);
    s->getStepVars().job_class = "batch";
    Status st;
    st.state(carried);
    s->machines().add(*test_machine(local_host_name().c_str()), &st);
    j->addStep(s);
    EXPECT_EQ(s->initialize(), 0);
    EXPECT_EQ(s->accept_start_job_request(), 1);
    return s;
  }
  std::string statusPath() const { return dir.file("execute") + "/job_status." + kStepId; }

  TempDir dir{"startjob"};
  std::unique_ptr<Startd> d;
};

TEST_F(StartdStartJob, AdmissionLeavesTheStepPendingWhateverTheOrderCarried) {
  for (Status::state_code carried : {Status::STATE_IDLE, Status::STATE_PENDING, Status::STATE_RUNNING}) {
    SCOPED_TRACE(carried);
    StartdStep* s = admitted(carried);
    EXPECT_EQ(s->_status->state(), Status::STATE_PENDING);
    StatusFile f(StatusFile::by_path, string(statusPath().c_str()));
    int state = -1;
    EXPECT_EQ(f.restore(StatusFile::STATE, state), StatusFile::STATUS_FILE_OK);
    EXPECT_EQ(state, Status::STATE_PENDING);
    EXPECT_EQ(s->_level, -1) << "a direct start gives the step no place in a tree";
    s->delete_files();
    s->unref("test");
  }
}

// A repeat order for a step missing from the table is compared with the
// step rebuilt from its status file: a file the step cannot be rebuilt from
// rejects the order, even when its dispatch time reads and matches.
TEST_F(StartdStartJob, ARepeatOrderIsComparedWithTheStepRebuiltFromItsFile) {
  struct Case {
    const char* name;
    int64_t stored_dispatch;
    bool with_checkpoint_records;
    int answer;
    const char* text;
  };
  const Case cases[] = {
      {"same dispatch time", 1000, true, 2,
       "Dispatch times for new request and already active step match, start order is ignored."},
      {"other dispatch time", 999, true, -1,
       "Dispatch times for new request and already active step DO NOT match, start order is rejected."},
      {"dispatch time reads, a later required record does not", 1000, false, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS);
    {
      StatusFile f{string(kStepId)};
      ASSERT_EQ(f.create(), StatusFile::STATUS_FILE_OK);
      const int ok = StatusFile::STATUS_FILE_OK;
      ASSERT_EQ(f.save(StatusFile::STATE, static_cast<int>(Status::STATE_RUNNING)), ok);
      ASSERT_EQ(f.save(StatusFile::CLASS_NAME, string("batch")), ok);
      ASSERT_EQ(f.save(StatusFile::SCHEDD_HOST, string("schedd.example")), ok);
      ASSERT_EQ(f.save(StatusFile::PARENT_NODE_NAME, string()), ok);
      ASSERT_EQ(f.save(StatusFile::USERID, 65534), ok);
      ASSERT_EQ(f.save(StatusFile::STEP_SOFT_CPU_LIMIT, static_cast<int64_t>(-1)), ok);
      ASSERT_EQ(f.save(StatusFile::STEP_HARD_CPU_LIMIT, static_cast<int64_t>(-1)), ok);
      ASSERT_EQ(f.save(StatusFile::STARTER_PID, 4242), ok);
      ASSERT_EQ(f.save(StatusFile::TASKCOUNT, 1), ok);
      ASSERT_EQ(f.save(StatusFile::JOB_KEY, 7), ok);
      ASSERT_EQ(f.save(StatusFile::DISPATCH_TIME, c.stored_dispatch), ok);
      if (c.with_checkpoint_records) {
        ASSERT_EQ(f.save(StatusFile::CHECKPOINTING, 0), ok);
        ASSERT_EQ(f.save(StatusFile::CKPT_START_TIME, 0), ok);
        ASSERT_EQ(f.save(StatusFile::CKPT_END_TIME, 0), ok);
        ASSERT_EQ(f.save(StatusFile::CKPT_RETURN_CODE, 0), ok);
      }
      ASSERT_EQ(f.save(StatusFile::CHILDREN_LIST, string()), ok);
    }
    Job* j = Job::createNew();
    j->get_ref("test");
    j->id(string("schedd.example.5"));
    auto* s = new StartdStep;
    s->id(kStepId);
    s->dispatchTime(1000);
    s->getStepVars().job_class = "batch";
    Status st;
    s->machines().add(*test_machine(local_host_name().c_str()), &st);
    j->addStep(s);
    ASSERT_EQ(s->initialize(), 0);
    EXPECT_EQ(s->accept_start_job_request(), c.answer) << log.text();
    std::string sid = kStepId;
    EXPECT_TRUE(logged(log, "Unable to find already active step " + sid +
                                " in starter table, attempting to reconstruct from status file."))
        << log.text();
    if (c.text) {
      EXPECT_TRUE(logged(log, "Already active step " + sid + " was dispatched at ")) << log.text();
      EXPECT_TRUE(logged(log, c.text)) << log.text();
    } else {
      EXPECT_FALSE(logged(log, "Already active step " + sid + " was dispatched at ")) << log.text();
    }
    struct stat sb;
    EXPECT_EQ(stat(statusPath().c_str(), &sb), 0) << "the earlier order's file stays";
    ASSERT_EQ(unlink(statusPath().c_str()), 0);
    s->unref("test");
  }
}

TEST_F(StartdStartJob, AStarterPidThatCannotBeWrittenRejectsTheStepAndDrainsTheNode) {
  CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION);
  StartdStep* s = admitted(Status::STATE_PENDING);
  // The file goes after admission: the starter's pid has nowhere to go.
  ASSERT_EQ(unlink(statusPath().c_str()), 0);
  ASSERT_EQ(d->Starters.addEntry(s), 1);
  int threads = Thread::active_count();
  EXPECT_EQ(d->Starters.start_job_request(s), 3);
  int pid = 0;
  {
    StepLockGuard stepHold(*s, "test");
    pid = s->StarterPid;
  }
  ASSERT_GT(pid, 0) << "the starter stays, to be ended by the rejection order\n" << log.text();
  // A failing check below leaves neither the starter nor its reaper behind.
  StarterEnd starterEnd(pid, threads);
  std::string sid = kStepId;
  std::string reason = std::string(local_host_name().c_str()) + ": Startd unable to start Starter process.";
  EXPECT_TRUE(logged(log, "JOB_START: Step " + sid + ": Starting. Starter process id = " + std::to_string(pid)))
      << log.text();
  EXPECT_TRUE(logged(log, "JOB_START: " + sid + " cannot write to status file, errno = " + std::to_string(ENOENT) +
                              "\n"))
      << log.text();
  EXPECT_TRUE(logged(log, "JOB_START: Job start error - handle error via rejectJobCmd.\n")) << log.text();
  EXPECT_TRUE(logged(log, "JOB_START: done with rc=0.")) << log.text();
  EXPECT_TRUE(logged(log, "Job step " + sid + " is being rejected for the following reason:\n" + reason))
      << log.text();

  // Drained (by the drain thread): the next start order is refused.
  EXPECT_TRUE(eventually([&] { return (d->Starters.globalStatus() & StarterTable::DRAINED) != 0; }, 30000));
  EXPECT_EQ(d->Starters.startdStateOk(), 0);
  EXPECT_TRUE(logged(log, "JOB_START: Machine is Drained. Job refused.")) << log.text();

  {
    // The rejection order reaches the starter's command socket; it is not
    // answered, and the socket goes.
    StarterSocket starter(dir.path() + "/." + std::to_string(pid) + "_startd_sun");
    ASSERT_TRUE(starter.ok());
    std::unique_ptr<CvStream> order = starter.acceptOrder(30000);
    ASSERT_TRUE(order) << log.text();
    int number = 0;
    string text;
    ASSERT_TRUE(order->route(number) && order->route(text));
    EXPECT_EQ(number, RejectJobCmd);
    EXPECT_EQ(std::string(text.c_str()), reason);
  }
  // Its tries spent, the daemon rejects the step itself and ends the
  // starter; the starter's reaper finds the step ended.
  ASSERT_TRUE(eventually([&] { return s->hasEnded(); }, 60000)) << log.text();
  EXPECT_EQ(s->_status->state(), Status::STATE_REJECTED);
  EXPECT_TRUE(logged(log, "RejectJobOutboundTransaction::reInit: Kill starter")) << log.text();
  bool gone = eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, 30000);
  EXPECT_TRUE(gone) << "the starter is reaped";
  if (gone) starterEnd.reaped();
  EXPECT_TRUE(eventually([&] { return Thread::active_count() <= threads; }, 30000)) << "the reaper has finished";
  EXPECT_FALSE(logged(log, "Run recovery")) << log.text();
  d->Starters.removeEntry(s);
  s->unref("test");
}

}  // namespace
