// The central manager's side of the users' job control commands: a hold
// step waits for its release; release, priority and modify commands change
// only the issuer's steps (any step for an administrator) and become the
// orders to the scheduling daemons, whose wire forms are checked here.
#include <gtest/gtest.h>

#include "HoldInboundTransaction.h"
#include "JobFlagsOutboundTransaction.h"
#include "JobModifyOutboundTransaction.h"
#include "JobPrioOutboundTransaction.h"
#include "MachineFailureOutboundTransaction.h"
#include "ModifyInboundTransaction.h"
#include "NegotiatorDaemon.h"
#include "PrioInboundTransaction.h"
#include "api/common/CvHoldParms.h"
#include "api/common/CvModifyParms.h"
#include "api/common/CvPrioParms.h"
#include "fwork/AllCommands.h"
#include "fwork/CvUserCommand.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {

// The vector starts with no elements and insert appends, so the ids keep the order in which they
// are written here. An empty list gives an empty vector.
Vector<string> strings(std::initializer_list<const char*> names) {
  Vector<string> v(0, 5);
  for (const char* n : names) v.insert(string(n));
  return v;
}

// A job of idle steps owned by owner; hold_first puts its first step on the
// hold its job command file asks for.
Job* owned_job(const char* id, const char* owner, std::initializer_list<const char*> steps,
               StepVars::hold_t hold_first = StepVars::NO_HOLD, unsigned flags_first = 0) {
  // The reference taken here belongs to the caller, who drops it with rel_ref("test") once the job
  // has been handed to the daemon.
  Job* j = Job::createNew();
  j->get_ref("test");
  j->id(string(id));
  auto* c = new Credential;
  c->userName(string(owner));
  j->credential(c);
  bool first = true;
  for (const char* sid : steps) {
    Step* s = Step::createNew();
    s->id(string(sid));
    if (first) {
      // The hold and the flag word go on the first step alone, so with h1.1.0 held, h1.1.1 in the
      // same job stays free to be placed.
      s->getStepVars().hold(hold_first);
      s->flags(flags_first);
    }
    first = false;
    j->addStep(s);
  }
  return j;
}

// An authenticated peer with an ordinary uid. The handlers decide by the user name set here, so
// "admin" gains its rights from the administrators list the fixture installs and not from the uid.
PeerIdentity user_peer(const char* name) {
  PeerIdentity p;
  p.authenticated = true;
  p.uid = 1000;
  p.user = name;
  p.address = "127.0.0.1";
  return p;
}

// One request record run through a handler of type Tx as a transaction
// from peer; the int it answered, or -100 for none.
template <class Tx>
int run_request(Element* parms, const PeerIdentity* peer) {
  // The request is first encoded into a buffer of its own. That yields its exact length, which is
  // needed below to tell the handler's reply from the request.
  std::string request;
  {
    auto* fd = new BufferFileDesc;
    CvStream s(fd);
    s.encode();
    Element* e = parms;
    EXPECT_TRUE(s.route(e) && s.endofrecord(1));
    request = fd->bytes();
  }
  // The handler reads from and writes to the same buffer. Its reply lands behind the request
  // bytes, so everything from request.size() onward is the answer.
  auto* fd = new BufferFileDesc(request);
  CvStream s(fd);
  Tx tx;
  tx.setStream(&s);
  tx.setPeerIdentity(peer);
  // The filter runs before the command. A refusal there returns -101, which keeps it distinct from
  // -100 (ran, but wrote nothing) and from the handler's own -1 and counts.
  if (tx.commandFilter() != 0) return -101;
  tx.do_command();
  if (fd->bytes().size() <= request.size()) return -100;
  CvStream in(new BufferFileDesc(fd->bytes().substr(request.size())));
  in.decode();
  int answer = -100;
  return in.route(answer) ? answer : -100;
}

// Alice's job h1.1: step 0 held by its job command file, step 1 free; Bob's
// job h2.1: step 0 on system hold (its flag word).
void load_jobs(NegotiatorDaemon& d) {
  Job* a = owned_job("h1.1", "alice", {"h1.1.0", "h1.1.1"}, StepVars::USER_HOLD);
  Job* b = owned_job("h2.1", "bob", {"h2.1.0"}, StepVars::NO_HOLD, Step::FLAG_SYSTEM_HOLD);
  // The address is the scheduling daemon the job came from. A later notice about alice's steps has
  // an effect only when it names 127.0.0.1.
  d.jobArrived(a, "127.0.0.1");
  d.jobArrived(b, "127.0.0.2");
  // The references from owned_job end here. From now on the tests name steps by id and no longer
  // touch the Job objects.
  a->rel_ref("test");
  b->rel_ref("test");
}

