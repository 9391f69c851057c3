// The query commands answered from the job table and the machine records:
// which jobs and steps the job query's filters select, the job-queue
// summary's counting and grouping, the machines and machine groups that the
// machine queries show, the ending integer that closes every answer (decided
// by the authenticated identity), what a request whose parameters cannot
// be read gets back, and that a listing of every job, answered from the
// records kept for the jobs, answers the table as it stands after changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/common/AddJobRmEvent.h"
#include "api/common/AllJobsRmEvent.h"
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/JobIdChangedRmEvent.h"
#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/JobSummary.h"
#include "api/common/QueryParms.h"
#include "api/common/UpdateStepRmEvent.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/CvUserCommand.h"
#include "JobEligibleInboundTransaction.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "QueryClusters.h"
#include "QueryJobQueueSummary.h"
#include "QueryJobs.h"
#include "QueryMachineGroup.h"
#include "QueryMachineVersionCommand.h"
#include "QueryMachines.h"
#include "QueryRegisteredHostsInboundTransaction.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "RmdEventInboundTransaction.h"
#include "sdo/BufferFileDesc.h"
#include "thread/Thread.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

namespace {
// The properties of a step that the class and group filters and the summary's counting look at.
struct StepSpec {
  const char* klass;
  const char* group;
  Step::state_code state;
  unsigned flags;
};

// The owner goes into the credential, where the user filter finds it, and schedd is the host that
// the host filter compares. Steps get the ids id.0, id.1 and so on in the order of the list, which
// the expected sets below rely on.
Job* make_job(const char* id, const char* owner, const char* schedd, const std::vector<StepSpec>& steps) {
  Job* j = Job::createNew();
  j->id(string(id));
  j->scheddHost(string(schedd));
  auto* c = new Credential;
  c->userName(string(owner));
  j->credential(c);
  for (size_t i = 0; i < steps.size(); ++i) {
    Step* s = Step::createNew();
    s->id(string::format("%s.%d", id, static_cast<int>(i)));
    s->stepVars().job_class = string(steps[i].klass);
    s->stepVars().group = string(steps[i].group);
    s->state(steps[i].state);
    s->flags(steps[i].flags);
    j->addStep(s);
  }
  return j;
}

Vector<string> strings(const std::vector<const char*>& v) {
  Vector<string> out(0, 5);
  for (const char* s : v) out.insert(string(s));
  return out;
}

// The request record of a query: the parameters and the end of record.
std::string request(int flags, const char* user, const std::vector<const char*>& users = {},
                    const std::vector<const char*>& hosts = {}, const std::vector<const char*>& jobs = {},
                    const std::vector<const char*>& steps = {}, const std::vector<const char*>& classes = {},
                    const std::vector<const char*>& groups = {}) {
  // Name is the user the request claims to come from, while UserList is a filter. The two are
  // independent: request(QUERY_USER, "alice") has an empty user list and selects nothing.
  auto* q = new QueryParms(CMD_FROM_USER);
  q->get_ref("test");
  q->Flag = flags;
  q->Name = string(user);
  q->UserList = strings(users);
  q->HostList = strings(hosts);
  q->JobList = strings(jobs);
  q->StepList = strings(steps);
  q->ClassList = strings(classes);
  q->GroupList = strings(groups);
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  Element* e = q;
  EXPECT_TRUE(s.route(e) && s.endofrecord(1));
  q->rel_ref("test");
  return out->bytes();
}

// What came back: the objects in order, then the ending integer (-1 when
// none was read).
struct Answer {
  // Owned by the answer and released with it. Pointers handed out by summaries() are therefore
  // good only while the Answer lives.
  std::vector<Element*> objects;
  int ending = -1;
  int status = -1;
  // True when no byte came back, which differs from an answer holding the ending integer alone.
  bool empty = false;
  ~Answer() {
    for (Element* e : objects) release_element(e);
  }
  // job id -> the ids of the steps it carried
  std::map<std::string, std::set<std::string>> jobs() const {
    std::map<std::string, std::set<std::string>> out;
    for (Element* e : objects) {
      auto* j = dynamic_cast<Job*>(e);
      if (!j) continue;
      // The entry is made before the steps are walked, so a job sent without steps still shows. A
      // job sent twice would merge into one entry, which is why the filter test also compares the
      // number of objects.
      auto& steps = out[j->id().c_str()];
      Job::cursor_t c = nullptr;
      for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c)) steps.insert(s->id().c_str());
    }
    return out;
  }
  std::vector<JobSummary*> summaries() const {
    std::vector<JobSummary*> out;
    for (Element* e : objects)
      if (auto* js = dynamic_cast<JobSummary*>(e)) out.push_back(js);
    return out;
  }
  // group name -> member names; single machines under "".
  std::map<std::string, std::multiset<std::string>> machines() const {
    // Multisets keep a machine that was sent twice visible as two names, as when a query names
    // both a group and its member.
    std::map<std::string, std::multiset<std::string>> out;
    for (Element* e : objects) {
      if (auto* g = dynamic_cast<CvMachineGroup*>(e)) {
        // Makes the group's entry even if it has no members, so a group sent empty is still seen
        // by its name.
        auto& members = out[g->getMyName().c_str()];
        struct Names {
          std::multiset<std::string>* into;
          void operator()(const string& n) { into->insert(n.c_str()); }
        } names{&members};
        g->traverseMemberMachineNames(names);
      } else if (auto* m = dynamic_cast<CvMachine*>(e)) {
        out[""].insert(m->name());
      }
    }
    return out;
  }
};

