// Hold flags, idle, preempt and resume at a running scheduling daemon: the
// central manager holds and releases an idle step (the job query and a
// registered scheduler see it), preempts a running step and resumes it
// through its execution daemon, and a resume of a step that had not
// started starts it again; the programming interface's requests answer as
// they must, a forged or cut-short order changes nothing, and steps the
// daemon does not hold are reported removed.
#include <chrono>
#include <thread>

#include "tests/system/common/RunAsUser.h"
#include "tests/system/schedd/EventPeer.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

constexpr const char* kManager = "127.0.0.1";

class HoldPreemptResume : public StartOrder {
 protected:
  void SetUp() override {
    StartOrder::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
    job = submit_three_steps();
  }
  long dispatch() {
    Job::cursor_t c = nullptr;
    return static_cast<long>(jobs[job]->getFirstJobStep(c)->dispatchTime());
  }
  // Step 0 placed on the first machine (pending there).
  std::string placed() {
    std::string sid = job + ".0";
    EXPECT_EQ(start_order(job, 0, {kMachines[0]}), 1);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_PENDING));
    return sid;
  }
  // Step 0 running on the first machine.
  std::string running() {
    std::string sid = placed();
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, dispatch()), 99);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_STARTING));
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 1);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
    return sid;
  }
  // An order sent from the host named; -99 when no answer came.
  template <class Fields>
  int order(int cmd, Fields fields, const char* from = kManager) {
    ScheddClient c(schedd_port, from);
    if (!c.ok()) return -99;
    return c.order(cmd, fields);
  }
  int flags(const std::string& sid, int word, const char* from = kManager) {
    return order(
        JobFlagsCmd,
        [&](CvStream& s) {
          string id(sid.c_str());
          long user_hold = 0, last_hold = time(nullptr), last_system = 0;
          return s.route(id) && s.route(word) && s.route32(user_hold) && s.route32(last_hold) &&
                 s.route32(last_system);
        },
        from);
  }
  int preempt(const std::string& sid, const char* from = kManager) {
    return order(
        JobPreemptCmd,
        [&](CvStream& s) {
          string id(sid.c_str()), by("other.1.0");
          int adapter = 1;
          return s.route(id) && s.route(by) && s.route(adapter);
        },
        from);
  }
  int resume(const std::string& sid, const char* from = kManager) {
    return order(
        JobResumeCmd,
        [&](CvStream& s) {
          string id(sid.c_str());
          return s.route(id);
        },
        from);
  }
  // A request of the programming interface with an id and a user name.
  int id_user(int cmd, const std::string& id, const char* user) {
    return order(cmd, [&](CvStream& s) {
      string i(id.c_str()), u(user);
      return s.route(i) && s.route(u);
    });
  }
  bool cm_gets(int cmd, int more_than) {
    return cm.waitFor(
        [&](const std::vector<int>& g) { return std::count(g.begin(), g.end(), cmd) > more_than; }, 15000);
  }
  // The step's flag word from the job query (-1 when not listed).
  int flags_of(const std::string& sid) {
    int f = -1;
    with_step(sid, [&](Step* s) { f = static_cast<int>(s->flags()); });
    return f;
  }
  bool delivered(int cmd) {
    return startd.waitFor(1, [cmd](const Delivered& d) { return d.command == cmd && d.node == kMachines[0]; });
  }

  std::string job;
};

TEST_F(HoldPreemptResume, TheOwnersHoldAndReleaseOfAnIdleStep) {
  EventPeer scheduler;
  int port = free_port();
  ASSERT_EQ(scheduler.start(port), port);
  ASSERT_TRUE(register_scheduler(schedd_port, port));
  ASSERT_TRUE(scheduler.waitFor([](const EventPeer::Got& g) { return g.type == CV_ResourceManagerAllJobsEventType; }));
  std::string sid = job + ".1";
  auto change_to = [&](int state) {
    return [&, state](const EventPeer::Got& g) {
      return g.type == CV_ResourceManagerJobStateChangeEventType && g.state == state &&
             g.step.rfind(sid, 0) == 0;
    };
  };

  // The central manager's user hold: the step stays idle and is listed
  // held ("User Hold"); the scheduler is told the step is held.
  EXPECT_EQ(flags(sid, Step::FLAG_USER_HOLD), 1);
  EXPECT_TRUE(log_has("JOB_FLAGS: Step " + sid + " new flags 16."));
  EXPECT_EQ(state_of(sid), Step::STATE_IDLE);
  EXPECT_EQ(flags_of(sid) & Step::FLAG_USER_HOLD, Step::FLAG_USER_HOLD);
  EXPECT_TRUE(scheduler.waitFor(change_to(Step::STATE_HOLD)));

  // A system hold that a user forges, as if from the central manager's
  // host, is not run: the flags stay as they were.
  int nobody = account_uid("nobody");
  ASSERT_GE(nobody, 0);
  EXPECT_EQ(on_thread_as<int>(static_cast<uid_t>(nobody), static_cast<gid_t>(account_gid("nobody")), -98,
                              [&] { return flags(sid, Step::FLAG_SYSTEM_HOLD); }),
            -99);
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  EXPECT_EQ(flags_of(sid), static_cast<int>(Step::FLAG_USER_HOLD));

  // The release: listed idle again, and the scheduler is told so.
  EXPECT_EQ(flags(sid, 0), 1);
  EXPECT_EQ(flags_of(sid) & (Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD), 0);
  EXPECT_EQ(state_of(sid), Step::STATE_IDLE);
  EXPECT_TRUE(scheduler.waitFor([&](const EventPeer::Got& g) {
    return change_to(Step::STATE_IDLE)(g);
  }));
  std::vector<int> seen;
  for (const EventPeer::Got& g : scheduler.got())
    if (g.type == CV_ResourceManagerJobStateChangeEventType && g.step.rfind(sid, 0) == 0) seen.push_back(g.state);
  EXPECT_EQ(seen, (std::vector<int>{Step::STATE_HOLD, Step::STATE_IDLE}));
}

