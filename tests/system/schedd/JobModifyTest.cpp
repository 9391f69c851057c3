// The central manager's modification order at a running scheduling daemon:
// wall-clock extensions reach the steps the order lists (the job query shows
// them), a data-staging step keeps its class, a gang scheduler's extension
// reaches the step's primary machine, and an order from anyone else or cut
// short changes nothing.
#include <mutex>

#include "api/common/CvModifyParms.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

// A wall-clock order as the primary machine's execution daemon got it.
struct Extension {
  std::string step_id;
  long long inc_sec = 0;
  int inc_hard = -1;
  int inc_soft = -1;
};

std::mutex g_lock;
std::vector<Extension> g_extensions;

// The execution daemon's end of JobModifyCmd: step id, seconds, the two
// flags, no answer.
class ExtensionIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    string sid;
    int64_t inc = 0;
    Extension e;
    status = stream->route(sid) && stream->route(inc) && stream->route(e.inc_hard) &&
             stream->route(e.inc_soft) && stream->skiprecord();
    if (!status) return;
    e.step_id = sid.c_str();
    e.inc_sec = static_cast<long long>(inc);
    std::lock_guard<std::mutex> g(g_lock);
    g_extensions.push_back(e);
  }
};

class JobModify : public StartOrder {
 protected:
  void TearDown() override {
    StartOrder::TearDown();
    std::lock_guard<std::mutex> g(g_lock);
    g_extensions.clear();
  }
  // A job of three steps with hard 3600 s and soft 1800 s limits, step 1 a
  // data-staging step, each of class "small"; answers its id.
  std::string submit_limited() {
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    std::string host;
    int number = -1;
    EXPECT_TRUE(c.jobId(host, number));
    Job* j = three_step_job(host, number);
    Job::cursor_t cur = nullptr;
    for (Step* s = j->getFirstJobStep(cur); s; s = j->getNextJobStep(cur)) {
      s->getStepVars().writeWallClockLimit().set(3600, 1800);
      s->getStepVars().writeOrigWallClockLimit().set(3600, 1800);
      s->getStepVars().job_class = "small";
      if (s->number() == 1) s->getStepVars().setFlag(STEPVARS_FLAG_STAGE_IN_STEP);
    }
    held.push_back(j);
    EXPECT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
    jobs[j->id().c_str()] = j;
    return j->id().c_str();
  }
  // Sends the order with one change for the steps, from the host named.
  bool modify(const std::vector<std::string>& steps, int type, Element* value,
              const char* from = "127.0.0.1") {
    auto* p = new CvModifyParms(CMD_FROM_CM);
    p->get_ref("test");
    for (const std::string& s : steps) p->Steplist.insert(string(s.c_str()));
    p->addChange(type, value);
    ScheddClient c(schedd_port, from);
    bool sent = c.ok() && c.modify(p);
    p->rel_ref("test");
    return sent;
  }
  long long hard_of(const std::string& sid, bool original = false) {
    long long v = -2;
    with_step(sid, [&](Step* s) {
      v = original ? s->getStepVars().origWallClockLimit().hard() : s->getStepVars().wallClockLimit().hard();
    });
    return v;
  }
  long long soft_of(const std::string& sid) {
    long long v = -2;
    with_step(sid, [&](Step* s) { v = s->getStepVars().wallClockLimit().soft(); });
    return v;
  }
  std::string class_of(const std::string& sid) {
    std::string v;
    with_step(sid, [&](Step* s) { v = s->getStepVars().jobClass().c_str(); });
    return v;
  }
  bool hard_becomes(const std::string& sid, long long v) {
    return eventually([&] { return hard_of(sid) == v; }, 15000);
  }
  std::vector<Extension> extensions() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_extensions;
  }
};