// The bytes a handler answers to a request; *status is its status after.
template <class Handler>
std::string reply_to(const std::string& req, const PeerIdentity* peer, int* status = nullptr) {
  // Holds the request and, behind it, whatever the handler writes. Since the command runs on this
  // one stream, a handler that answers elsewhere leaves nothing to cut out.
  auto* fd = new BufferFileDesc(req);
  CvStream s(fd);
  Machine* from = Machine::get_machine("client.test");
  auto* t = new Handler;
  t->setStream(&s);
  t->setMachine(from);
  // The handler is given a pointer, so the identity must stay alive until the command is done. A
  // null pointer stands for a peer without an identity.
  t->setPeerIdentity(peer);
  t->get_ref("test");
  t->do_command();
  // Read before the reference is released, because the handler may be gone afterwards.
  if (status) *status = t->getStatus();
  t->rel_ref("test");
  from->rel_ref("test");
  return fd->bytes().size() >= req.size() ? fd->bytes().substr(req.size()) : std::string();
}

template <class Handler>
void run(const std::string& req, const PeerIdentity* peer, Answer& a) {
  std::string reply = reply_to<Handler>(req, peer, &a.status);
  a.empty = reply.empty();
  if (reply.empty()) return;
  CvStream in(new BufferFileDesc(reply));
  in.decode();
  // The limit keeps a reader from running on when the ending never comes. It also means that an
  // answer of 1000 objects or more would leave ending at -1; the test with 1100 jobs compares the
  // raw bytes from reply_to instead.
  for (int i = 0; i < 1000; ++i) {
    Element* e = nullptr;
    // A failed read leaves ending at -1, so a test that expects 0 or 1 fails on an answer cut
    // short.
    if (!Element::route_decode(in, e) || !e) return;
    int v = 0;
    // An integer element is taken as the close of the answer, and what came before it is kept as
    // an object.
    if (e->type() == CV_IntegerType && e->to_int(v)) {
      release_element(e);
      a.ending = v;
      // The handler must also have ended the record after the integer.
      EXPECT_TRUE(in.skiprecord());
      return;
    }
    a.objects.push_back(e);
  }
}

// The user counts for the ending integer only when authenticated is set, so the flag can be turned
// off to play a peer that merely claims a name.
PeerIdentity identity(const char* user, bool authenticated = true) {
  PeerIdentity id;
  id.authenticated = authenticated;
  id.user = string(user);
  return id;
}

struct QueryFixture : ::testing::Test {
  // root is the one administrator in these tests, so an ending integer of 1 can be traced to that
  // name.
  void SetUp() override {
    Thread::initialize();
    CvUserCommand::setAdministrators(strings({"root"}));
  }
  void TearDown() override {
    // The administrators, the machine groups and the registry are shared by the whole process and
    // would reach the next test. The daemon is a member of the fixture and is destroyed after
    // this.
    CvUserCommand::setAdministrators(strings({}));
    CvMachineGroup::initialize();
    Machine::clearRegistry();
  }
  void add(Job* j) { ASSERT_EQ(d.addJob(j), 0); }
  // Three jobs with five steps. Owner, host, class and group overlap on purpose: alice owns jobs
  // on both hosts, and h1.1 mixes two classes and two groups, so a filter on steps has to return
  // part of a job.
  void jobs() {
    using S = Step;
    add(make_job("h1.1", "alice", "h1",
                 {{"short", "g1", S::STATE_IDLE, 0},
                  {"long", "g1", S::STATE_RUNNING, 0},
                  {"short", "g2", S::STATE_IDLE, 0}}));
    add(make_job("h1.2", "bob", "h1", {{"long", "g2", S::STATE_PENDING, 0}}));
    add(make_job("h2.1", "alice", "h2", {{"long", "g1", S::STATE_HOLD, 0}}));
  }
  PeerIdentity alice = identity("alice");
  ResMgrDaemon d;
};

using JobSet = std::map<std::string, std::set<std::string>>;
}  // namespace

