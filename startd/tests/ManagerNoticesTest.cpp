// The execution daemon's manager notices (67, 193, 189) and its notices
// upstream (249, 27, 201): their records byte for byte, the energy answers,
// the shutdown semaphore, and who may redirect the node's machine data.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "fwork/AllCommands.h"
#include "job/CvCoEfficients.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/testing/WireBytes.h"
#include "CMnotifyCommand.h"
#include "GetEnergyCoefficientsOutboundTransaction.h"
#include "RESDnotifyCommand.h"
#include "RegMgrNotifyCommand.h"
#include "RemoveStartdMonitoringOutboundTransaction.h"
#include "SendContextOutboundTransaction.h"
#include "Startd.h"
#include "StartdEnergy.h"
#include "StartdMachine.h"
#include "StartdShutdownOutboundTransaction.h"
#include "tests/StartdTestFixture.h"
#include "thread/Semaphore.h"

namespace {
using namespace startd_unit;

// One record holding only the command number.
std::string empty_request(int command) {
  // The first word is the record mark: the top bit says last fragment and the low 31 bits give the
  // length. 0x80000004 therefore announces one final fragment of 4 bytes, the command number.
  return wire_bytes::ints({static_cast<int>(0x80000004u), command});
}

// Each transaction is built by its case, run over its own stream pair, and compared with the bytes
// it wrote.
TEST(ManagerNoticesTest, UpstreamNoticesAreEmptyRecordsUnderTheirNumbers) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Only the shutdown
    // notice uses the semaphore passed in.
    OutboundTransAction* (*make)(Semaphore&);
    int command;
  };
  const Case cases[] = {
      {"energy request",
       [](Semaphore&) -> OutboundTransAction* { return new GetEnergyCoefficientsOutboundTransaction(1); },
       GetEnergyCoEfficientsCmd},
      {"shutdown notice",
       [](Semaphore& s) -> OutboundTransAction* { return new StartdShutdownOutboundTransaction(s); },
       StartdShutdownCmd},
      {"removal request",
       [](Semaphore&) -> OutboundTransAction* {
         return new RemoveStartdMonitoringOutboundTransaction("regmgr0");
       },
       RemoveStartdMonitoringCmd},
  };
  for (const Case& c : cases) {
    StreamPair p;
    // An answer for the energy request; the others read none.
    p.peer->encode();
    // The answer is queued before the transaction runs, since this single thread could not supply
    // one while executeCommand waits for it. The value -1 means "not ready yet", so it does not
    // settle the energy state.
    int none = -1;
    ASSERT_TRUE(p.peer->route(none) && p.peer->endofrecord(1));
    Semaphore sync(0, 0);
    OutboundTransAction* t = c.make(sync);
    // This reference is held across executeCommand so that t stays valid until rel_ref. After
    // rel_ref the pointer is not used again.
    t->get_ref("test");
    EXPECT_TRUE(t->executeCommand(p.node)) << c.what;
    t->rel_ref("test");
    // Eight bytes are the whole record: four of mark and four of command number.
    EXPECT_EQ(p.written(8), empty_request(c.command)) << c.what;
  }
  // The route flag of the energy request: sender 4, receiver 12 or 11.
  GetEnergyCoefficientsOutboundTransaction resd(1), regmgr(2), other(0);
  // The low byte 0xF9 is command 249. In the top byte, 0x4C splits into sender 4 and receiver 12,
  // and 0x4B into sender 4 and receiver 11.
  EXPECT_EQ(resd.routeFlag(), 0x4C0000F9u);
  EXPECT_EQ(regmgr.routeFlag(), 0x4B0000F9u);
  EXPECT_EQ(other.routeFlag(), 0x4C0000F9u) << "only the two managers are asked";
}

