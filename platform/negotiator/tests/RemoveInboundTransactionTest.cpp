// The central manager's cancel command: who may remove which steps, decided
// by the authenticated peer, through the real record of the request.
#include <gtest/gtest.h>

#include "api/common/CvCancelParms.h"
#include "api/common/CvHoldParms.h"
#include "fwork/AllCommands.h"
#include "fwork/CvUserCommand.h"
#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "NegotiatorDaemon.h"
#include "RemoveInboundTransaction.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"

namespace {

Vector<string> strings(std::initializer_list<const char*> names) {
  Vector<string> v(0, 5);
  for (const char* n : names) v.insert(string(n));
  return v;
}

// A job of idle steps owned by owner, as the scheduling daemon sends it.
Job* owned_job(const char* id, const char* owner, std::initializer_list<const char*> steps) {
  Job* j = Job::createNew();
  // This reference is the caller's; load_jobs drops it after the daemon has taken the job.
  j->get_ref("test");
  j->id(string(id));
  auto* c = new Credential;
  c->userName(string(owner));
  j->credential(c);
  for (const char* sid : steps) {
    Step* s = Step::createNew();
    s->id(string(sid));
    j->addStep(s);
  }
  return j;
}

// One request record (the parameters, end of record) run through the
// handler; the int it answered, or -100 for none.
int run_request(Element* parms, const PeerIdentity* peer, int cut = -1) {
  std::string request;
  {
    auto* fd = new BufferFileDesc;
    CvStream s(fd);
    s.encode();
    Element* e = parms;
    EXPECT_TRUE(s.route(e) && s.endofrecord(1));
    request = fd->bytes();
  }
  // The default of -1 leaves the record whole. A cut of 0 or more keeps that many bytes of the
  // body behind the four-byte record mark.
  if (cut >= 0) {
    // A record that ends inside the object.
    std::string body = request.substr(4, static_cast<size_t>(cut));
    // The mark is rebuilt to fit the shortened body: the top bit says this is the last fragment
    // and the rest is the length. A cut of 12 gives 0x8000000C, so the record itself is well
    // formed and only the object in it ends early.
    unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
    // The braces build a string of exactly four characters, high byte first. The zero bytes in the
    // mark are kept, which a C string would lose.
    request = std::string{static_cast<char>(mark >> 24), static_cast<char>(mark >> 16),
                          static_cast<char>(mark >> 8), static_cast<char>(mark)} +
              body;
  }
  auto* fd = new BufferFileDesc(request);
  CvStream s(fd);
  RemoveInboundTransaction tx;
  tx.setStream(&s);
  tx.setPeerIdentity(peer);
  // The command runs without a commandFilter call before it, so the refusals tested here come from
  // the handler itself, including those for a null peer.
  tx.do_command();
  // The reply follows the request in the same buffer; if the buffer has not grown, nothing was
  // answered.
  if (fd->bytes().size() <= request.size()) return -100;
  CvStream in(new BufferFileDesc(fd->bytes().substr(request.size())));
  in.decode();
  int answer = -100;
  return in.route(answer) ? answer : -100;
}

PeerIdentity user_peer(const char* name) {
  PeerIdentity p;
  p.authenticated = true;
  p.uid = 1000;
  p.user = name;
  p.address = "127.0.0.1";
  return p;
}

// Alice's job of two steps from the scheduling daemon on 127.0.0.1, Bob's
// of one from 127.0.0.2.
void load_jobs(NegotiatorDaemon& d) {
  Job* a = owned_job("h1.1", "alice", {"h1.1.0", "h1.1.1"});
  Job* b = owned_job("h2.1", "bob", {"h2.1.0"});
  d.jobArrived(a, "127.0.0.1");
  d.jobArrived(b, "127.0.0.2");
  a->rel_ref("test");
  b->rel_ref("test");
}

// Cancel parameters as a user's command fills them; one reference for the
// caller.
CvCancelParms* cancel(const char* name, std::initializer_list<const char*> users,
                      std::initializer_list<const char*> hosts) {
  auto* p = new CvCancelParms(CMD_FROM_USER);
  p->get_ref("test");
  p->Cmd = RemoveCmd;
  // Name is the user the request claims to act for. For a user peer it gives no rights beyond the
  // peer's own, as the row where alice names "admin" shows.
  p->Name = name;
  p->Userlist = strings(users);
  p->Hostlist = strings(hosts);
  return p;
}

class RemoveTest : public ::testing::Test {
 protected:
  // The list is static state shared between tests, so it is filled before each test and emptied
  // after it.
  void SetUp() override { CvUserCommand::setAdministrators(strings({"admin"})); }
  void TearDown() override { CvUserCommand::setAdministrators(Vector<string>(0, 5)); }
};

TEST_F(RemoveTest, OwnersAndAdministratorsRemoveTheNamedStepsOthersAreRefused) {
  PeerIdentity daemon;
  daemon.authenticated = true;
  daemon.uid = 0;
  // A cluster daemon acts for the user in Name: with alice's jobs listed, "alice" removes 2, while
  // "bob" and an empty name remove 0.
  daemon.cluster_daemon = true;
  PeerIdentity stranger;  // no credential
  stranger.address = "127.0.0.9";
  PeerIdentity alice = user_peer("alice"), bob = user_peer("bob"), admin = user_peer("admin"),
               nameless = user_peer("");
  struct Case {
    const char* what;
    const PeerIdentity* peer;
    const char* name;
    std::initializer_list<const char*> users;
    std::initializer_list<const char*> hosts;
    int removed;
  };
  const Case cases[] = {
      {"the owner, her jobs", &alice, "alice", {"alice"}, {}, 2},
      {"the owner, by her schedd's host", &alice, "alice", {}, {"127.0.0.1"}, 2},
      {"the owner and another host", &alice, "alice", {"alice"}, {"127.0.0.2"}, 0},
      {"another user's jobs", &alice, "alice", {"bob"}, {}, 0},
      {"another host's jobs", &alice, "alice", {}, {"127.0.0.2"}, 0},
      {"two owners, one of them the peer", &bob, "bob", {"alice", "bob"}, {}, 1},
      {"an administrator", &admin, "admin", {"alice", "bob"}, {}, 3},
      {"a user naming an administrator", &alice, "admin", {"bob"}, {}, 0},
      {"no credential", &stranger, "alice", {"alice"}, {}, 0},
      {"no peer at all", nullptr, "alice", {"alice"}, {}, 0},
      {"a uid without a name", &nameless, "alice", {"alice"}, {}, 0},
      {"a daemon for the owner", &daemon, "alice", {"alice"}, {}, 2},
      {"a daemon for another user", &daemon, "bob", {"alice"}, {}, 0},
      {"a daemon for nobody", &daemon, "", {"alice"}, {}, 0},
      {"an unknown user", &admin, "admin", {"nosuch"}, {}, 0},
      {"no list at all", &admin, "admin", {}, {}, 0},
  };
  for (const Case& c : cases) {
    NegotiatorDaemon fresh;
    load_jobs(fresh);
    CvCancelParms* p = cancel(c.name, c.users, c.hosts);
    EXPECT_EQ(run_request(p, c.peer), c.removed) << c.what;
    p->rel_ref("test");
    // The marks are counted separately from the answer, so a reply that claims more or fewer steps
    // than were really ordered is noticed.
    int marked = 0;
    for (const char* id : {"h1.1.0", "h1.1.1", "h2.1.0"}) marked += fresh.cancelling(id) ? 1 : 0;
    EXPECT_EQ(marked, c.removed) << c.what << ": the steps being removed are the ones ordered";
  }
}

TEST_F(RemoveTest, AStepIsOrderedRemovedOnceWhileItsOrderIsOut) {
  NegotiatorDaemon d;
  load_jobs(d);
  PeerIdentity alice = user_peer("alice");
  CvCancelParms* p = cancel("alice", {"alice"}, {});
  EXPECT_EQ(run_request(p, &alice), 2);
  // Both steps still have an order out from the first request, so the same request finds nothing
  // more to order.
  EXPECT_EQ(run_request(p, &alice), 0);
  p->rel_ref("test");
  EXPECT_TRUE(d.cancelling("h1.1.0"));
  // Refused by its scheduling daemon: it may be removed again.
  d.terminateAnswered("h1.1.0", -1);
  EXPECT_FALSE(d.cancelling("h1.1.0"));
  // A positive answer leaves the mark in place, while the -1 above cleared it. The step stays
  // marked so that it is not ordered removed a second time.
  d.terminateAnswered("h1.1.1", 1);
  EXPECT_TRUE(d.cancelling("h1.1.1"));
}

TEST_F(RemoveTest, UnreadableOrForeignParametersAreAnsweredMinusOne) {
  NegotiatorDaemon d;
  load_jobs(d);
  PeerIdentity admin = user_peer("admin");
  auto* hold = new CvHoldParms(CMD_FROM_USER);
  hold->get_ref("test");
  // The list names a real user and the peer is an administrator, so the -1 can only come from the
  // type of the parameters.
  hold->Userlist = strings({"alice"});
  EXPECT_EQ(run_request(hold, &admin), -1);
  hold->rel_ref("test");
  CvCancelParms* p = cancel("admin", {"alice"}, {});
  for (int cut : {0, 4, 12, 40}) EXPECT_EQ(run_request(p, &admin, cut), -1) << "cut at " << cut;
  p->rel_ref("test");
  // None of the unreadable requests may have taken effect before it was answered.
  EXPECT_FALSE(d.cancelling("h1.1.0"));
}

}  // namespace