TEST_F(HoldPreemptResume, APreemptedStepResumesThroughItsExecutionDaemon) {
  std::string sid = running();
  // Only the central manager may preempt or resume.
  EXPECT_EQ(preempt(sid, "submit.test"), -99);
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  EXPECT_EQ(resume(sid, "submit.test"), -99);
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);

  int preempted = cm_count(JobPreemptedCmd);
  EXPECT_EQ(preempt(sid), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_PREEMPT_PENDING));  // "Preempt Pending"
  ASSERT_TRUE(delivered(JobPreemptCmd));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_PREEMPTED, 0), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_PREEMPTED));  // "Preempted"
  EXPECT_TRUE(cm_gets(JobPreemptedCmd, preempted));
  // Preempted for more than a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  int resumed = cm_count(JobResumedCmd);
  EXPECT_EQ(resume(sid), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_RESUME_PENDING));  // "Resume Pending"
  ASSERT_TRUE(delivered(JobResumeCmd));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_RUNNING));  // "Running"
  EXPECT_TRUE(cm_gets(JobResumedCmd, resumed));
  int seconds = -1;
  EXPECT_TRUE(with_step(sid, [&](Step* s) { seconds = s->_dispatch_accum_preempt_time; }));
  EXPECT_GE(seconds, 1);

  // Hold flags for a step that has ended read nothing more and tell the
  // central manager it is gone.
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_COMPLETED, 0), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_COMPLETED));
  EXPECT_EQ(flags(sid, Step::FLAG_USER_HOLD), 1);
  EXPECT_TRUE(log_has("JOB_FLAGS: Step " + sid + " is REMOVED or COMPLETED."));
}

TEST_F(HoldPreemptResume, AResumeOfAStepThatHadNotStartedStartsItAgain) {
  std::string sid = placed();
  EXPECT_EQ(preempt(sid), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_PREEMPT_PENDING));
  // The machine's first report: the daemon may ask for its networks (99).
  int first = report(sid, kMachines[0], Status::STATE_PREEMPTED, 0);
  EXPECT_TRUE(first == 1 || first == 99) << first;
  EXPECT_TRUE(state_becomes(sid, Step::STATE_PREEMPTED));
  int starting = cm_count(JobStartingCmd);
  EXPECT_EQ(resume(sid), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_RESUME_PENDING));
  // Its machine is only pending: the step is pending again, and starts
  // once the machine is ready.
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_PENDING, 0), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_PENDING));
  EXPECT_TRUE(cm_gets(JobStartingCmd, starting));
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, 0), 1);
  EXPECT_TRUE(state_becomes(sid, Step::STATE_STARTING));
}

TEST_F(HoldPreemptResume, RequestsOfTheProgrammingInterfaceAndStepsNotHeld) {
  std::string sid = running();
  // Idle: a running step cannot be idled.
  EXPECT_EQ(id_user(JobIdleCmd, sid, "nobody"), -3);
  EXPECT_TRUE(log_has("IDLE: Step " + sid + " not vacated, rejected or hold.  Unable to idle."));
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);
  // Resume by a user who is not the job's owner, whatever name it claims.
  int other = account_uid("daemon");
  ASSERT_GE(other, 0);
  EXPECT_EQ(on_thread_as<int>(static_cast<uid_t>(other), static_cast<gid_t>(account_gid("daemon")), -98,
                              [&] {
                                ScheddClient c(schedd_port);
                                return c.ok() ? c.order(JobControlResumeCmd,
                                                        [&](CvStream& s) {
                                                          string i(sid.c_str()), u("nobody");
                                                          return s.route(i) && s.route(u);
                                                        })
                                              : -98;
                              }),
            -3);
  EXPECT_TRUE(log_has("RESUME: User daemon can not resume step " + sid));
  // Preemption on request: a submitted step is not marked preemptable.
  EXPECT_EQ(order(JobControlPreemptCmd,
                  [&](CvStream& s) {
                    string i(sid.c_str()), by("other.1.0");
                    int adapter = 0;
                    return s.route(i) && s.route(by) && s.route(adapter);
                  }),
            -3);
  EXPECT_TRUE(log_has("Step " + sid + " has been marked non preemptable, the step will not be preempted."));
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);

  // A cut-short order is logged and gets no answer.
  EXPECT_EQ(order(JobFlagsCmd,
                  [&](CvStream& s) {
                    string i(sid.c_str());
                    return s.route(i);
                  }),
            -99);
  EXPECT_TRUE(log_has("JOB_FLAGS: Step " + sid + " cannot receive flags from CM."));
  EXPECT_EQ(flags_of(sid), 0);

  // Steps the daemon does not hold: reported removed to the central
  // manager by every order.
  std::string gone = job + ".7";
  int removed = cm_count(JobRemovedCmd);
  EXPECT_EQ(id_user(JobIdleCmd, gone, "nobody"), -4);
  EXPECT_TRUE(cm_gets(JobRemovedCmd, removed));
  EXPECT_EQ(flags(gone, Step::FLAG_USER_HOLD), 1);
  EXPECT_TRUE(cm_gets(JobRemovedCmd, removed + 1));
  EXPECT_EQ(preempt(gone), 1);
  EXPECT_TRUE(cm_gets(JobRemovedCmd, removed + 2));
  EXPECT_EQ(resume(gone), 1);
  EXPECT_TRUE(cm_gets(JobRemovedCmd, removed + 3));
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);
}

}  // namespace