// Filters combine: group g2 with user alice leaves h1.1.2, because h1.2.0 is in g2 but belongs to
// bob. Ids add up instead: asking for job h1.1 and step h1.1.1 gives the whole job once.
TEST_F(QueryFixture, JobFiltersSelectJobsAndOnlyTheirSelectedSteps) {
  jobs();
  const std::set<std::string> all1 = {"h1.1.0", "h1.1.1", "h1.1.2"};
  struct Case {
    const char* what;
    std::string req;
    JobSet want;
  } cases[] = {
      {"all", request(QUERY_ALL, "alice"), {{"h1.1", all1}, {"h1.2", {"h1.2.0"}}, {"h2.1", {"h2.1.0"}}}},
      {"all ignores filters",
       request(QUERY_ALL | QUERY_USER, "alice", {"bob"}),
       {{"h1.1", all1}, {"h1.2", {"h1.2.0"}}, {"h2.1", {"h2.1.0"}}}},
      {"by user", request(QUERY_USER, "alice", {"alice"}), {{"h1.1", all1}, {"h2.1", {"h2.1.0"}}}},
      {"user with an empty list", request(QUERY_USER, "alice"), {}},
      {"user names compare exactly", request(QUERY_USER, "alice", {"Alice"}), {}},
      {"by host", request(QUERY_HOST, "alice", {}, {"h2"}), {{"h2.1", {"h2.1.0"}}}},
      {"by class: steps 0 and 2 of one job",
       request(QUERY_CLASS, "alice", {}, {}, {}, {}, {"short"}),
       {{"h1.1", {"h1.1.0", "h1.1.2"}}}},
      {"by group and user",
       request(QUERY_GROUP | QUERY_USER, "alice", {"alice"}, {}, {}, {}, {}, {"g2"}),
       {{"h1.1", {"h1.1.2"}}}},
      {"by job id", request(0, "alice", {}, {}, {"h1.2"}), {{"h1.2", {"h1.2.0"}}}},
      {"job id and one of its steps: the job once",
       request(0, "alice", {}, {}, {"h1.1"}, {"h1.1.1"}),
       {{"h1.1", all1}}},
      {"by step id",
       request(0, "alice", {}, {}, {}, {"h1.1.2", "h2.1.0"}),
       {{"h1.1", {"h1.1.2"}}, {"h2.1", {"h2.1.0"}}}},
      {"unknown ids answer nothing", request(0, "alice", {}, {}, {"h9.9"}, {"h9.9.0"}), {}},
  };
  // find takes a reference that is held until the end of the test, so the counts recorded below
  // include it.
  Step* s = d.global_steppath.find(string("h1.1.0"));
  ASSERT_NE(s, nullptr);
  Job* j = s->job();
  int step_refs = s->display_ref(), job_refs = j->display_ref();
  for (const Case& c : cases) {
    Answer a;
    run<QueryJobs>(c.req, &alice, a);
    EXPECT_EQ(a.jobs(), c.want) << c.what;
    EXPECT_EQ(a.ending, 0) << c.what;
    // jobs() would hide a job sent twice, so the raw number of objects is compared as well.
    EXPECT_EQ(a.objects.size(), c.want.size()) << c.what << ": each job once";
  }
  // Every reference taken while answering was given back.
  EXPECT_EQ(s->display_ref(), step_refs);
  EXPECT_EQ(j->display_ref(), job_refs);
  s->rel_ref("test");
}

// A listing of every job is answered from the records kept for each job; it
// must answer the table as it stands after every kind of change: the bytes
// of a listing whose jobs are all encoded afresh, not those of before.
TEST_F(QueryFixture, EveryJobListingAnswersTheTableAsItStandsAfterEachChange) {
  jobs();
  const std::string req = request(QUERY_ALL, "alice");
  auto listing = [&] { return reply_to<QueryJobs>(req, &alice); };
  // Drops the records of every job that has a step in the table and lists again, which gives the
  // bytes to compare a listing from kept records with.
  auto fresh = [&] {
    std::vector<Job*> table;
    {
      // The walk happens under the read lock and the lock is gone before the records are dropped
      // and the listing runs.
      TracedLock g(d.global_steppath.lock, TracedLock::READ, "test", __LINE__, "steppath.lock");
      // A job comes up once for each of its steps, h1.1 three times. Invalidating it again does no
      // harm.
      d.global_steppath.do_walk([&](Step* s) { table.push_back(s->job()); });
    }
    for (Job* j : table) d.job_records.invalidate(j);
    return listing();
  };
  auto event = [](RmEvent* e) {
    e->get_ref("test");
    RmdEventInboundTransaction::apply(e);
    e->rel_ref("test");
  };
  using S = Step;
  // The changes run in order on one table and build on each other: h3.1 is added by the first,
  // replaced when the table is sent again and removed by the last.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a job added",
       [&] {
         auto* e = new AddJobRmEvent;
         e->job(make_job("h3.1", "carol", "h3", {{"short", "g1", S::STATE_IDLE, 0}}));
         event(e);
       }},
      {"a step's state changed",
       [&] {
         auto* e = new JobStateChangeRmEvent;
         e->stepId = string("h1.2.0@h1");
         e->state = S::STATE_COMPLETED;
         e->completionCode = 3;
         event(e);
       }},
      {"a step replaced",
       [&] {
         Step* fresh_step = Step::createNew();
         fresh_step->id(string("h1.1.2"));
         fresh_step->state(S::STATE_HOLD);
         auto* e = new UpdateStepRmEvent;
         e->step(fresh_step);
         event(e);
       }},
      {"a job's scheduling host changed",
       [&] {
         auto* e = new JobIdChangedRmEvent;
         e->oldJobId = string("h2.1@h2");
         e->newJobId = string("h9.1@h9");
         e->newJobMgr = string("h9");
         event(e);
       }},
      {"a step's eligibility time",
       [&] {
         std::string order;
         {
           auto* out = new BufferFileDesc;
           CvStream s(out);
           s.encode();
           // The order's record is the step id followed by the time, in the order the handler
           // reads them.
           string id("h2.1.0");
           int when = 12345;
           ASSERT_TRUE(s.route(id) && s.route(when) && s.endofrecord(1));
           order = out->bytes();
         }
         CvStream s(new BufferFileDesc(order));
         JobEligibleInboundTransaction t;
         t.setStream(&s);
         t.do_command();
       }},
      {"the whole table sent again",
       [&] {
         // Holds two of the jobs. h1.1 and h2.1 are not in it and stay, so this checks that the
         // replaced jobs lose their old records while the others still answer.
         auto* e = new AllJobsRmEvent;
         e->addJob(make_job("h1.2", "bob", "h1", {{"short", "g3", S::STATE_IDLE, 0}}));
         e->addJob(make_job("h3.1", "carol", "h3", {{"long", "g1", S::STATE_IDLE, 0}}));
         event(e);
       }},
      {"a job removed",
       [&] {
         auto* e = new DeleteJobRmEvent;
         e->jobId(string("h3.1@h3"));
         event(e);
       }},
  };
  for (const Case& c : cases) {
    // This listing encodes the jobs whose records are missing and keeps them. The next one is
    // answered from those records and must give the same bytes.
    std::string before = listing();
    EXPECT_EQ(listing(), before) << c.what << ": the kept records are what was encoded";
    // One form of record is in use here, so as many records as entries means that each job has its
    // own kept.
    EXPECT_EQ(d.job_records.records(), d.job_records.entries()) << c.what << ": every job kept";
    c.change();
    // Taken before fresh() drops the records. In the other order a record left over from before
    // the change could no longer show.
    std::string after = listing();
    EXPECT_NE(after, before) << c.what << ": the change is seen";
    EXPECT_EQ(after, fresh()) << c.what << ": no record from before the change";
  }
}