// Only an answer of 0 decides the state here. The "sent" column is separate from that: an answer
// that decides nothing still counts as a completed request, and only a missing answer makes
// executeCommand fail.
TEST(ManagerNoticesTest, EnergyAnswersDecideTheStateOnlyWhenTheyCan) {
  struct Case {
    const char* what;
    std::vector<int> answer;  // ints of the answer record; empty: none
    int state_after;
    bool sent;
  };
  const Case cases[] = {
      {"energy function off", {0}, 0, true},
      {"not ready yet", {-1}, StartdEnergy::kUndecided, true},
      {"a positive answer without a readable set", {1, 7, 7}, StartdEnergy::kUndecided, true},
      {"an unknown answer", {-7}, StartdEnergy::kUndecided, true},
      {"no answer", {}, StartdEnergy::kUndecided, false},
  };
  for (const Case& c : cases) {
    // The energy state lives in a singleton, so each case has to start from undecided or it would
    // see what the previous one left.
    StartdEnergy::instance().setEnergyAware(StartdEnergy::kUndecided);
    StreamPair p;
    if (!c.answer.empty()) {
      p.peer->encode();
      for (int v : c.answer) {
        int x = v;
        ASSERT_TRUE(p.peer->route(x));
      }
      ASSERT_TRUE(p.peer->endofrecord(1));
    } else {
      // Only the sending half is closed. The reader at the other end gets end of file instead of
      // waiting for an answer, while its request can still be written.
      shutdown(p.fds[0], SHUT_WR);
    }
    auto* t = new GetEnergyCoefficientsOutboundTransaction(1);
    t->get_ref("test");
    EXPECT_EQ(t->executeCommand(p.node) != 0, c.sent) << c.what;
    t->rel_ref("test");
    EXPECT_EQ(StartdEnergy::instance().isEnergyAware(), c.state_after) << c.what;
  }
  StartdEnergy::instance().setEnergyAware(StartdEnergy::kUndecided);
  GetEnergyCoefficientsOutboundTransaction t(1);
  // The argument counts the tries already made: after tries 1, 2 and 3 the request is kept, and
  // after the fourth it is dropped.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.reInit(i + 1), OutboundTransAction::RETRY);
  EXPECT_EQ(t.reInit(4), OutboundTransAction::DEQUEUE) << "four tries in all";

  // A manager that ends the request without a word does not serve it: the
  // request is not tried again and the passes ask no more.
  StartdEnergy::instance().setRefused(false);
  {
    StreamPair p;
    shutdown(p.fds[0], SHUT_WR);
    auto* unanswered = new GetEnergyCoefficientsOutboundTransaction(1);
    unanswered->get_ref("test");
    EXPECT_FALSE(unanswered->executeCommand(p.node));
    // The loop above got RETRY for the same argument. Here the unanswered run has marked the
    // request as refused, and that overrides the remaining tries.
    EXPECT_EQ(unanswered->reInit(1), OutboundTransAction::DEQUEUE);
    unanswered->rel_ref("test");
  }
  EXPECT_TRUE(StartdEnergy::instance().refused());
  // The refused mark is also singleton state, so it is cleared again for whatever test runs next.
  StartdEnergy::instance().setRefused(false);
}