TEST_F(JobModify, TenMinutesMoreOnTheHardLimitOfTwoSteps) {
  std::string job = submit_limited();
  ASSERT_TRUE(modify({job + ".0", job + ".2"}, WCLIMIT_ADD_MIN | MODIFY_EXTEND_HARD_WCLIMIT,
                     Element::allocate_int64(10)));
  EXPECT_TRUE(hard_becomes(job + ".0", 4200));
  EXPECT_TRUE(hard_becomes(job + ".2", 4200));
  EXPECT_EQ(hard_of(job + ".0", true), 4200);
  EXPECT_EQ(hard_of(job + ".2", true), 4200);
  EXPECT_EQ(soft_of(job + ".0"), 1800);
  EXPECT_EQ(hard_of(job + ".1"), 3600) << "a step the order does not list is left alone";
  EXPECT_TRUE(log_has("Current Hard Wall Clock Limit: old:  3600 sec. new: 4200 sec."));
}

TEST_F(JobModify, ADataStagingStepKeepsItsClass) {
  std::string job = submit_limited();
  ASSERT_EQ(class_of(job + ".1"), "small");
  ASSERT_TRUE(modify({job + ".0", job + ".1"}, JOB_CLASS, Element::allocate_string("large")));
  EXPECT_TRUE(eventually([&] { return class_of(job + ".0") == "large"; }, 15000));
  EXPECT_TRUE(log_has("MODIFY: Cannot update JOB_CLASS from small to large for step " + job + ".1."));
  EXPECT_EQ(class_of(job + ".1"), "small");
}

TEST_F(JobModify, UnderAGangSchedulerThePrimaryMachineIsTold) {
  startd.overrides.add(JobModifyCmd, "JobModify", CommandDriver<ExtensionIn>::run);
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_limited();
  std::string sid = job + ".0";
  // The central manager places the master task's one instance on the
  // second machine of the step: that machine is the primary one.
  Job::cursor_t c = nullptr;
  Step* s = jobs[job]->getFirstJobStep(c);
  Task* master = s->getNode(0)->tasks().at(0);
  master->taskType(Task::MASTER);
  auto* ti = new TaskInstance;
  ti->machineName(string(kMachines[1].c_str()));
  master->addTaskInstance(ti);
  ASSERT_EQ(start_order(job, 0, {kMachines[0], kMachines[1]}), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_PENDING));

  const int gang = MODIFY_EXTEND_HARD_WCLIMIT | MODIFY_CM_EXTERNAL_SCHEDULER;
  ASSERT_TRUE(modify({sid}, WCLIMIT_ADD_MIN | gang, Element::allocate_int64(10)));
  EXPECT_TRUE(hard_becomes(sid, 4200));
  // A new limit travels as its distance from the old one, which the
  // execution daemon adds.
  ASSERT_TRUE(modify({sid}, WALL_CLOCK_LIMIT | gang, Element::allocate_int64(5400)));
  EXPECT_TRUE(hard_becomes(sid, 5400));
  ASSERT_TRUE(eventually([&] { return extensions().size() >= 2; }, 15000)) << extensions().size();
  std::vector<Extension> got = extensions();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].step_id, sid);
  EXPECT_EQ(got[0].inc_sec, 600);
  EXPECT_EQ(got[0].inc_hard, 1);
  EXPECT_EQ(got[0].inc_soft, 0);
  EXPECT_EQ(got[1].inc_sec, 1200);
  EXPECT_TRUE(
      log_has("MODIFY: CM is running GANG or API: send wall clock limit change request to Startd on " +
              kMachines[1] + "."));
}

TEST_F(JobModify, AnOrderFromAnotherPeerOrCutShortChangesNothing) {
  std::string job = submit_limited();
  std::string sid = job + ".0";
  ASSERT_TRUE(modify({sid}, WCLIMIT_ADD_MIN | MODIFY_EXTEND_HARD_WCLIMIT, Element::allocate_int64(10),
                     "submit.test"));
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  {
    // The parameters' type code, and the record ends.
    ScheddClient c(schedd_port, "127.0.0.1");
    int code = CV_ModifyParmsType;
    ASSERT_TRUE(c.command(JobModifyCmd) && c.stream().route(code) && c.stream().endofrecord(1));
  }
  EXPECT_TRUE(log_has("MODIFY: Cannot receive command parameters."));
  // An order that does go through afterwards is the only change.
  ASSERT_TRUE(modify({sid}, WCLIMIT_ADD_MIN | MODIFY_EXTEND_HARD_WCLIMIT, Element::allocate_int64(1)));
  EXPECT_TRUE(hard_becomes(sid, 3660));
}

}  // namespace