// The first listing after a table of many jobs arrived encodes them side by
// side; what it sends, and what it keeps, is what encoding them one at a time
// gives.
TEST_F(QueryFixture, ManyJobsEncodedSideBySideAnswerAsWhenEncodedOneByOne) {
  // With a batch of 200 the jobs are filed in six rounds, five full ones and a last one of 100.
  constexpr int kJobs = 1100;
  constexpr int kBatch = 200;  // few enough to be encoded by the sender alone
  static_assert(kBatch < 2 * QueryJobs::kJobsPerEncoder, "a batch is encoded by the sender");
  using S = Step;
  Machine* m1 = Machine::get_machine("m1.test");
  auto* cm = dynamic_cast<CvMachine*>(m1);
  ASSERT_NE(cm, nullptr);
  std::vector<Job*> table;
  for (int i = 0; i < kJobs; ++i) {
    string id = string::format("h1.%d", i + 1);
    std::vector<StepSpec> steps = {{"short", "g1", S::STATE_IDLE, 0}};
    // Every third job gets a second step, so the records differ in length and one put in the wrong
    // place changes the bytes.
    if (i % 3 == 0) steps.push_back({"long", "g2", S::STATE_HOLD, 0});
    Job* j = make_job(id.c_str(), i % 2 ? "alice" : "bob", "h1", steps);
    // One job in the middle lists a machine and so is never kept. It has to be encoded for each
    // listing and still land in its place among the kept ones.
    if (i == 700) {
      Job::cursor_t c = nullptr;
      ASSERT_TRUE(j->getFirstJobStep(c)->machines().add(*cm));
    }
    table.push_back(j);
  }
  const std::string req = request(QUERY_ALL, "alice");
  auto listing = [&] { return reply_to<QueryJobs>(req, &alice); };
  // One at a time: filed a batch at a time, listed after each.
  std::string one_by_one;
  for (int first = 0; first < kJobs; first += kBatch) {
    for (int i = first; i < std::min(kJobs, first + kBatch); ++i) add(table[i]);
    // Each round replaces the result of the one before, so what remains is the listing of the full
    // table, built up from small batches.
    one_by_one = listing();
  }
  // With the records gone, the next listing has all 1100 jobs to encode at once.
  for (Job* j : table) d.job_records.invalidate(j);
  EXPECT_EQ(listing(), one_by_one) << "encoded side by side";
  EXPECT_EQ(d.job_records.records(), static_cast<size_t>(kJobs - 1)) << "all kept but the job that lists a machine";
  EXPECT_EQ(listing(), one_by_one) << "from the kept records";
  // The connection's thread encodes its share too; its peer, for which the
  // connection's later commands are answered, is its own again after.
  for (Job* j : table) d.job_records.invalidate(j);
  Thread* self = Thread::getThread();
  ASSERT_NE(self, nullptr);
  Machine* own_peer = self->remoteMachine();
  // Gives the thread a peer that can be recognised, so that a listing which left another one
  // behind is noticed.
  self->remoteMachine(m1);
  listing();
  EXPECT_EQ(self->remoteMachine(), m1) << "the thread's peer is kept";
  // Put back before the reference on m1 is released, so the thread does not go on pointing at a
  // machine the test no longer holds.
  self->remoteMachine(own_peer);
  m1->rel_ref("test");
}