// A positive answer brings the coefficient set: a whole one becomes the
// node's and turns the energy function on; one whose vectors differ in
// length is refused and the state stays undecided.
TEST(ManagerNoticesTest, APositiveAnswersCoefficientSetBecomesTheNodes) {
  struct Case {
    const char* what;
    bool whole;
    int state_after;
  } cases[] = {
      {"a whole set", true, 1},
      {"a coefficient missing at one frequency", false, StartdEnergy::kUndecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartdEnergy::instance().setEnergyAware(StartdEnergy::kUndecided);
    Ref<CvCoEfficients> sent(new CvCoEfficients, "test");
    sent->add(2400000, {1, 2, 3, 4, 5, 6});
    sent->add(1600000, {0.5, -1e-3, 7, 0, 2.25, 9});
    // One vector loses its last entry while the others keep theirs, so the set still travels but
    // its lengths no longer agree.
    if (!c.whole) sent->f.pop_back();
    StreamPair p;
    p.peer->encode();
    int positive = 1;
    ASSERT_TRUE(p.peer->route(positive));
    // The cast selects the overload of route that takes an Element. The set follows the positive
    // answer within the same record, so endofrecord comes only after both.
    ASSERT_TRUE(p.peer->route(static_cast<Element&>(*sent)));
    ASSERT_TRUE(p.peer->endofrecord(1));
    auto* t = new GetEnergyCoefficientsOutboundTransaction(1);
    t->get_ref("test");
    EXPECT_TRUE(t->executeCommand(p.node));
    t->rel_ref("test");
    EXPECT_EQ(StartdEnergy::instance().isEnergyAware(), c.state_after);
    Ref<CvCoEfficients> node = StartdEnergy::instance().nodeCoefficients();
    // Only the whole set is compared with the node's. For the damaged one the undecided state is
    // the check.
    if (c.whole) {
      ASSERT_TRUE(node);
      EXPECT_TRUE(node->matches(*sent, true));
    }
  }
  StartdEnergy::instance().setEnergyAware(StartdEnergy::kUndecided);
}

// The semaphore starts at 0 and nothing waits on it, so its value is the number of releases. Each
// of the three ways a notice can end has to leave exactly 1: with 0 the waiting shutdown would
// hang, and 2 would mean a second release.
TEST(ManagerNoticesTest, TheShutdownNoticeReleasesTheWaitingShutdownOnceWhateverHappens) {
  {
    Semaphore sync(0, 0);
    StreamPair p;
    auto* t = new StartdShutdownOutboundTransaction(sync);
    t->get_ref("test");
    EXPECT_TRUE(t->executeCommand(p.node));
    EXPECT_EQ(sync.value(), 1) << "sent";
    t->rel_ref("test");
    // Letting go of the transaction after a successful send must not release the semaphore again.
    EXPECT_EQ(sync.value(), 1) << "released once";
  }
  {
    Semaphore sync(0, 0);
    StartdShutdownOutboundTransaction t(sync);
    // The check that follows runs while t is still alive, so the release comes from reInit itself
    // and not from the destructor.
    EXPECT_EQ(t.reInit(1), OutboundTransAction::DEQUEUE);
    EXPECT_EQ(sync.value(), 1) << "a failed try drops it at once";
  }
  Semaphore sync(0, 0);
  { StartdShutdownOutboundTransaction purged(sync); }
  // Neither executeCommand nor reInit was called on this one, so its destructor alone made the
  // release.
  EXPECT_EQ(sync.value(), 1) << "dropped unsent";
  RemoveStartdMonitoringOutboundTransaction removal("regmgr0");
  // Nobody waits on the removal request, so a failed try keeps it queued, unlike the shutdown
  // notice.
  EXPECT_EQ(removal.reInit(1), OutboundTransAction::RETRY) << "retried until sent";
}

TEST(ManagerNoticesTest, NoticesAreTakenOnlyFromThisMachinesDaemons) {
  // The cases compare peers against this name, so it is set before any identity is judged.
  set_local_host_name("node1");
  struct Case {
    const char* what;
    bool authenticated, daemon;
    const char* address;
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"the master over loopback", true, true, "127.0.0.1", "node1", true},
      {"the master over a unix socket", true, true, "unix", "", true},
      {"the master by this machine's name", true, true, "10.0.0.1", "node1", true},
      {"a daemon of another machine", true, true, "10.0.0.2", "node2", false},
      // Not even the resource manager may move the node's managers.
      {"a daemon of the resource manager's host", true, true, "10.0.0.3", "rm", false},
      {"a user on this machine", true, false, "127.0.0.1", "node1", false},
      {"an unauthenticated local peer", false, false, "127.0.0.1", "node1", false},
  };
  for (const Case& c : cases) {
    PeerIdentity id;
    id.authenticated = c.authenticated;
    id.cluster_daemon = c.daemon;
    id.uid = c.daemon ? 0 : 1000;
    id.address = c.address;
    id.host = c.host;
    EXPECT_EQ(ManagerNoticeStartd::acceptedFrom(&id), c.accepted) << c.what;
    // The same table is put to both checks, which have to agree on every row.
    EXPECT_EQ(InboundStartd::senderIsLocalMaster(&id), c.accepted) << c.what;
  }
  // A notice without any peer identity is refused, not taken as local.
  EXPECT_FALSE(ManagerNoticeStartd::acceptedFrom(nullptr));
  PeerIdentity stranger;
  stranger.address = "10.0.0.2";
  CMnotifyCommand cm;
  RESDnotifyCommand resd;
  RegMgrNotifyCommand regmgr;
  // The three notices are driven through their common base, so one that loosened the filter for
  // itself would show here. A result of 1 means refused, both for a stranger and for no identity
  // at all.
  for (ManagerNoticeStartd* n : std::vector<ManagerNoticeStartd*>{&cm, &resd, &regmgr}) {
    n->setPeerIdentity(&stranger);
    EXPECT_EQ(n->commandFilter(), 1);
    n->setPeerIdentity(nullptr);
    EXPECT_EQ(n->commandFilter(), 1);
  }
}