// Builds a fresh release request. An id may name a step ("h1.1.0") or a whole job ("h1.1"), in
// which case the job's held steps are released.
Ref<CvHoldParms> release(std::initializer_list<const char*> ids) {
  Ref<CvHoldParms> p(new CvHoldParms(CMD_FROM_USER), "test");
  p->Type = CV_HOLD_RELEASE;
  p->Steplist = strings(ids);
  return p;
}

// The administrators list is set through a static call and so outlives a test. SetUp installs
// "admin", and TearDown empties the list again so that no later test inherits an administrator.
class JobControlOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override { CvUserCommand::setAdministrators(strings({"admin"})); }
  void TearDown() override { CvUserCommand::setAdministrators(Vector<string>(0, 5)); }
};

TEST_F(JobControlOrdersTest, AStepThatArrivesHeldIsNotPlacedUntilReleased) {
  NegotiatorDaemon d;
  load_jobs(d);
  // The two held steps wait for different reasons: h1.1.0 on the hold in its step variables,
  // h2.1.0 on the system hold bit in its flags. Both must be recognised when the job arrives.
  EXPECT_TRUE(d.held("h1.1.0"));
  EXPECT_FALSE(d.held("h1.1.1"));
  EXPECT_TRUE(d.held("h2.1.0"));
  d.startdMachine("node1", true);
  // Only the free step is placed.
  EXPECT_EQ(d.placeSteps(), 1);
  // Held steps still count as idle: three steps arrived, one was placed, two remain.
  EXPECT_EQ(d.idleSteps(), 2);
}