// A step that lists machines carries the registry's machines, which change
// without its job changing: such a job is encoded for every listing.
TEST_F(QueryFixture, AJobWhoseStepListsMachinesIsEncodedForEveryListing) {
  jobs();
  Job* j = make_job("h4.1", "alice", "h4", {{"short", "g1", Step::STATE_IDLE, 0}});
  Machine* m = Machine::get_machine("m1.test");
  auto* cm = dynamic_cast<CvMachine*>(m);
  ASSERT_NE(cm, nullptr);
  Job::cursor_t c = nullptr;
  // The step refers to the registry's machine, so a later change to cm reaches the job's bytes
  // although no event touches the job.
  ASSERT_TRUE(j->getFirstJobStep(c)->machines().add(*cm));
  add(j);
  const std::string req = request(QUERY_ALL, "alice");
  std::string before = reply_to<QueryJobs>(req, &alice);
  EXPECT_EQ(d.job_records.records(), 3u) << "the three other jobs are kept";
  // Nothing is invalidated after this. The new value can show in the listing only because h4.1 is
  // encoded again.
  cm->set_free_real_memory(4242);
  EXPECT_NE(reply_to<QueryJobs>(req, &alice), before) << "the machine's change is seen";
  m->rel_ref("test");
}

TEST_F(QueryFixture, EndingIntegerFollowsTheAuthenticatedIdentity) {
  jobs();
  // anonymous carries an administrator's name without authentication, which must count for
  // nothing.
  PeerIdentity root = identity("root"), bob = identity("bob"), anonymous = identity("root", false);
  struct Case {
    const char* what;
    const PeerIdentity* peer;
    const char* named;
    int want;
  } cases[] = {
      {"administrator", &root, "root", 1},
      {"user", &bob, "bob", 0},
      {"a user naming an administrator", &bob, "root", 0},
      {"an unauthenticated peer", &anonymous, "root", 0},
      {"no identity", nullptr, "root", 0},
  };
  for (const Case& c : cases) {
    Answer jobs, summary;
    run<QueryJobs>(request(QUERY_ALL, c.named), c.peer, jobs);
    run<QueryJobQueueSummary>(request(QUERY_ALL, c.named), c.peer, summary);
    EXPECT_EQ(jobs.ending, c.want) << c.what;
    // The identity decides the ending integer alone: each peer, even one without an identity, is
    // shown all three jobs.
    EXPECT_EQ(jobs.jobs().size(), 3u) << c.what;
    EXPECT_EQ(summary.ending, c.want) << c.what;
  }
  // The machine queries name no user: 0 also for an administrator.
  Answer machines;
  run<QueryMachines>(request(QUERY_ALL, "root"), &root, machines);
  EXPECT_EQ(machines.ending, 0);
}

TEST_F(QueryFixture, UnreadableParametersGetTheEndingIntegerAlone) {
  jobs();
  // Both the request and the peer say root, so parameters that were believed would end in 1. The 0
  // expected below therefore shows that nothing of the request was used.
  std::string good = request(QUERY_ALL, "root");
  PeerIdentity root = identity("root");
  // Cut inside the parameters, and a record of another object type.
  std::string cut = good.substr(0, good.size() / 2);
  cut[0] = static_cast<char>(cut[0] | 0x80);  // the fragment still claims to be the last
  std::string other;
  {
    auto* out = new BufferFileDesc;
    CvStream s(out);
    s.encode();
    // An integer element reads without error but is not a set of parameters, so the type has to be
    // checked too.
    Element* e = Element::allocate_int(5);
    EXPECT_TRUE(s.route(e) && s.endofrecord(1));
    e->deallocate();
    other = out->bytes();
  }
  for (const std::string& bad : {cut, other, std::string()}) {
    Answer jobs, summary, machines;
    run<QueryJobs>(bad, &root, jobs);
    EXPECT_TRUE(jobs.objects.empty());
    EXPECT_EQ(jobs.ending, 0) << "nothing of the request is believed, its user neither";
    EXPECT_EQ(jobs.status, 0) << "the connection ends";
    run<QueryJobQueueSummary>(bad, &root, summary);
    EXPECT_TRUE(summary.objects.empty());
    EXPECT_EQ(summary.ending, 0);
    EXPECT_EQ(summary.status, 0);
    run<QueryMachines>(bad, &root, machines);
    // Unlike the two job queries, not even the ending integer is sent.
    EXPECT_TRUE(machines.empty) << "the machine query answers nothing";
  }
}

