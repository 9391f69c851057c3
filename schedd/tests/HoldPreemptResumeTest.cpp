// The hold flags, idle, preempt and resume orders of job control, driven
// through their request records: what each answers, what it changes, what
// it tells the central manager, the registered schedulers and the
// execution daemons, and the end of a resume when the machines report.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "job/StepVars.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/testing/WireBytes.h"
#include "tests/StepOrderFixture.h"
#include "util/testing/CaptureLog.h"

namespace {
using namespace schedd_test;
using S = Step::state_code;
using M = Status::state_code;

// Stands in for the registered schedulers: it keeps the state from each job state change event, in
// order of arrival, and ignores events of other kinds. The lock lets events come from another
// thread than the one that reads them.
class RecordingRegistrations : public SchedulerRegistrationManager {
 public:
  void queueEvent(RmEvent* event) override {
    if (auto* e = dynamic_cast<JobStateChangeRmEvent*>(event)) {
      std::lock_guard<std::mutex> g(lock);
      states.push_back(e->state);
    }
    // Taking a reference and giving it back ends an event that nobody else holds, and leaves one
    // alone that is held elsewhere.
    event->get_ref("test");
    event->rel_ref("test");
  }
  std::vector<int> got() {
    std::lock_guard<std::mutex> g(lock);
    return states;
  }
  std::mutex lock;
  std::vector<int> states;
};

// One request record: the fields written by f.
template <class F>
std::string record(F f) {
  return wire_bytes::encode_record(f);
}
// A step id and nothing more: the whole of the central manager's resume request, but a cut-short
// request for flags, preempt or idle.
std::string id_record(const char* id) {
  return record([&](CvStream& s) {
    string v(id);
    return s.route(v);
  });
}
std::string id_user_record(const char* id, const char* user) {
  return record([&](CvStream& s) {
    string v(id), u(user);
    return s.route(v) && s.route(u);
  });
}
// The times follow the flag word as three 32-bit values, 100, 200 and 300, in the order user hold,
// last hold, last system hold. Without with_times the record ends after the flags.
std::string flags_record(const char* id, int flags, bool with_times = true) {
  return record([&](CvStream& s) {
    string v(id);
    long user_hold = 100, last_hold = 200, last_system = 300;
    bool ok = s.route(v) && s.route(flags);
    if (with_times) ok = ok && s.route32(user_hold) && s.route32(last_hold) && s.route32(last_system);
    return ok;
  });
}
// The adapter value comes last and takes four bytes, so cutting four bytes off the end gives a
// request that lacks just this field.
std::string preempt_record(const char* id, const char* by, int adapter) {
  return record([&](CvStream& s) {
    string v(id), p(by);
    return s.route(v) && s.route(p) && s.route(adapter);
  });
}

// An identity that counts as proven. Tests that need an unproven one clear authenticated
// afterwards.
PeerIdentity peer_of(const char* user, bool daemon = false) {
  PeerIdentity p;
  p.authenticated = true;
  p.user = user;
  p.cluster_daemon = daemon;
  return p;
}

// A test files steps with place(), builds a request record and hands it to a JobControl method
// through run(). It then checks the answer, the step's state, the orders for the machines
// (d->fanout()), the notices to the central manager (d->notices()) and the events for the
// schedulers (events).
class HoldPreemptResumeTest : public ::testing::Test, public StepOrderFixture {
 protected:
  void place(const std::vector<StepSpec>& steps) {
    // The steps are filed first, because the registrations are replaced in the daemon that now
    // holds them. The old object is deleted before its pointer is overwritten; events is a second
    // pointer to the new one, for the test to read.
    file(steps);
    delete d->_scheduler_registrations;
    d->_scheduler_registrations = events = new RecordingRegistrations;
  }
  void TearDown() override {
    // The spool writer is waited for while the cluster is still set, so that work in progress does
    // not lose its configuration.
    if (d) d->spool_writer->drain(kWorkerWaitMs);
    CvConfig::set_this_cluster(nullptr);
  }
  // Runs body through f; the answer, or -100 when none was written.
  template <class F>
  int run(const std::string& body, F f) {
    // The mark in front of a record has the top bit set for the last fragment and the length in
    // the other bits: a body of 12 bytes gets 0x8000000c.
    unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
    std::string request = wire_bytes::ints({static_cast<int>(mark)}) + body;
    auto* fd = new BufferFileDesc(request);
    CvStream s(fd);
    f(s);
    // What the method writes is appended to the request in the same buffer, so the answer begins
    // at request.size(). The value -100, for nothing written or an unreadable answer, is none of
    // the answers the methods give in these tests (1, -2, -3 and -4).
    if (fd->bytes().size() <= request.size()) return -100;
    CvStream in(new BufferFileDesc(fd->bytes().substr(request.size())));
    in.decode();
    int answer = -100;
    return in.route(answer) ? answer : -100;
  }
  JobControl& jc() { return d->jobControl(); }
  KmStep* step(int i) { return test_step(job, i); }
  int count(const std::vector<int>& v, int x) { return static_cast<int>(std::count(v.begin(), v.end(), x)); }