TEST_F(JobControlOrdersTest, UsersReleaseTheirOwnHoldsAndOnlyAdministratorsSystemHolds) {
  // One row is one request. answer is the number of steps released, and the two flags are the hold
  // states of h1.1.0 and h2.1.0 afterwards, so a row also shows that the other user's step was
  // left alone.
  struct Case {
    const char* what;
    const char* issuer;
    std::initializer_list<const char*> ids;
    int answer;
    bool alice_held;
    bool bob_held;
  } const cases[] = {
      {"the owner's step", "alice", {"h1.1.0"}, 1, false, true},
      {"the owner's job", "alice", {"h1.1"}, 1, false, true},
      {"a step not held", "alice", {"h1.1.1"}, 0, true, true},
      {"another user's step", "bob", {"h1.1.0"}, 0, true, true},
      {"a system hold of one's own job", "bob", {"h2.1.0"}, 0, true, true},
      {"an administrator", "admin", {"h1.1.0", "h2.1"}, 2, false, false},
      {"an unknown id", "alice", {"h9.1.0"}, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A release changes the daemon's state, so each row gets a new one. run_request is not given
    // d, so the handler must find the live daemon by itself; d therefore has to exist before the
    // request runs.
    NegotiatorDaemon d;
    load_jobs(d);
    PeerIdentity peer = user_peer(c.issuer);
    Ref<CvHoldParms> p = release(c.ids);
    EXPECT_EQ(run_request<HoldInboundTransaction>(p.get(), &peer), c.answer);
    EXPECT_EQ(d.held("h1.1.0"), c.alice_held);
    EXPECT_EQ(d.held("h2.1.0"), c.bob_held);
  }
}

// The owner's hold reaches the central manager as the vacated notice's
// hold-and-vacate flag: the step then waits, and its owner may release it.
TEST_F(JobControlOrdersTest, AStepVacatedOnItsOwnersHoldWaitsForTheOwnersRelease) {
  NegotiatorDaemon d;
  load_jobs(d);
  // From another daemon, or without the flag, the notice holds nothing.
  d.stepNotice(JobVacatedCmd, "127.0.0.2", "h1.1.1", 0, "", true);
  d.stepNotice(JobVacatedCmd, "127.0.0.1", "h1.1.1", 0, "", false);
  // Neither notice may hold the step: the first had the flag but came from bob's daemon, the
  // second came from the right daemon without the flag.
  EXPECT_FALSE(d.held("h1.1.1"));
  d.stepNotice(JobVacatedCmd, "127.0.0.1", "h1.1.1", 0, "", true);
  EXPECT_TRUE(d.held("h1.1.1"));
  d.startdMachine("node1", true);
  EXPECT_EQ(d.placeSteps(), 0) << "both of alice's steps are held, bob's is on system hold";
  PeerIdentity alice = user_peer("alice");
  Ref<CvHoldParms> p = release({"h1.1.1"});
  EXPECT_EQ(run_request<HoldInboundTransaction>(p.get(), &alice), 1);
  EXPECT_FALSE(d.held("h1.1.1"));
  // node1 is still free because the earlier pass placed nothing. The released h1.1.1 is the one
  // step that may go, since h1.1.0 and h2.1.0 are still held.
  EXPECT_EQ(d.placeSteps(), 1);
}

TEST_F(JobControlOrdersTest, AUserHoldsNothingThroughTheCentralManagerAndAStrangerIsFiltered) {
  NegotiatorDaemon d;
  load_jobs(d);
  PeerIdentity alice = user_peer("alice");
  Ref<CvHoldParms> p = release({"h1.1.1"});
  // Alice owns the step and it is not held, so the answer 0 comes from the type of the request.
  // The central manager releases for a user but does not set a user hold.
  p->Type = CV_HOLD_USER;
  EXPECT_EQ(run_request<HoldInboundTransaction>(p.get(), &alice), 0);
  EXPECT_FALSE(d.held("h1.1.1"));
  // Nothing but the address is filled in, so this peer has no authenticated user. The -101 below
  // shows that the filter stopped it before do_command.
  PeerIdentity stranger;
  stranger.address = "127.0.0.9";
  EXPECT_EQ(run_request<HoldInboundTransaction>(release({"h1.1.0"}).get(), &stranger), -101);
  EXPECT_TRUE(d.held("h1.1.0"));
}

TEST_F(JobControlOrdersTest, PriorityAndModifyOrdersGoOutForTheIssuersStepsOnly) {
  NegotiatorDaemon d;
  load_jobs(d);
  PeerIdentity alice = user_peer("alice");
  PeerIdentity admin = user_peer("admin");
  Ref<CvPrioParms> prio(new CvPrioParms(CMD_FROM_USER), "test");
  prio->Priority = 70;
  // The list overlaps on purpose: h1.1 already covers h1.1.1, which is named again, and h2.1.0 is
  // bob's.
  prio->Steplist = strings({"h1.1", "h2.1.0", "h1.1.1"});
  EXPECT_EQ(run_request<PrioInboundTransaction>(prio.get(), &alice), 2) << "alice's two steps, once each";
  // For the administrator the list resolves to h1.1.0, h1.1.1 and h2.1.0. The repeated h1.1.1
  // counts once, so the answer is 3 and not 4.
  EXPECT_EQ(run_request<PrioInboundTransaction>(prio.get(), &admin), 3);

  Ref<CvModifyParms> mod(new CvModifyParms(CMD_FROM_USER), "test");
  mod->addChange(WALL_CLOCK_LIMIT | MODIFY_EXTEND_HARD_WCLIMIT, Element::allocate_int64(600));
  mod->addChange(JOB_CLASS, Element::allocate_string("short"));
  mod->Steplist = strings({"h2.1.0", "h1.1.0"});
  // The answer counts steps and not changes: two changes for alice's one step give 1. Bob's h2.1.0
  // is skipped without failing the rest of the request.
  EXPECT_EQ(run_request<ModifyInboundTransaction>(mod.get(), &alice), 1);
  EXPECT_EQ(run_request<ModifyInboundTransaction>(mod.get(), &admin), 2);
  // Changes the command never asks for are not passed on.
  Ref<CvModifyParms> sysprio(new CvModifyParms(CMD_FROM_USER), "test");
  sysprio->addChange(SYSPRIO, Element::allocate_int(99));
  sysprio->Steplist = strings({"h1.1.0"});
  // Alice owns h1.1.0, so the 0 is due to the kind of change and not to ownership.
  EXPECT_EQ(run_request<ModifyInboundTransaction>(sysprio.get(), &alice), 0);

  // Unreadable parameters, and parameters of another command.
  EXPECT_EQ(run_request<PrioInboundTransaction>(mod.get(), &alice), -1);
  // Parameters of the wrong type are answered -1, which sets them apart from a well-formed request
  // that matched no step and is answered 0.
  EXPECT_EQ(run_request<ModifyInboundTransaction>(prio.get(), &alice), -1);
  PeerIdentity nobody;
  // The 0 is the handler's own answer. Had commandFilter turned the request away, the result would
  // be -101.
  EXPECT_EQ(run_request<PrioInboundTransaction>(prio.get(), &nobody), 0);
}

// What an order writes when its scheduling daemon answers `answer`: the
// written bytes decoded with decode, which checks them.
template <class Order, class Check>
void run_order(Order& order, int answer, Check check) {
  // The daemon's reply is prepared before the order runs and put at the front of the buffer, where
  // executeCommand can read it. What the order writes is appended, so it starts at reply.size().
  std::string reply;
  {
    auto* fd = new BufferFileDesc;
    CvStream s(fd);
    s.encode();
    EXPECT_TRUE(s.route(answer) && s.endofrecord(1));
    reply = fd->bytes();
  }
  auto* fd = new BufferFileDesc(reply);
  CvStream s(fd);
  s.encode();
  EXPECT_TRUE(order.executeCommand(&s));
  CvStream in(new BufferFileDesc(fd->bytes().substr(reply.size())));
  in.decode();
  int cmd = -1;
  // The command number comes first on the wire. If it cannot be read, the assertion returns and
  // check is not run; otherwise check finds the stream at the first field.
  ASSERT_TRUE(in.route(cmd));
  EXPECT_EQ(cmd, order.command());
  check(in);
}

TEST_F(JobControlOrdersTest, OrdersToTheSchedulingDaemonCarryTheirFieldsInOrder) {
  JobFlagsOutboundTransaction flags(string("h1.1.0"), 0x8, 0, 1700000000, 0);
  run_order(flags, 1, [](CvStream& in) {
    string id;
    int word = -1;
    // The fields start at -1 because zero is an expected value: a time that was not filled in must
    // not pass for one sent as 0.
    long t[3] = {-1, -1, -1};
    // The order on the wire follows the constructor: step id, flag word 0x8, then the times 0,
    // 1700000000 and 0. The times go through route32, unlike the flag word.
    ASSERT_TRUE(in.route(id) && in.route(word) && in.route32(t[0]) && in.route32(t[1]) && in.route32(t[2]));
    EXPECT_EQ(id, string("h1.1.0"));
    EXPECT_EQ(word, 0x8);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 1700000000);
    EXPECT_EQ(t[2], 0);
  });
  EXPECT_EQ(flags.answer(), 1);

  JobPrioOutboundTransaction prio(string("h1.1.1"), 70);
  run_order(prio, 1, [](CvStream& in) {
    string id;
    int p = -1;
    ASSERT_TRUE(in.route(id) && in.route(p));
    EXPECT_EQ(id, string("h1.1.1"));
    EXPECT_EQ(p, 70);
  });
  EXPECT_EQ(prio.answer(), 1);

  Ref<CvModifyParms> parms(new CvModifyParms(CMD_FROM_CM), "test");
  parms->addChange(WCLIMIT_ADD_MIN | MODIFY_EXTEND_HARD_WCLIMIT, Element::allocate_int64(10));
  parms->Steplist = strings({"h1.1.0"});
  // The order is built from a raw pointer. parms is declared first and so is destroyed after mod,
  // which keeps the element alive for the whole exchange.
  JobModifyOutboundTransaction mod(parms.get());
  run_order(mod, 0, [](CvStream& in) {
    Element* e = nullptr;
    ASSERT_TRUE(in.route(e));
    // The element is rebuilt from the stream by its own type, so the cast checks that modify
    // parameters were sent and not merely some element.
    auto* got = dynamic_cast<CvModifyParms*>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Typelist.size(), 1);
    EXPECT_EQ(got->Typelist[0], WCLIMIT_ADD_MIN | MODIFY_EXTEND_HARD_WCLIMIT);
    EXPECT_EQ(got->Steplist[0], string("h1.1.0"));
    // The stream created this object, and the reader has to release it.
    release_element(e);
  });
  EXPECT_TRUE(mod.sent());
}