// Of the ten steps, eight are counted under QUERY_ALL: one running; two pending (the starting and
// the pending one); one waiting; three held (the idle and the unexpanded one with hold flags, and
// the deferred one); one preempted. The completed and the removed step are counted nowhere.
TEST_F(QueryFixture, SummaryCountsStepsByStateAndGroupsThemByTheFirstFlag) {
  using S = Step;
  // Both flags are needed for an idle step to count as held. The third step has the user hold
  // alone and counts as waiting.
  unsigned held = S::FLAG_JOB_USER_EXITS_OK | S::FLAG_USER_HOLD;
  add(make_job("h1.1", "alice", "h1",
               {{"short", "g1", S::STATE_RUNNING, 0},
                {"short", "g1", S::STATE_STARTING, 0},
                {"short", "g1", S::STATE_IDLE, S::FLAG_USER_HOLD},  // waiting: no exits-ok flag
                {"short", "g2", S::STATE_IDLE, held},               // held
                {"long", "g2", S::STATE_UNEXPANDED, S::FLAG_JOB_USER_EXITS_OK | S::FLAG_SYSTEM_HOLD},
                {"long", "g2", S::STATE_DEFERRED, 0},
                {"long", "g2", S::STATE_PREEMPTED, 0},
                {"long", "g2", S::STATE_COMPLETED, 0},
                {"long", "g2", S::STATE_REMOVED, 0}}));
  add(make_job("h1.2", "bob", "h1", {{"long", "g1", S::STATE_PENDING, 0}}));
  struct Counts {
    int running, pending, waiting, held, preempted;
  };
  struct Case {
    const char* what;
    int flags;
    // A vector because the order is checked too: "short" is expected before "long", so the
    // summaries follow the order in which the steps bring up the names and not the alphabet.
    std::vector<std::pair<std::string, Counts>> want;
  } cases[] = {
      {"all: one summary with an empty name", QUERY_ALL, {{"", {1, 2, 1, 3, 1}}}},
      {"by user", QUERY_USER, {{"alice", {1, 1, 1, 3, 1}}, {"bob", {0, 1, 0, 0, 0}}}},
      {"user wins over group",
       QUERY_USER | QUERY_GROUP,
       {{"alice", {1, 1, 1, 3, 1}}, {"bob", {0, 1, 0, 0, 0}}}},
      {"by class", QUERY_CLASS, {{"short", {1, 1, 1, 1, 0}}, {"long", {0, 1, 0, 2, 1}}}},
      {"by group", QUERY_GROUP, {{"g1", {1, 2, 1, 0, 0}}, {"g2", {0, 0, 0, 3, 1}}}},
      {"no grouping flag", QUERY_HOST, {}},
  };
  for (const Case& c : cases) {
    Answer a;
    run<QueryJobQueueSummary>(request(c.flags, "alice"), &alice, a);
    std::vector<JobSummary*> got = a.summaries();
    EXPECT_EQ(a.ending, 0) << c.what;
    // Ends the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      const Counts& w = c.want[i].second;
      EXPECT_EQ(got[i]->Name, string(c.want[i].first.c_str())) << c.what;
      EXPECT_EQ(got[i]->RunningCount, w.running) << c.what << " " << c.want[i].first;
      EXPECT_EQ(got[i]->PendingCount, w.pending) << c.what << " " << c.want[i].first;
      EXPECT_EQ(got[i]->WaitingCount, w.waiting) << c.what << " " << c.want[i].first;
      EXPECT_EQ(got[i]->HeldCount, w.held) << c.what << " " << c.want[i].first;
      EXPECT_EQ(got[i]->PreemptedCount, w.preempted) << c.what << " " << c.want[i].first;
    }
  }
}

namespace {
// Machines of groups: "rack" holds a1 (reported) and a2 (never reported);
// "+b1" is b1's generated group (reported).
struct MachineFixture : QueryFixture {
  void SetUp() override {
    // Comes first because it initializes the threads before any machine is made.
    QueryFixture::SetUp();
    rack = CvMachineGroup::add_machine_group(string("rack"));
    gen = CvMachineGroup::add_machine_group(string("+b1"));
    machine("a1", rack, true);
    machine("a2", rack, false);
    machine("b1", gen, true);
  }
  // A machine counts as reported once it has the CONTACTED flag. The reference from get_machine is
  // given back at the end, so the tests rely on the registry and the group to keep the machine.
  void machine(const char* name, CvMachineGroup* g, bool reported) {
    Machine* m = Machine::get_machine(name);
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    ASSERT_NE(rm, nullptr);
    if (reported) rm->setFlag(ResMgrMachine::CONTACTED);
    rm->assign_machine_group(g);
    m->rel_ref("test");
  }
  CvMachineGroup* rack = nullptr;
  CvMachineGroup* gen = nullptr;
};
using Machines = std::map<std::string, std::multiset<std::string>>;
}  // namespace

TEST_F(MachineFixture, MachineQueriesShowOnlyMachinesThatReported) {
  // Both machines must be members of rack. Otherwise a2 would be missing from the answers for
  // another reason than never having reported.
  ASSERT_EQ(rack->member_count(), 2);
  struct Case {
    const char* what;
    std::string req;
    Machines want;
  } cases[] = {
      {"all: every group, reported machines only",
       request(QUERY_ALL, ""),
       {{"+b1", {"b1"}}, {"rack", {"a1"}}}},
      {"all with another flag: the router's own filter",
       request(QUERY_ALL | QUERY_HOST, ""),
       {{"+b1", {"b1"}}, {"rack", {"a1", "a2"}}}},
      {"hosts by name", request(QUERY_HOST, "", {}, {"a1", "a2", "nosuch"}), {{"", {"a1"}}}},
      {"a group and one of its members: the member twice",
       request(QUERY_HOST, "", {}, {"rack", "a1"}),
       {{"", {"a1", "a1"}}}},
      {"others, in any case", request(QUERY_HOST, "", {}, {"OTHERS"}), {{"", {"b1"}}}},
      {"neither flag", request(QUERY_USER, ""), {}},
  };
  for (const Case& c : cases) {
    Answer a;
    run<QueryMachines>(c.req, &alice, a);
    EXPECT_EQ(a.machines(), c.want) << c.what;
    EXPECT_EQ(a.ending, 0) << c.what;
  }
}

