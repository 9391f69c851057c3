// What a running scheduling daemon tells besides the central manager: the
// RAS events of a step rejected on a node and of a vacated step in the
// daemon's RAS log, and the notices to the listener of an interactive
// job's submitting program (the step runs, it resumes, a step that
// allocates no nodes is started, the daemon refuses the step). A refused
// interactive step is counted out of its state: a drain that follows finds
// the daemon idle.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/common/TerminateType.h"
#include "fwork/CommandDriver.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

constexpr const char* kManager = "127.0.0.1";

// The listener of interactive jobs' submitting programs (APIEventCmd 29):
// records the step id of every notice, read up to the step it carries,
// and acknowledges it.
class ApiListener : public TestPeer<ApiListener> {
 public:
  ~ApiListener() override { stop(); }
  int start(int port) {
    initialize(0, nullptr);
    commandTable->initCmd(APIEventCmd, "APIEvent", CommandDriver<NoticeIn>::run);
    return openStreamListener(port, "127.0.0.1") > 0 ? port : -1;
  }
  // Waits until at least n notices of the step arrived, at most ms.
  bool heard(const std::string& sid, size_t n, int ms = 15000) {
    return got_.waitFor(
        [&](const std::vector<std::string>& g) {
          return static_cast<size_t>(std::count(g.begin(), g.end(), sid)) >= n;
        },
        ms);
  }
  size_t count(const std::string& sid) {
    std::vector<std::string> g = got_.items();
    return static_cast<size_t>(std::count(g.begin(), g.end(), sid));
  }

 private:
  class NoticeIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      string job, sid;
      status = stream->route(job) && stream->route(sid) && stream->skiprecord();
      if (!status || send_ack(1) <= 0) {
        status = 0;
        return;
      }
      if (ApiListener* p = self()) p->got_.add(sid.c_str());
    }
  };
  Recorder<std::string> got_;
};

class StepNotices : public StartOrder {
 protected:
  std::string extraConfiguration() override {
    mkdir(dir.file("ras").c_str(), 0700);
    return "RAS_DIR = " + dir.file("ras") + "\nCORVA_ADMIN = root\n";
  }
  void SetUp() override {
    StartOrder::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    api_port = free_port();
    ASSERT_EQ(api.start(api_port), api_port);
  }
  void TearDown() override {
    api.stop();
    StartOrder::TearDown();
  }
  std::string ras_log() const { return dir.file("ras/SCHEDD.RAS"); }
  // The RAS writer writes what waits at least every ten seconds.
  bool ras_has(const std::string& text) { return file_has(ras_log(), text, 30000); }
  long dispatch(const std::string& job, int k) {
    Job::cursor_t c = nullptr;
    Step* s = jobs[job]->getFirstJobStep(c);
    for (int i = 0; i < k && s; ++i) s = jobs[job]->getNextJobStep(c);
    return static_cast<long>(s->dispatchTime());
  }
  // Submits an interactive job of nobody's whose listener is this test's;
  // flags are set on its step. Answers the job's id.
  std::string submit_interactive(int flags = 0) {
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    std::string host;
    int number = -1;
    EXPECT_TRUE(c.jobId(host, number));
    Job* j = interactive_job(host, number, "nobody", account_uid("nobody"), "127.0.0.1", api_port);
    Job::cursor_t cur = nullptr;
    if (flags) j->getFirstJobStep(cur)->setFlag(static_cast<unsigned>(flags));
    held.push_back(j);
    EXPECT_EQ(c.submitInteractive(j), 1);
    jobs[j->id().c_str()] = j;
    return j->id().c_str();
  }
  // A central manager's order answered by one int; -99 when none came.
  template <class Fields>
  int order(int cmd, Fields fields) {
    ScheddClient c(schedd_port, kManager);
    if (!c.ok()) return -99;
    return c.order(cmd, fields);
  }
  bool cm_gets(int cmd, int more_than) {
    return cm.waitFor(
        [&](const std::vector<int>& g) { return std::count(g.begin(), g.end(), cmd) > more_than; }, 15000);
  }
  // Sends a command that carries nothing and is answered with nothing.
  bool bare(int command) {
    ScheddClient c(schedd_port);
    return c.ok() && c.command(command) && c.stream().endofrecord(1);
  }

  ApiListener api;
  int api_port = 0;
};