TEST_F(JobControlOrdersTest, AMachineThatStopsReportingIsToldFailedOnceForEachStepOnIt) {
  NegotiatorDaemon d;
  load_jobs(d);
  EXPECT_EQ(d.startdMachine("node1", true), 0);
  EXPECT_EQ(d.startdMachine("node2", true), 0);
  // The one free step goes on one machine; the other machine has none.
  ASSERT_EQ(d.placeSteps(), 1);
  // Which of the two machines got the step is left open, so the results are added: one machine
  // tells of one step, the other of none.
  int told = d.startdMachine("node1", false) + d.startdMachine("node2", false);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(d.startdMachine("node1", false) + d.startdMachine("node2", false), 0) << "already down";
  d.startdMachine("node1", true);
  d.startdMachine("node2", true);
  // Both machines are up again, and the step was not taken off its machine in between. The sum is
  // therefore 1 once more.
  EXPECT_EQ(d.startdMachineKnownDown("node1") + d.startdMachineKnownDown("node2"), 1);
}

TEST_F(JobControlOrdersTest, TheMachineFailureNoticeNamesTheStepAndItsFailedMachines) {
  MachineFailureOutboundTransaction notice("h1.1.1", {"node1", "node2"});
  // The reply -2 is a negative value chosen to show that answer() hands back what the daemon sent,
  // unchanged.
  run_order(notice, -2, [](CvStream& in) {
    // Here the step id and the machine list travel as elements, unlike the plain strings of the
    // flag and priority orders, and have to be unpacked before they are compared.
    Element* id = nullptr;
    Element* list = nullptr;
    ASSERT_TRUE(in.route(id) && in.route(list));
    string sid;
    Vector<string> names(0, 5);
    EXPECT_TRUE(take_string(id, sid));
    EXPECT_TRUE(take_strings(list, names));
    EXPECT_EQ(sid, string("h1.1.1"));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0], string("node1"));
    EXPECT_EQ(names[1], string("node2"));
    release_element(id);
    release_element(list);
  });
  EXPECT_EQ(notice.answer(), -2);
}

}  // namespace
