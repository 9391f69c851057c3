// The central manager's side of a scheduling daemon's hold order: which
// peer may hold which steps, through the real record of the request.
#include <gtest/gtest.h>

#include "api/common/CvCancelParms.h"
#include "api/common/CvHoldParms.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "job/Step.h"
#include "HoldInboundTransaction.h"
#include "NegotiatorDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"

namespace {

const char* const kSteps[] = {"h1.1.0", "h1.1.1", "h1.2.0", "h2.1.0"};

Job* idle_job(const char* id, std::initializer_list<const char*> steps) {
  Job* j = Job::createNew();
  j->get_ref("test");
  j->id(string(id));
  for (const char* sid : steps) {
    Step* s = Step::createNew();
    s->id(string(sid));
    j->addStep(s);
  }
  return j;
}

// Two jobs from the scheduling daemon on 127.0.0.1, one from 127.0.0.2.
void load_jobs(NegotiatorDaemon& d) {
  Job* a = idle_job("h1.1", {"h1.1.0", "h1.1.1"});
  Job* b = idle_job("h1.2", {"h1.2.0"});
  Job* c = idle_job("h2.1", {"h2.1.0"});
  d.jobArrived(a, "127.0.0.1");
  d.jobArrived(b, "127.0.0.1");
  d.jobArrived(c, "127.0.0.2");
  for (Job* j : {a, b, c}) j->rel_ref("test");
}

// Hold parameters as the scheduling daemon fills them; one reference for
// the caller.
CvHoldParms* hold(CvHoldType type, std::initializer_list<const char*> steps,
                  std::initializer_list<const char*> jobs = {}) {
  auto* p = new CvHoldParms(CMD_FROM_SCHEDD);
  p->get_ref("test");
  p->Cmd = 58;
  p->Type = type;
  for (const char* s : steps) p->Steplist.insert(string(s));
  for (const char* j : jobs) p->Joblist.insert(string(j));
  return p;
}

// One request record (the parameters, end of record, or the first cut
// bytes of the object) run through the handler as a transaction from the
// machine named from; the int it answered, or -100 for none.
int run_request(Element* parms, const char* from, int cut = -1) {
  std::string request;
  {
    auto* fd = new BufferFileDesc;
    CvStream s(fd);
    s.encode();
    Element* e = parms;
    EXPECT_TRUE(s.route(e) && s.endofrecord(1));
    request = fd->bytes();
  }
  if (cut >= 0) {
    std::string body = request.substr(4, static_cast<size_t>(cut));
    unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
    request = std::string{static_cast<char>(mark >> 24), static_cast<char>(mark >> 16),
                          static_cast<char>(mark >> 8), static_cast<char>(mark)} +
              body;
  }
  Machine* m = from ? Machine::get_machine(from) : nullptr;
  auto* fd = new BufferFileDesc(request);
  CvStream s(fd);
  HoldInboundTransaction tx;
  tx.setStream(&s);
  tx.setMachine(m);
  tx.do_command();
  if (m) m->rel_ref("test");
  if (fd->bytes().size() <= request.size()) return -100;
  CvStream in(new BufferFileDesc(fd->bytes().substr(request.size())));
  in.decode();
  int answer = -100;
  return in.route(answer) ? answer : -100;
}

std::string held_steps(NegotiatorDaemon& d) {
  std::string out;
  for (const char* id : kSteps)
    if (d.held(id)) out += std::string(out.empty() ? "" : " ") + id;
  return out;
}

// A user passes the filter for the release command; what a user may do is
// JobControlOrdersTest's.
TEST(HoldTest, OnlyAClusterDaemonOrAnAuthenticatedUserMaySendTheOrder) {
  PeerIdentity daemon;
  daemon.authenticated = true;
  daemon.uid = 0;
  daemon.cluster_daemon = true;
  PeerIdentity user;
  user.authenticated = true;
  user.uid = 1000;
  user.user = "alice";
  PeerIdentity stranger;
  stranger.address = "127.0.0.9";
  struct Case {
    const char* what;
    const PeerIdentity* peer;
    bool runs;
  } const cases[] = {
      {"a cluster daemon", &daemon, true},
      {"a user", &user, true},
      {"no credential", &stranger, false},
      {"no peer at all", nullptr, false},
  };
  for (const Case& c : cases) {
    HoldInboundTransaction tx;
    tx.setPeerIdentity(c.peer);
    EXPECT_EQ(tx.commandFilter() == 0, c.runs) << c.what;
  }
}

TEST(HoldTest, ADaemonHoldsAndReleasesOnlyItsOwnSteps) {
  struct Case {
    const char* what;
    const char* from;
    CvHoldType type;
    std::initializer_list<const char*> steps;
    std::initializer_list<const char*> jobs;
    int answer;
    const char* held;
  } const cases[] = {
      {"its step", "127.0.0.1", CV_HOLD_SYSTEM, {"h1.1.0"}, {}, 1, "h1.1.0"},
      {"a user hold", "127.0.0.1", CV_HOLD_USER, {"h1.2.0"}, {}, 1, "h1.2.0"},
      {"every step of its job", "127.0.0.1", CV_HOLD_SYSTEM, {}, {"h1.1"}, 2, "h1.1.0 h1.1.1"},
      {"a step named twice", "127.0.0.1", CV_HOLD_SYSTEM, {"h1.1.0"}, {"h1.1"}, 2, "h1.1.0 h1.1.1"},
      {"another daemon's step", "127.0.0.1", CV_HOLD_SYSTEM, {"h2.1.0"}, {}, 0, ""},
      {"another daemon's job", "127.0.0.2", CV_HOLD_SYSTEM, {}, {"h1.1"}, 0, ""},
      {"an unknown step", "127.0.0.1", CV_HOLD_SYSTEM, {"h9.1.0"}, {}, 0, ""},
      {"a peer without a name", nullptr, CV_HOLD_SYSTEM, {"h1.1.0"}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    NegotiatorDaemon d;
    load_jobs(d);
    CvHoldParms* p = hold(c.type, c.steps, c.jobs);
    EXPECT_EQ(run_request(p, c.from), c.answer) << c.what;
    p->rel_ref("test");
    EXPECT_EQ(held_steps(d), c.held) << c.what;
    if (!*c.held) continue;
    // Its own release frees the step; another daemon's leaves it held.
    CvHoldParms* r = hold(CV_HOLD_RELEASE, c.steps, c.jobs);
    EXPECT_EQ(run_request(r, "127.0.0.2"), 0) << c.what;
    EXPECT_EQ(held_steps(d), c.held) << c.what;
    EXPECT_EQ(run_request(r, c.from), c.answer) << c.what;
    r->rel_ref("test");
    EXPECT_EQ(held_steps(d), "") << c.what;
  }
}

TEST(HoldTest, UnreadableOrForeignParametersAreAnsweredMinusOne) {
  NegotiatorDaemon d;
  load_jobs(d);
  auto* cancel = new CvCancelParms(CMD_FROM_SCHEDD);
  cancel->get_ref("test");
  EXPECT_EQ(run_request(cancel, "127.0.0.1"), -1);
  cancel->rel_ref("test");
  CvHoldParms* p = hold(CV_HOLD_SYSTEM, {"h1.1.0"});
  for (int cut : {0, 4, 12, 40}) EXPECT_EQ(run_request(p, "127.0.0.1", cut), -1) << "cut at " << cut;
  p->rel_ref("test");
  EXPECT_EQ(held_steps(d), "");
}

// A job's id names the steps of it known at the time: those left after one
// ends, each once after the job is sent again, none once all have ended.
TEST(HoldTest, AJobNamesItsStepsKnownNow) {
  NegotiatorDaemon d;
  load_jobs(d);
  auto hold_job = [&](CvHoldType type) {
    CvHoldParms* p = hold(type, {}, {"h1.1"});
    int answer = run_request(p, "127.0.0.1");
    p->rel_ref("test");
    return answer;
  };
  d.stepNotice(JobCompletedCmd, "127.0.0.1", "h1.1.0", 0, "");
  EXPECT_EQ(hold_job(CV_HOLD_SYSTEM), 1);
  EXPECT_EQ(held_steps(d), "h1.1.1");
  Job* again = idle_job("h1.1", {"h1.1.0", "h1.1.1"});
  d.jobArrived(again, "127.0.0.1");
  again->rel_ref("test");
  EXPECT_EQ(hold_job(CV_HOLD_RELEASE), 1) << "h1.1.1 is released once";
  EXPECT_EQ(hold_job(CV_HOLD_SYSTEM), 2);
  EXPECT_EQ(held_steps(d), "h1.1.0 h1.1.1");
  d.stepNotice(JobCompletedCmd, "127.0.0.1", "h1.1.0", 0, "");
  d.stepNotice(JobCompletedCmd, "127.0.0.1", "h1.1.1", 0, "");
  EXPECT_EQ(hold_job(CV_HOLD_RELEASE), 0);
  EXPECT_EQ(held_steps(d), "");
}

}  // namespace