  RecordingRegistrations* events = nullptr;
  PeerIdentity owner = peer_of("alice");
};

// Three requests, hold, the same hold again and release, are each answered 1, but only the two
// that change the hold make an event. The flag word replaces the old one, so a word of 0 releases
// the step.
TEST_F(HoldPreemptResumeTest, HoldFlagsHoldAndReleaseAnIdleStep) {
  place({{S::STATE_IDLE, {}}});
  CaptureLog log{D_ALWAYS | D_TRANSACTION};
  auto flags = [&](const std::string& body) { return run(body, [&](CvStream& s) { jc().jobFlags(s); }); };
  EXPECT_EQ(flags(flags_record("host.1.0", Step::FLAG_USER_HOLD)), 1);
  EXPECT_NE(log.text().find("JOB_FLAGS: Step host.1.0 new flags 16."), std::string::npos);
  EXPECT_EQ(state(0), S::STATE_IDLE) << "a hold changes the flags, not the state";
  EXPECT_TRUE(step(0)->flagIsSet(Step::FLAG_USER_HOLD));
  EXPECT_EQ(step(0)->userHoldTime(), 100);
  EXPECT_EQ(step(0)->lastHoldTime(), 200);
  EXPECT_EQ(step(0)->last_system_hold_time, 300);
  EXPECT_EQ(flags(flags_record("host.1.0", Step::FLAG_USER_HOLD)), 1);
  EXPECT_EQ(flags(flags_record("host.1.0", 0)), 1);
  EXPECT_FALSE(step(0)->flagIsSet(Step::FLAG_USER_HOLD));
  // One event per change of the hold, none for the same flags again.
  EXPECT_EQ(events->got(), (std::vector<int>{S::STATE_HOLD, S::STATE_IDLE}));
  EXPECT_TRUE(d->notices().empty());
}

// An ended step and a step that is not in the trees are treated alike: the answer is 1, no flag is
// set and the central manager is told that the step is removed.
TEST_F(HoldPreemptResumeTest, HoldFlagsForAnEndedOrUnknownStepTellTheCentralManagerItIsRemoved) {
  place({{S::STATE_COMPLETED, {}}, {S::STATE_RUNNING, {M::STATE_RUNNING}}});
  CaptureLog log{D_ALWAYS | D_TRANSACTION};
  auto flags = [&](const std::string& body) { return run(body, [&](CvStream& s) { jc().jobFlags(s); }); };
  // An ended step reads no times: a record without them is answered.
  EXPECT_EQ(flags(flags_record("host.1.0", Step::FLAG_USER_HOLD, false)), 1);
  EXPECT_NE(log.text().find("JOB_FLAGS: Step host.1.0 is REMOVED or COMPLETED."), std::string::npos);
  EXPECT_FALSE(step(0)->flagIsSet(Step::FLAG_USER_HOLD));
  EXPECT_EQ(flags(flags_record("host.1.7", Step::FLAG_USER_HOLD)), 1);
  EXPECT_EQ(d->notices(), (std::vector<int>{JobRemovedCmd, JobRemovedCmd}));
  // A running step takes the flags and stays running, without an event.
  EXPECT_EQ(flags(flags_record("host.1.1", Step::FLAG_SYSTEM_HOLD)), 1);
  EXPECT_EQ(state(1), S::STATE_RUNNING);
  EXPECT_TRUE(step(1)->flagIsSet(Step::FLAG_SYSTEM_HOLD));
  EXPECT_TRUE(events->got().empty());
}

TEST_F(HoldPreemptResumeTest, CutShortRequestsAreLoggedAndChangeNothing) {
  // Each step is in the state in which its complete request would be carried out: idle for flags,
  // running for preempt, vacated for idle. A state left unchanged therefore shows that the
  // cut-short request stopped before acting.
  place({{S::STATE_IDLE, {}}, {S::STATE_RUNNING, {M::STATE_RUNNING}}, {S::STATE_VACATED, {}}});
  struct Case {
    const char* what;
    std::string body;
    // Just one of the two pointers is set in a row. Requests from the central manager take only
    // the stream; those from the programming interface also take the peer's identity.
    int (JobControl::*cm)(CvStream&);
    int (JobControl::*api)(CvStream&, const PeerIdentity*);
    const char* logged;
  };
  // The shorter records are cut from these complete ones. The last eight bytes of the flags record
  // are two of its three times, so without them only user_hold_time can be read.
  std::string flags = flags_record("host.1.0", Step::FLAG_USER_HOLD);
  std::string preempt = preempt_record("host.1.1", "host.2.0", 1);
  const Case cases[] = {
      {"flags: no flag word", id_record("host.1.0"), &JobControl::jobFlags, nullptr,
       "JOB_FLAGS: Step host.1.0 cannot receive flags from CM."},
      {"flags: no times", flags_record("host.1.0", Step::FLAG_USER_HOLD, false), &JobControl::jobFlags, nullptr,
       "JOB_FLAGS: Step host.1.0 cannot receive user_hold_time from CM."},
      {"flags: one time only", flags.substr(0, flags.size() - 8), &JobControl::jobFlags, nullptr,
       "JOB_FLAGS: Step host.1.0 cannot receive last_hold_time from CM."},
      {"flags: nothing", "", &JobControl::jobFlags, nullptr, "JOB_FLAGS: Cannot receive stepid from CM."},
      {"preempt: no preempting step", id_record("host.1.1"), &JobControl::jobPreempt, nullptr,
       "PREEMPT: Step host.1.1 cannot receive preempting step id from CM."},
      {"preempt: no adapter value", preempt.substr(0, preempt.size() - 4), &JobControl::jobPreempt, nullptr,
       "PREEMPT: Step host.1.1 cannot receive adapter_preemptable from CM."},
      {"resume: nothing", "", &JobControl::jobResume, nullptr, "RESUME: Cannot receive stepid from CM."},
      {"idle: no user", id_record("host.1.2"), nullptr, &JobControl::jobIdle,
       "IDLE: Cannot receive user name from API."},
      {"api preempt: no adapter value", preempt.substr(0, preempt.size() - 4), nullptr,
       &JobControl::jobControlPreempt, "PREEMPT: Step host.1.1 cannot receive adapter_preemptable from API."},
      {"api resume: nothing", "", nullptr, &JobControl::jobControlResume, "RESUME: Cannot receive stepid from API."},
  };
  for (const Case& c : cases) {
    CaptureLog log{D_ALWAYS | D_TRANSACTION};
    // The owner is passed as the peer, so that a request from the programming interface is not
    // turned down for its sender before the missing field matters. A request cut short gets no
    // answer at all, not even a refusal.
    int answer = run(c.body, [&](CvStream& s) {
      if (c.cm) (jc().*c.cm)(s);
      else (jc().*c.api)(s, &owner);
    });
    EXPECT_EQ(answer, -100) << c.what;
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what << "\n" << log.text();
  }
  EXPECT_EQ(state(0), S::STATE_IDLE);
  EXPECT_EQ(step(0)->flags(), 0u);
  EXPECT_EQ(state(1), S::STATE_RUNNING);
  EXPECT_EQ(state(2), S::STATE_VACATED);
  EXPECT_TRUE(d->fanout().empty());
  EXPECT_TRUE(d->notices().empty());
}

TEST_F(HoldPreemptResumeTest, IdleTakesEndedAndHeldStepsBackAndRefusesTheRest) {
  place({{S::STATE_HOLD, {}}, {S::STATE_VACATED, {}}, {S::STATE_REJECT_PENDING, {M::STATE_REJECT_PENDING}},
         {S::STATE_RUNNING, {M::STATE_RUNNING}}});
  // Set by hand, so that the check below can see idling clear it.
  step(0)->_psid = "host.2.0";
  CaptureLog log{D_ALWAYS | D_TRANSACTION};
  auto idle = [&](const char* id, const PeerIdentity* peer, const char* user = "alice") {
    return run(id_user_record(id, user), [&](CvStream& s) { jc().jobIdle(s, peer); });
  };
  // The whole job: the steps that can be idled are, up to the running one.
  EXPECT_EQ(idle("host.1", &owner), -3);
  EXPECT_EQ(state(0), S::STATE_IDLE);
  EXPECT_EQ(step(0)->_psid, string()) << "the preempting step is forgotten";
  EXPECT_EQ(state(1), S::STATE_IDLE);
  EXPECT_EQ(state(2), S::STATE_IDLE);
  EXPECT_NE(log.text().find("IDLE: Step host.1.3 not vacated, rejected or hold.  Unable to idle."),
            std::string::npos);
  EXPECT_EQ(state(3), S::STATE_RUNNING);
  // The same step was taken back a moment ago. Idle is not itself a state that can be idled, so
  // repeating the request is refused and not quietly accepted.
  EXPECT_EQ(idle("host.1.0", &owner), -3) << "an idle step";
  EXPECT_EQ(idle("host.1.3", &owner), -3);
  EXPECT_EQ(idle("host.1.x", &owner), -4) << "an unusable id";
  EXPECT_NE(log.text().find("IDLE: Can not get proc id host.1.x."), std::string::npos);
  EXPECT_EQ(idle("other.4", &owner), -4) << "a job not held here";
  EXPECT_NE(log.text().find("IDLE_STEP: No ScheddJob found for job other.4."), std::string::npos);
}

TEST_F(HoldPreemptResumeTest, IdleOfAJobWithAStepNotHeldIdlesTheOthersAndAnswersMinusFour) {
  place({{S::STATE_VACATED, {}}, {S::STATE_HOLD, {}}, {S::STATE_VACATED, {}}});
  // The job lists a step whose record is not in the daemon's trees.
  step(1)->id(string("host.1.9"));
  EXPECT_EQ(run(id_user_record("host.1", "alice"), [&](CvStream& s) { jc().jobIdle(s, &owner); }), -4);
  EXPECT_EQ(state(0), S::STATE_IDLE);
  EXPECT_EQ(state(2), S::STATE_IDLE);
  EXPECT_EQ(d->notices(), (std::vector<int>{JobRemovedCmd}));
  // The id under which the step was filed is put back before the fixture takes the job down.
  step(1)->id(string("host.1.1"));
}

TEST_F(HoldPreemptResumeTest, OnlyTheOwnerAnAdministratorOrADaemonMayIdleOrResume) {
  // A vacated step can be idled and a preempted one resumed, so a refusal below comes from who is
  // asking and not from the state.
  place({{S::STATE_VACATED, {}}, {S::STATE_PREEMPTED, {M::STATE_PREEMPTED}}});
  PeerIdentity stranger = peer_of("mallory");
  PeerIdentity unauthenticated = peer_of("alice");
  unauthenticated.authenticated = false;
  PeerIdentity daemon = peer_of("root", true);
  // The name in the request is only a claim. Neither the owner's name nor an empty one helps a
  // peer whose proven identity is missing, unauthenticated or another user's. Idle refuses with -2
  // and resume with -3.
  struct Case {
    const char* what;
    const PeerIdentity* peer;
    const char* claimed;
    bool allowed;
  } cases[] = {
      {"another user claiming to be the owner", &stranger, "alice", false},
      {"another user claiming no name (an administrator's request)", &stranger, "", false},
      {"no identity", nullptr, "", false},
      {"an unauthenticated peer", &unauthenticated, "alice", false},
  };
  for (const Case& c : cases) {
    CaptureLog log{D_ALWAYS};
    EXPECT_EQ(run(id_user_record("host.1.0", c.claimed), [&](CvStream& s) { jc().jobIdle(s, c.peer); }), -2)
        << c.what;
    EXPECT_EQ(run(id_user_record("host.1.1", c.claimed), [&](CvStream& s) { jc().jobControlResume(s, c.peer); }),
              -3)
        << c.what;
    EXPECT_NE(log.text().find("can not resume step host.1.1"), std::string::npos) << c.what;
    EXPECT_EQ(state(0), S::STATE_VACATED) << c.what;
    EXPECT_EQ(state(1), S::STATE_PREEMPTED) << c.what;
  }
  CaptureLog log{D_ALWAYS};
  EXPECT_EQ(run(id_user_record("host.1.1", "alice"), [&](CvStream& s) { jc().jobControlResume(s, &stranger); }), -3);
  EXPECT_NE(log.text().find("RESUME: User mallory can not resume step host.1.1"), std::string::npos)
      << "the refusal names the proven user";
  // The daemon's identity is enough, although the request claims a user who does not own the job.
  // In the next request the owner is accepted with no name claimed at all.
  EXPECT_EQ(run(id_user_record("host.1.0", "mallory"), [&](CvStream& s) { jc().jobIdle(s, &daemon); }), 1);
  EXPECT_EQ(run(id_user_record("host.1.1", ""), [&](CvStream& s) { jc().jobControlResume(s, &owner); }), 1);
  EXPECT_EQ(state(1), S::STATE_RESUME_PENDING);
  // The second argument is the owner's name. An empty one matches no ordinary user, so a job
  // without an owner is not open to everybody.
  EXPECT_TRUE(JobControl::mayControl(&owner, string("alice")));
  EXPECT_FALSE(JobControl::mayControl(&owner, string()));
}

TEST_F(HoldPreemptResumeTest, TheCentralManagersPreemptAndResumeGoToEveryMachine) {
  place({{S::STATE_RUNNING, {M::STATE_RUNNING, M::STATE_RUNNING}}, {S::STATE_IDLE, {}}});
  CaptureLog log{D_ALWAYS | D_TRANSACTION};
  auto preempt = [&](const char* id) {
    return run(preempt_record(id, "host.2.0", 5), [&](CvStream& s) { jc().jobPreempt(s); });
  };
  auto resume = [&](const char* id) { return run(id_record(id), [&](CvStream& s) { jc().jobResume(s); }); };
  // Taken before the request, as a lower bound for the preempt time that the order records.
  time_t before = time(nullptr);
  EXPECT_EQ(preempt("host.1.0"), 1);
  EXPECT_EQ(state(0), S::STATE_PREEMPT_PENDING);
  EXPECT_EQ(step(0)->_psid, string("host.2.0"));
  // The request carried 5: a value other than zero is kept as 1.
  EXPECT_EQ(step(0)->adapter_preemptable, 1);
  EXPECT_GE(step(0)->preempt_time, before);
  // The central manager gets 1 even when nothing is done; only the log tells that the step was not
  // running. The programming interface's preempt answers -3 in the same case.
  EXPECT_EQ(preempt("host.1.1"), 1);
  EXPECT_NE(log.text().find("PREEMPT: Step host.1.1 not running.  Unable to preempt."), std::string::npos);
  EXPECT_EQ(state(1), S::STATE_IDLE);
  // The step is still PREEMPT_PENDING, as no machine has reported. A resume is accepted in that
  // state too, and it clears the preempting step's id.
  EXPECT_EQ(resume("host.1.0"), 1);
  EXPECT_EQ(state(0), S::STATE_RESUME_PENDING);
  EXPECT_EQ(step(0)->_psid, string());
  EXPECT_EQ(resume("host.1.1"), 1);
  EXPECT_NE(log.text().find("RESUME: Step host.1.1 not running or preempted.  Unable to resume."),
            std::string::npos);
  // The step runs on two machines, yet each order is recorded once: an entry stands for the order
  // and not for a machine. The refused requests for the idle step add none.
  EXPECT_EQ(d->fanout(), (std::vector<int>{JobPreemptCmd, JobResumeCmd}));
  // Steps not held here are reported removed.
  EXPECT_EQ(preempt("host.1.8"), 1);
  EXPECT_EQ(resume("host.1.8"), 1);
  EXPECT_EQ(d->notices(), (std::vector<int>{JobRemovedCmd, JobRemovedCmd}));
}

// The machines decide together. READY goes with either side: with RUNNING the step runs again,
// with PENDING it starts again. A mix of RUNNING and PENDING, or a machine still PREEMPTED, leaves
// the step in RESUME_PENDING without a notice.
TEST_F(HoldPreemptResumeTest, AResumeEndsWhenTheMachinesRunOrStartsAgainWhenNoneHadStarted) {
  struct Case {
    const char* what;
    std::vector<M> machines;
    S after;
    std::vector<int> notices;
    bool adds_time;
  } cases[] = {
      {"all running", {M::STATE_RUNNING, M::STATE_RUNNING}, S::STATE_RUNNING, {JobResumedCmd}, true},
      {"running and ready", {M::STATE_RUNNING, M::STATE_READY}, S::STATE_RUNNING, {JobResumedCmd}, true},
      {"pending and ready", {M::STATE_PENDING, M::STATE_READY}, S::STATE_PENDING, {JobStartingCmd}, true},
      {"all pending", {M::STATE_PENDING, M::STATE_PENDING}, S::STATE_PENDING, {JobStartingCmd}, true},
      {"running and pending", {M::STATE_RUNNING, M::STATE_PENDING}, S::STATE_RESUME_PENDING, {}, false},
      {"one still preempted", {M::STATE_RUNNING, M::STATE_PREEMPTED}, S::STATE_RESUME_PENDING, {}, false},
  };
  for (const Case& c : cases) {
    place({{S::STATE_RESUME_PENDING, c.machines}});
    ScheddStep* ss = stepRecord(0);
    ASSERT_NE(ss, nullptr);
    {
      // resumeStep is called with the step's write lock held. The block ends the lock before the
      // reference to the record is given back.
      StepLockGuard hold(ss, TracedLock::WRITE, "test");
      step(0)->_dispatch_accum_preempt_time = 10;
      // The preemption began 30 seconds ago and 10 seconds were saved up before, so a resume that
      // ends makes the total at least 40, or more if the clock ticks meanwhile, and sets
      // preempt_time to 0. One that does not end leaves the 10.
      step(0)->preempt_time = time(nullptr) - 30;
      d->resumeStep(ss);
    }
    ss->rel_stepRef("test");
    EXPECT_EQ(state(0), c.after) << c.what;
    EXPECT_EQ(d->notices(), c.notices) << c.what;
    if (c.adds_time) {
      EXPECT_GE(step(0)->_dispatch_accum_preempt_time, 40) << c.what;
      EXPECT_EQ(step(0)->preempt_time, 0) << c.what;
    } else {
      EXPECT_EQ(step(0)->_dispatch_accum_preempt_time, 10) << c.what;
    }
    d->spool_writer->drain(kWorkerWaitMs);
    // Takes the filed steps down, so that place() can start the next row afresh.
    finish();
  }
}

TEST_F(HoldPreemptResumeTest, TheProgrammingInterfacesPreemptIsRefusedInOrder) {
  CvCluster* cluster = CvCluster::createNew();
  CvConfig::set_this_cluster(cluster);
  // Each row's step has its own reason and every reason after it: the
  // first one in the order is the one given.
  struct Case {
    const char* what;
    int reason;  // 0 scale-across .. 5 tracking off, 6 none
    const char* logged;
  } cases[] = {
      {"scale-across", 0, "Preemption is not supported for scale-across step host.1.0. "},
      {"data staging", 1, "Preemption is not supported for data stage step host.1.0. "},
      {"non-preemptable", 2, "Step host.1.0 has been marked non preemptable, the step will not be preempted."},
      {"container", 3, "Preemption is not supported for container step host.1.0. "},
      {"preemption off", 4, "Step host.1.0: Preemption function is not available."},
      {"tracking off", 5,
       "Step host.1.0: Process tracking must be enabled in order to use the suspend method for preemption."},
      {"preemptable", 6, nullptr},
  };
  for (const Case& c : cases) {
    place({{S::STATE_RUNNING, {M::STATE_RUNNING}}});
    KmStep* s = step(0);
    StepVars& v = s->getStepVars();
    // Row r switches on reason r and those after it. Row 2, for example, sets neither flag, but
    // makes the step non-preemptable and a container step and turns both cluster settings off; the
    // answer must then name non-preemptable, the first of the four.
    if (c.reason <= 0) v.setFlag(STEPVARS_FLAG_SCALE_ACROSS);
    if (c.reason <= 1) v.setFlag(STEPVARS_FLAG_STAGE_IN_STEP);
    s->_preemptable = c.reason <= 2 ? 0 : 1;
    s->_container_step = c.reason <= 3 ? 1 : 0;
    cluster->set_int(CV_VarPreemptionBySuspend, c.reason <= 4 ? 0 : 1);
    cluster->set_int(CV_VarProcessTracking, c.reason <= 5 ? 0 : 1);
    CaptureLog log{D_ALWAYS};
    int answer =
        run(preempt_record("host.1.0", "host.2.0", 0), [&](CvStream& st) { jc().jobControlPreempt(st, &owner); });
    // Each refusal is answered -3, whatever the reason, so only the log tells them apart. The step
    // keeps running and no machine gets an order.
    if (c.logged) {
      EXPECT_EQ(answer, -3) << c.what;
      std::string text = log.text();
      EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << "\n" << text;
      EXPECT_EQ(state(0), S::STATE_RUNNING) << c.what;
      EXPECT_TRUE(d->fanout().empty()) << c.what;
    } else {
      EXPECT_EQ(answer, 1) << c.what;
      EXPECT_EQ(state(0), S::STATE_PREEMPT_PENDING) << c.what;
      EXPECT_EQ(d->fanout(), (std::vector<int>{JobPreemptCmd})) << c.what;
    }
    d->spool_writer->drain(kWorkerWaitMs);
    finish();
  }
  // Another scheduler's job does not depend on this cluster's preemption.
  cluster->set_int(CV_VarPreemptionBySuspend, 0);
  place({{S::STATE_RUNNING, {M::STATE_RUNNING}}});
  job->schedulerId(string("other_scheduler"));
  step(0)->_preemptable = 1;
  EXPECT_EQ(run(preempt_record("host.1.0", "host.2.0", 0), [&](CvStream& st) { jc().jobControlPreempt(st, &owner); }),
            1);
}

TEST_F(HoldPreemptResumeTest, TheProgrammingInterfacesPreemptAndResumeAnswerForTheirSteps) {
  CvCluster* cluster = CvCluster::createNew();
  CvConfig::set_this_cluster(cluster);
  // Both settings are on and both steps are preemptable, so the answers below depend only on the
  // peer, the step's state and whether the step is held here.
  cluster->set_int(CV_VarPreemptionBySuspend, 1);
  cluster->set_int(CV_VarProcessTracking, 1);
  place({{S::STATE_RUNNING, {M::STATE_RUNNING}}, {S::STATE_IDLE, {}}});
  step(0)->_preemptable = 1;
  step(1)->_preemptable = 1;
  PeerIdentity stranger = peer_of("mallory");
  auto preempt = [&](const char* id, const PeerIdentity* peer) {
    return run(preempt_record(id, "host.2.0", 1), [&](CvStream& s) { jc().jobControlPreempt(s, peer); });
  };
  auto resume = [&](const char* id) {
    return run(id_user_record(id, "alice"), [&](CvStream& s) { jc().jobControlResume(s, &owner); });
  };
  // Preempt answers -3 both for a peer without the right and for a step that is not running; -2
  // means that the step or its job is not held here.
  EXPECT_EQ(preempt("host.1.0", &stranger), -3) << "only the owner may preempt";
  EXPECT_EQ(state(0), S::STATE_RUNNING);
  EXPECT_EQ(preempt("host.1.1", &owner), -3) << "an idle step";
  EXPECT_EQ(preempt("host.1.7", &owner), -2) << "a step not held here";
  EXPECT_EQ(preempt("other.3", &owner), -2) << "a job not held here";
  EXPECT_EQ(preempt("host.1.0", &owner), 1);
  EXPECT_EQ(state(0), S::STATE_PREEMPT_PENDING);
  // Resume has an answer of its own, -4, for a step in the wrong state; its -3 is for a peer
  // without the right.
  EXPECT_EQ(resume("host.1.1"), -4) << "an idle step";
  EXPECT_EQ(resume("host.1.7"), -2);
  EXPECT_EQ(resume("host.1.0"), 1);
  EXPECT_EQ(state(0), S::STATE_RESUME_PENDING);
  EXPECT_EQ(d->fanout(), (std::vector<int>{JobPreemptCmd, JobResumeCmd}));
  // Three requests were answered -2, but only two of them led to a removal notice.
  EXPECT_EQ(d->notices(), (std::vector<int>{JobRemovedCmd, JobRemovedCmd}));
}

}  // namespace