TEST_F(StepNotices, ANodeRejectAndAVacateAreEventsOfTheRasLog) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  // Step 1 may restart: vacated, it goes back to the queue.
  ScheddClient c(schedd_port);
  ASSERT_TRUE(c.ok());
  std::string host;
  int number = -1;
  ASSERT_TRUE(c.jobId(host, number));
  Job* j = three_step_job(host, number);
  Job::cursor_t cur = nullptr;
  j->getFirstJobStep(cur);
  j->getNextJobStep(cur)->getStepVars().setFlag(STEPVARS_FLAG_RESTART);
  held.push_back(j);
  ASSERT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
  std::string job = j->id().c_str();
  jobs[job] = j;
  std::string rejected = job + ".0";
  ASSERT_EQ(start_order(job, 0, {kMachines[0]}), 1);
  ASSERT_TRUE(state_becomes(rejected, Step::STATE_PENDING));
  EXPECT_EQ(report(rejected, kMachines[0], Status::STATE_REJECTED, dispatch(job, 0)), 99);
  EXPECT_TRUE(state_becomes(rejected, Step::STATE_IDLE));
  EXPECT_TRUE(ras_has("|CV002001|" + rejected + "|"));
  EXPECT_TRUE(ras_has("|" + kMachines[0] + "|" + rejected + "||Step " + rejected +
                      " has been rejected on node " + kMachines[0] + ".|Reason for rejection: "))
      << read_file(ras_log());

  std::string vacated = job + ".1";
  ASSERT_EQ(start_order(job, 1, {kMachines[1]}), 1);
  ASSERT_TRUE(state_becomes(vacated, Step::STATE_PENDING));
  int vacates = cm_count(JobVacatedCmd);
  EXPECT_EQ(report(vacated, kMachines[1], Status::STATE_VACATED, dispatch(job, 1)), 1);
  EXPECT_TRUE(cm_gets(JobVacatedCmd, vacates));
  EXPECT_TRUE(ras_has("|WARN|CV002002|" + vacated + "|"));
  EXPECT_TRUE(ras_has("||" + vacated + "||Step " + vacated + " has been vacated.")) << read_file(ras_log());

  // A step never dispatched, removed at the central manager's order: its
  // notice shows no dispatch time.
  std::string idle = job + ".2";
  int removed = cm_count(JobRemovedCmd);
  EXPECT_EQ(order(JobTerminateCmd,
                  [&](CvStream& s) {
                    string id(idle.c_str()), user("root");
                    int type = TERMINATE_BY_REMOVE;
                    return s.route(id) && s.route(user) && s.route(type);
                  }),
            1);
  EXPECT_TRUE(cm_gets(JobRemovedCmd, removed));
  EXPECT_TRUE(log_has("doTellCM: Step " + idle + " (dispatched at UNKNOWN) reports status (REMOVED) to CM."));
}

TEST_F(StepNotices, TheSubmittingProgramHearsTheStepRunAndResume) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_interactive();
  std::string sid = job + ".0";
  ASSERT_EQ(start_order(job, 0, {kMachines[0]}), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_PENDING));
  // An interactive step runs once every machine is ready.
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, dispatch(job, 0)), 99);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
  EXPECT_TRUE(api.heard(sid, 1));
  EXPECT_TRUE(log_has("tellAPI: Sent state RUNNING to 127.0.0.1."));

  EXPECT_EQ(order(JobPreemptCmd,
                  [&](CvStream& s) {
                    string id(sid.c_str()), by("other.1.0");
                    int adapter = 1;
                    return s.route(id) && s.route(by) && s.route(adapter);
                  }),
            1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_PREEMPT_PENDING));
  EXPECT_TRUE(api.heard(sid, 2)) << "the preempt order is told";
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_PREEMPTED, 0), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_PREEMPTED));
  int resumed = cm_count(JobResumedCmd);
  EXPECT_EQ(order(JobResumeCmd,
                  [&](CvStream& s) {
                    string id(sid.c_str());
                    return s.route(id);
                  }),
            1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_RESUME_PENDING));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
  EXPECT_TRUE(cm_gets(JobResumedCmd, resumed));
  EXPECT_TRUE(log_has("doTellCM: (" + sid + ")JOB_RESUMED to CM"));
  EXPECT_TRUE(api.heard(sid, 3)) << "the resume is told";
}

TEST_F(StepNotices, AStepThatAllocatesNoNodesIsToldToItsSubmittingProgramOnly) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_interactive(Step::FLAG_NO_ALLOCATE);
  std::string sid = job + ".0";
  ASSERT_EQ(start_order(job, 0, {kMachines[0]}), 1);
  EXPECT_TRUE(log_has("JOB_START: Step " + sid + " starting remove for NO_ALLOCATE job."));
  EXPECT_TRUE(api.heard(sid, 1));
  EXPECT_TRUE(log_has("tellISS: Sending APINotifyOutboundTx to 127.0.0.1."));
  EXPECT_TRUE(startd.got().empty()) << "no execution daemon gets a start order";
}

// The versions of the step's machines stay unknown: the daemon refuses the
// interactive step, which is not run, and its submitting program hears
// so. The step counts as pending no more: a drain finds the daemon idle at
// once, and a job numbered before it is refused for a drained daemon, not a
// draining one.
TEST_F(StepNotices, ARefusedInteractiveStepLeavesADrainNothingToWaitFor) {
  peers_on(kMachines);
  std::string job = submit_interactive();
  std::string sid = job + ".0";
  int removed = cm_count(JobRemovedCmd);
  EXPECT_EQ(start_order(job, 0, {kMachines[0]}), -1);
  EXPECT_TRUE(log_has("schedd could not know some nodes protocol version, and reject step " + sid));
  EXPECT_TRUE(state_becomes(sid, Step::STATE_NOTRUN));
  EXPECT_TRUE(cm_gets(JobRemovedCmd, removed));
  EXPECT_TRUE(api.heard(sid, 1));
  EXPECT_TRUE(log_has("tellAPI: Sent state NOTRUN to 127.0.0.1."));

  ScheddClient c(schedd_port);
  ASSERT_TRUE(c.ok());
  std::string host;
  int number = -1;
  ASSERT_TRUE(c.jobId(host, number));
  ASSERT_TRUE(bare(DrainCmd));
  ASSERT_TRUE(log_has("DRAIN_COMMAND: Schedd is draining."));
  Job* late = interactive_job(host, number, "nobody", account_uid("nobody"), "127.0.0.1", api_port);
  held.push_back(late);
  std::string told;
  EXPECT_EQ(c.submitInteractive(late, &told), 2);
  EXPECT_EQ(told, "the scheduling daemon is drained and takes no new jobs until it is resumed");
}

}  // namespace