// Runs a notice on a request record as a transaction thread does (the
// Configuration lock held shared); answers what it wrote back (nothing is
// expected).
template <class Notice>
std::string run_notice(Notice& n, const std::string& body) {
  // The mark is computed from the body, so a shortened body still forms a complete record. For an
  // 8-byte body it is 0x80000008.
  unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
  std::string request = wire_bytes::ints({static_cast<int>(mark)}) + body;
  auto* fd = new BufferFileDesc(request);
  CvStream s(fd);
  n.setStream(&s);
  // The process object can be null, so both the lock and the unlock depend on the same pointer.
  CvNetProcess* p = CvNetProcess::theCvNetProcess;
  if (p) p->configLock.lockConfigRead("test");
  n.do_command();
  if (p) p->configLock.unlockConfig("test");
  // The buffer still holds the request at its front, so whatever lies beyond its length is what
  // the notice wrote back.
  return fd->bytes().substr(request.size());
}

// Encodes the text through the real stream and strips the 4-byte record mark, because run_notice
// adds its own. "cm2" gives 8 bytes: a length word of 3, the three letters and one byte of
// padding.
std::string xdr_string(const char* text) {
  auto* fd = new BufferFileDesc;
  CvStream s(fd);
  s.encode();
  string t(text);
  EXPECT_TRUE(s.route(t) && s.endofrecord(1));
  return fd->bytes().substr(4);
}

// A good name is stored in the notice's own field and leaves a nonzero status, while a bad one
// leaves the status at 0. In neither case may anything be written back.
TEST(ManagerNoticesTest, NoticesReadOneHostNameAndAnswerNothing) {
  // The daemon without a configuration: no machine, no manager queues.
  Startd d(1);
  std::string named = xdr_string("cm2");
  {
    CMnotifyCommand n;
    EXPECT_EQ(run_notice(n, named), "");
    EXPECT_EQ(std::string(n.central_manager.c_str()), "cm2");
    EXPECT_NE(n.getStatus(), 0);
  }
  {
    RESDnotifyCommand n;
    EXPECT_EQ(run_notice(n, named), "");
    EXPECT_EQ(std::string(n.resource_manager.c_str()), "cm2");
  }
  {
    RegMgrNotifyCommand n;
    EXPECT_EQ(run_notice(n, named), "");
    EXPECT_EQ(std::string(n.regional_manager.c_str()), "cm2");
  }
  // Truncated, empty or hostile names change nothing and answer nothing.
  for (const std::string& bad :
       {std::string(), named.substr(0, 5), xdr_string(""), wire_bytes::ints({0x7fffffff})}) {
    // The bad bodies are an empty one, the length word of "cm2" with only its first letter, a
    // string of length 0, and a length of 0x7fffffff with no characters behind it.
    CMnotifyCommand n;
    EXPECT_EQ(run_notice(n, bad), "");
    EXPECT_EQ(n.getStatus(), 0);
  }
}

bool has(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The transactions are never executed here: building one fills its record and updates the
// machine's flags, so the order in which they are built is what is tested.
TEST(ManagerNoticesTest, ANoticeMakesTheNextRecordWholeWithItsRefreshFlags) {
  for (bool refresh_machine : {true, false}) {
    // Each round uses its own machine name, which keeps the two rounds' machines apart.
    StartdMachine m(refresh_machine ? "notice-node-a" : "notice-node-b");
    m.set_startd_state("Idle");
    { SendContextOutboundTransaction settle(1, &m); }
    { SendContextOutboundTransaction settle(1, &m); }
    ManagerNoticeStartd::markMachineChanged(&m, refresh_machine);
    // The adapter list flag is raised in both rounds, whereas the machine flag follows the
    // argument.
    EXPECT_EQ(m.refreshAdapterList(), 1);
    EXPECT_EQ(m.refreshMachine(), refresh_machine);
    SendContextOutboundTransaction whole(1, &m);
    std::vector<int> ids = machine_fields(whole.data());
    // The two records built beforehand have already carried the machine's first state, so this
    // many fields shows that the notice asked for everything again and not just for changes.
    EXPECT_GT(ids.size(), 20u);
    EXPECT_TRUE(has(ids, CV_VarRefreshAdapterList));
    EXPECT_EQ(has(ids, CV_VarMachineRefreshMachine), refresh_machine);
    EXPECT_EQ(m.refreshAdapterList(), 0) << "cleared once sent";
    // A cleared refresh-machine flag travels once more.
    SendContextOutboundTransaction next(1, &m);
    // When the flag was raised, this following record has the field again to carry its cleared
    // value. When it was never raised, the field stays out of both records.
    EXPECT_EQ(has(machine_fields(next.data()), CV_VarMachineRefreshMachine), refresh_machine);
  }
  // A null machine must be accepted, as when the daemon has no configuration yet. There is nothing
  // to check except that the call returns.
  ManagerNoticeStartd::markMachineChanged(nullptr, true);
}

}  // namespace