TEST_F(MachineFixture, MachineGroupQueryLeavesGeneratedGroupsOut) {
  struct Case {
    const char* what;
    std::string req;
    std::set<std::string> want;
  } cases[] = {
      {"all", request(QUERY_ALL, ""), {"rack"}},
      {"by group name", request(QUERY_HOST, "", {}, {"rack", "+b1"}), {"rack"}},
      {"by a member's name", request(QUERY_HOST, "", {}, {"a1"}), {"rack"}},
      {"a never reported member adds nothing", request(QUERY_HOST, "", {}, {"a2"}), {}},
      {"a member of a generated group adds nothing", request(QUERY_HOST, "", {}, {"b1"}), {}},
      {"neither flag", request(0, ""), {}},
  };
  for (const Case& c : cases) {
    Answer a;
    run<QueryMachineGroup>(c.req, &alice, a);
    std::set<std::string> got;
    // Compares names alone. A machine sent outside a group would appear as the empty name and fail
    // the comparison.
    for (auto& kv : a.machines()) got.insert(kv.first);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(a.ending, 0) << c.what;
  }
}

// The group's summary travels in the machine-group query's answer only;
// the members of every answer's group copy are read into records of the
// reader's own.
TEST_F(MachineFixture, OnlyTheMachineGroupAnswerCarriesTheSummary) {
  // Takes over the reference that find_machine returned, so it is released when the test ends.
  auto registry_a1 = Ref<Machine>::adopt(Machine::find_machine("a1", 1), "test");
  ASSERT_TRUE(registry_a1);
  // The order matters: the first query makes the summary on the live rack, and the second must
  // leave it out although it exists by then.
  struct Case {
    const char* what;
    bool group_query;
    int num_machs;
    const char* range;
  } cases[] = {
      {"the machine-group query", true, 1, "a1"},
      {"the machine query, after the summary was made", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a;
    if (c.group_query)
      run<QueryMachineGroup>(request(QUERY_ALL, ""), &alice, a);
    else
      run<QueryMachines>(request(QUERY_ALL, ""), &alice, a);
    CvMachineGroup* got = nullptr;
    for (Element* e : a.objects)
      if (auto* g = dynamic_cast<CvMachineGroup*>(e))
        if (g->getMyName() == "rack") got = g;
    ASSERT_NE(got, nullptr);
    // rack has two members but one reported, so the summary counts 1 and its range names a1 alone.
    EXPECT_EQ(got->status()->num_machs, c.num_machs);
    EXPECT_STREQ(got->status()->range.c_str(), c.range);
    // The member is found by name in the group that was read back. Its address must differ from
    // the registry's, or reading an answer would write into live machines.
    Ref<CvMachine> a1 = Ref<CvMachine>::adopt(got->find_member("a1"), "test");
    ASSERT_TRUE(a1);
    EXPECT_NE(static_cast<Machine*>(a1.get()), registry_a1.get());
  }
  EXPECT_EQ(rack->status()->num_machs, 1) << "the live group keeps its summary";
}

TEST_F(QueryFixture, ClusterQueryAnswersTheClusterNamingThisResourceManager) {
  auto* cluster = new CvCluster;
  // Set for the whole process, so it is taken back at the end of the test.
  CvConfig::set_this_cluster(cluster);
  PeerIdentity root = identity("root");
  struct Case {
    const char* what;
    std::string req;
    size_t objects;
  } cases[] = {
      {"all", request(QUERY_ALL, "root"), 1},
      {"energy of a cluster that is not energy aware", request(QUERY_ENERGY, "root"), 0},
      {"neither flag", request(QUERY_USER, "root"), 0},
      {"unreadable parameters", std::string("\x80\0\0\x04\0\0\0\x05", 8), 0},
  };
  for (const Case& c : cases) {
    Answer a;
    run<QueryClusters>(c.req, &root, a);
    ASSERT_EQ(a.objects.size(), c.objects) << c.what;
    EXPECT_EQ(a.ending, 0) << c.what << ": the query names no user";
    if (c.objects) {
      auto* got = dynamic_cast<CvCluster*>(a.objects[0]);
      ASSERT_NE(got, nullptr) << c.what;
      // The test never names a resource manager on the cluster, so the host name seen here was
      // filled in while answering.
      EXPECT_EQ(got->get_resource_manager(), local_host_name()) << c.what;
    }
  }
  CvConfig::set_this_cluster(nullptr);
}

TEST_F(QueryFixture, HostAndVersionQueriesWriteNothingOnTheRequestStream) {
  // The request of both is the command alone: an empty record.
  std::string empty_record("\x80\0\0\0", 4);
  Answer hosts, versions;
  run<QueryRegisteredHostsInboundTransaction>(empty_record, &alice, hosts);
  EXPECT_TRUE(hosts.empty) << "no configuration database: no answer";
  EXPECT_EQ(hosts.status, 0) << "the connection ends";
  run<QueryMachineVersionCommand>(empty_record, &alice, versions);
  EXPECT_TRUE(versions.empty) << "the versions go to the asking scheduling daemon";
  // Status 1 lets the connection go on, in contrast to the 0 of the query above.
  EXPECT_EQ(versions.status, 1);
}

namespace {
// The registered-host query on a database configuration whose database
// answers `hosts` with the result `rc`.
struct DatabaseHostsQuery : QueryRegisteredHostsInboundTransaction {
  // reply_to makes the handler itself, so a case cannot hand anything to the object. It sets these
  // static members before the call instead.
  static inline std::vector<const char*> hosts;
  static inline int rc = 0;
  bool fromDatabase() override { return true; }
  int registeredHosts(std::vector<string>& names) override {
    for (const char* h : hosts) names.emplace_back(h);
    return rc;
  }
};
}  // namespace

TEST_F(MachineFixture, RegisteredHostsComeFirstThenTheCurrentGroupMembersNotListed) {
  // A member of rack that the configuration in force no longer has.
  machine("gone", rack, true);
  Machine* gone = Machine::get_machine("gone");
  // One more than the count in force, so the two do not match and the machine is passed over.
  // "gone" appears in none of the expected lists although it is a reported member of rack.
  dynamic_cast<ResMgrMachine*>(gone)->set_config_count(CvConfig::global_config_count + 1);
  gone->rel_ref("test");
  std::string empty_record("\x80\0\0\0", 4);
  struct Case {
    const char* what;
    // With {"z.test", "a1"} registered the answer is z.test, a1, b1, a2: the registered names,
    // then +b1's member, then what is left of rack, where a1 is skipped as already listed.
    // Registered as "A1", the name keeps that spelling and still suppresses a1.
    std::vector<const char*> db;
    int rc;
    // The list's head exactly (the groups come in name order, "+b1" before
    // "rack"), then the members of rack in its table's order.
    std::vector<std::string> head;
    std::multiset<std::string> rest;
  } cases[] = {
      {"registered in their order, then the members", {"z.test", "a1"}, 2, {"z.test", "a1", "b1", "a2"}, {}},
      {"a registered name in another case is the member", {"A1"}, 1, {"A1", "b1", "a2"}, {}},
      {"nothing registered", {}, 0, {"b1"}, {"a1", "a2"}},
      {"the database cannot be read: the members alone", {}, -1, {"b1"}, {"a1", "a2"}},
  };
  for (const Case& c : cases) {
    DatabaseHostsQuery::hosts = c.db;
    DatabaseHostsQuery::rc = c.rc;
    int status = -1;
    std::string reply = reply_to<DatabaseHostsQuery>(empty_record, &alice, &status);
    // Holds for the result -1 as well: a database that cannot be read shortens the list but does
    // not end the connection.
    EXPECT_EQ(status, 1) << c.what;
    CvStream in(new BufferFileDesc(reply));
    in.decode();
    Vector<string> list(0, 5);
    ASSERT_TRUE(in.route(list)) << c.what;
    int more = 0;
    // The list must be the last thing in its record, so this read has to fail before the record is
    // skipped.
    EXPECT_FALSE(in.route(more)) << c.what << ": the record goes on after the list";
    EXPECT_TRUE(in.skiprecord()) << c.what;
    std::vector<std::string> head;
    std::multiset<std::string> rest;
    for (int i = 0; i < list.size(); ++i) {
      // The first names are compared in order and the remaining ones as a multiset, because the
      // test does not fix the order of members within rack.
      if (i < static_cast<int>(c.head.size()))
        head.push_back(list[i].c_str());
      else
        rest.insert(list[i].c_str());
    }
    EXPECT_EQ(head, c.head) << c.what;
    EXPECT_EQ(rest, c.rest) << c.what;
  }

  // The question's record is read to its end: the connection goes on with
  // the record after it.
  DatabaseHostsQuery::hosts = {};
  DatabaseHostsQuery::rc = 0;
  // Two records in one buffer, the question and a following one that holds 7. reply_to cannot be
  // used here, because its stream is gone when it returns and the second record has to be read
  // from the same stream.
  auto* fd = new BufferFileDesc(empty_record + std::string("\x80\0\0\x04\0\0\0\x07", 8));
  CvStream s(fd);
  Machine* from = Machine::get_machine("client.test");
  auto* t = new DatabaseHostsQuery;
  t->setStream(&s);
  t->setMachine(from);
  t->setPeerIdentity(&alice);
  t->get_ref("test");
  t->do_command();
  EXPECT_EQ(t->getStatus(), 1);
  t->rel_ref("test");
  from->rel_ref("test");
  // The handler wrote its answer on this stream, so it is turned back to reading. Anything left
  // unread of the question would come out here in place of the 7.
  s.decode();
  int next = 0;
  EXPECT_TRUE(s.route(next));
  EXPECT_EQ(next, 7);
}
