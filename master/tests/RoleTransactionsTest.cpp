// The manager-role transactions: what goes on the wire for each role, what
// a failed try leads to, who may send each one (the senders' identities as
// the framework hands them over), and what the master's role hears.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "CMheartbeatCommandIn.h"
#include "CMretiringCommandIn.h"
#include "ManagerRole.h"
#include "MasterQueues.h"
#include "RESDheartbeatCommandIn.h"
#include "RegMgrheartbeatCommandIn.h"
#include "RoleCommandsIn.h"
#include "RoleCommandsOut.h"
#include "RolePeerCheck.h"
#include "RoleTexts.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "net/testing/OneConnectionServer.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"

namespace {

// Two ends of a socket pair as transaction streams.
struct Pair {
  Pair() {
    int sv[2];
    // EXPECT is used here because gtest's fatal ASSERT returns from the enclosing function, which
    // a constructor does not allow.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // What a test writes to out is read back from in. Tests write a whole record first and read it
    // afterwards in the same thread; the socket holds the bytes in between.
    out = std::make_unique<CvStream>(new FileDesc(sv[0]));
    in = std::make_unique<CvStream>(new FileDesc(sv[1]));
  }
  std::unique_ptr<CvStream> out, in;
};

// The master as the roles see it: records what they ask for.
class FakeHost : public RoleHost {
 public:
  // The clock moves only when a test sets it, so an event can be put exactly on a limit, such as
  // 60 or 61 seconds after a role was made.
  time_t now = 1000;
  std::string self = "b";
  // One string per call, in the order the calls came, so comparing the vector checks order and
  // arguments together. The overrides with empty bodies leave no trace here.
  std::vector<std::string> calls;
  // Kept apart from calls: tradeConfigToExclusive() raises it and take() does not reset it. The
  // heartbeat test reads it as the sign that a heartbeat was counted, and sets it back to 0
  // itself.
  int trades = 0;

  time_t roleNow() override { return now; }
  string roleLocalHost() override { return self.c_str(); }
  // Machine names compare without regard to case, so "B" and "b" are the same machine to a role.
  int roleNameCompare(const string& a, const string& b) override { return strcasecmp(a.c_str(), b.c_str()); }
  int validateManager(RoleKind) override { return 1; }
  bool managerRecordExists(RoleKind) override { return false; }
  string managerExecutable(RoleKind) override { return "/bin/manager"; }
  void startRoleManager(RoleKind) override { calls.push_back("start"); }
  void stopRoleManager(RoleKind) override { calls.push_back("stop"); }
  void roleMail(const string&, const string& body, int) override {
    calls.push_back(std::string("mail ") + body.c_str());
  }
  void roleErrorLog(const string&) override {}
  void roleRas(RoleKind, const string&) override {}
  void sendRoleHeartbeat(RoleKind, const string& h) override {
    calls.push_back(std::string("heartbeat ") + h.c_str());
  }
  void sendRoleRequest(RoleKind, const string& h) override {
    calls.push_back(std::string("request ") + h.c_str());
  }
  void sendRoleRetiring(RoleKind, const string& h) override {
    calls.push_back(std::string("retiring ") + h.c_str());
  }
  void sendRoleNotice(RoleKind, const string& h, const string& m) override {
    calls.push_back(std::string("notice ") + h.c_str() + "=" + m.c_str());
  }
  void switchManager(RoleKind, const string& n) override {
    calls.push_back(std::string("switch ") + n.c_str());
  }
  void writeRoleRecord(RoleKind, const string&, const string&) override {}
  void removeRoleRecord(RoleKind, const string&) override {}
  void sendLocalNotices(RoleKind) override { calls.push_back("local"); }
  void forwardNotices(RoleKind) override { calls.push_back("forward"); }
  void roleTaken(RoleKind) override {}
  void roleLeft(RoleKind) override {}
  void tradeConfigToExclusive(const char*) override { trades++; }
  void tradeConfigToShared(const char*) override {}
  void holdConfigShared(const char*) override {}
  void releaseConfig(const char*) override {}

  // Hands over the calls and leaves the record empty, so each check sees only what happened since
  // the take() before it. An empty result therefore means that nothing recorded was asked for in
  // that step.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};

using Calls = std::vector<std::string>;

// The tests loop over these kinds and take codes and texts from role_texts(k), so the same
// expectations hold for each kind without spelling out its numbers.
const RoleKind kKinds[] = {RoleKind::CM, RoleKind::RESD, RoleKind::REGMGR};

// Builds an identity with the datagram flag left at its default; datagram() below sets it. The
// tests describe an unauthenticated sender with uid -1 and an empty user name.
PeerIdentity peer(bool authenticated, int uid, const char* user, const char* host, const char* address,
                  bool cluster_daemon) {
  PeerIdentity p;
  p.authenticated = authenticated;
  p.uid = uid;
  p.user = user;
  p.host = host;
  p.address = address;
  p.cluster_daemon = cluster_daemon;
  return p;
}

class RoleTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a socket whose other end is closed raises SIGPIPE, which would end the whole test
    // process. When it is ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
    // The local host name outlives a single test, so it is saved here and put back in TearDown().
    // The tests count on "b", whatever machine they run on.
    saved_host_ = local_host_name().c_str();
    set_local_host_name("b");
  }
  void TearDown() override {
    set_local_host_name(saved_host_.c_str());
    Thread::loseControl();
  }
  // A role over the list a, b, c with this machine at self (H 60 s, T 120 s).
  std::unique_ptr<ManagerRole> role(RoleKind k, const char* self) {
    // Roles made in one test share the one host. A second call to role() overwrites self and,
    // through take() below, drops calls that were recorded for the first role but not yet checked.
    host.self = self;
    auto r = std::make_unique<ManagerRole>(k, host);
    ManagerRole::Config c;
    c.candidates = {"a", "b", "c"};
    c.region = "r1";
    c.log_dir = "/logs";
    c.heartbeat = 60;
    // The heartbeat period times this count gives the T above: 60 s * 2 = 120 s.
    c.count = 2;
    r->init(c);
    // Drops what init() asked of the host, so that a test compares only the calls made by the
    // transaction it runs.
    host.take();
    return r;
  }
  // Runs an inbound transaction over the record the sender wrote, as the
  // command driver does (filter first).
  int run(RoleCommandIn& t, ManagerRole& r, const PeerIdentity& who, CvStream& in) {
    t.setRole(&r);
    t.setStream(&in);
    t.setPeerIdentity(&who);
    // Leaves before the first reExecute(), so a refused transaction reads nothing and its role is
    // not reached.
    if (t.commandFilter()) return -1;
    // The body is empty because reExecute() does the work; a return of 0 asks for another round.
    while (t.reExecute() == 0) {
    }
    Thread::loseControl();
    return t.getStatus() != 0 ? 1 : 0;
  }
  // Searches everything captured since the last log.clear(). A loop that also expects a line to be
  // absent has to clear the log after each case, or an earlier case's line would be found.
  bool logged(const std::string& s) { return log.text().find(s) != std::string::npos; }

  CaptureLog log{D_ALWAYS | D_FULLDEBUG | D_NETWORK | D_COMMAND_TRACE};
  FakeHost host;
  std::string saved_host_;
};

TEST_F(RoleTransactionsTest, OutboundBodiesAreEmptyAndAFailedTryIsRetriedOnlyForTheRetiring) {
  for (RoleKind k : kKinds) {
    const RoleTexts& t = role_texts(k);
    struct Case {
      const char* what;
      OutboundTransAction* tx;
      int code;
      SocketType socket;
      int after_failure;
    } cases[] = {
        {"heartbeat", make_role_heartbeat(k, "c", SockDgram, nullptr), t.heartbeat_code, SockDgram,
         OutboundTransAction::DEQUEUE},
        {"heartbeat copy", make_role_heartbeat(k, "c", SockStream, nullptr), t.heartbeat_code, SockStream,
         OutboundTransAction::DEQUEUE},
        {"request", make_role_request(k, "c"), t.request_code, SockStream, OutboundTransAction::DEQUEUE},
        {"retiring", make_role_retiring(k, "c"), t.retiring_code, SockStream, OutboundTransAction::RETRY},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.role_name) + " " + c.what);
      // The cases hold plain pointers; from here the Ref looks after the transaction for the rest
      // of this round.
      Ref<OutboundTransAction> tx(c.tx, nullptr);
      EXPECT_EQ(tx->socketType(), c.socket);
      Pair p;
      ASSERT_TRUE(tx->executeCommand(p.out.get()));
      p.in->decode();
      // -1 can't be mistaken for the code that is expected, so a route() that left n alone would
      // show up.
      int n = -1, extra = 0;
      ASSERT_TRUE(p.in->route(n));
      EXPECT_EQ(n, c.code);
      EXPECT_TRUE(p.in->skiprecord());
      // Closing the writing side makes the next read meet the end of the stream. Without it, the
      // read of extra would wait for bytes that never come.
      shutdown(p.out->fileDesc()->fd(), SHUT_WR);
      EXPECT_FALSE(p.in->route(extra)) << "nothing follows the code's record";
      // The answer must not depend on the number of tries: a retiring says RETRY for 1, 2 and 3
      // alike, the others DEQUEUE from the first failure on.
      for (int tries = 1; tries <= 3; ++tries) EXPECT_EQ(tx->reInit(tries), c.after_failure);
    }
  }
}

// Serves one connection: the preamble, then records the first command.
struct Peer {
  Peer()
      : server([this](CvSocket* conn) {
          CvStream s(conn);
          int n = -1;
          // got changes only after the preamble, the code and the rest of its record have all been
          // read, so -1 means that no complete command has arrived.
          if (answerPreamble(s, *conn) && s.route(n) && s.skiprecord()) got = n;
        }) {}
  // Declared before server because members are built in this order and destroyed in reverse: the
  // handler writes got, which must exist before the server starts and until it is gone. It is
  // atomic because the test polls it while the connection is being served.
  std::atomic<int> got{-1};
  OneConnectionServer server;
};

TEST_F(RoleTransactionsTest, AFailedHeartbeatDatagramGoesOnceMoreOverAStreamToTheSameMaster) {
  for (RoleKind k : kKinds) {
    SCOPED_TRACE(role_texts(k).role_name);
    Peer master_c;
    ASSERT_TRUE(master_c.server.ok());
    MasterQueues q("127.0.0.1");
    MasterQueues::Ports ports;
    // Points the queues' stream port at the test's own server, so the copy meant for a master ends
    // up in master_c.
    ports.master_stream = master_c.server.port();
    q.setPorts(ports);
    Ref<RoleHeartbeatOut> datagram(make_role_heartbeat(k, "127.0.0.1", SockDgram, &q), nullptr);
    // The datagram is never sent here; calling reInit() stands for its failure. The datagram
    // itself is dropped with DEQUEUE, and the retry is a new stream transaction handed to q.
    EXPECT_EQ(datagram->reInit(1), OutboundTransAction::DEQUEUE);
    EXPECT_TRUE(eventually([&] { return master_c.got == role_texts(k).heartbeat_code; }, 30000));

    // The stream copy's own failure ends it: no queue is even made.
    MasterQueues other("127.0.0.1");
    // A second set of queues is used because q has already carried a copy. It gets the same ports,
    // so only the copy's own answer keeps it from sending again.
    other.setPorts(ports);
    Ref<RoleHeartbeatOut> copy(make_role_heartbeat(k, "127.0.0.1", SockStream, &other), nullptr);
    EXPECT_EQ(copy->reInit(1), OutboundTransAction::DEQUEUE);
    EXPECT_TRUE(other.masterHosts().empty());
  }
}

// Who may send what: the identities the framework gives, by transaction.
TEST_F(RoleTransactionsTest, EachTransactionIsTakenOnlyFromItsSenders) {
  const PeerIdentity local = peer(true, 0, "root", "b", "127.0.0.1", true);
  // The name differs in case and the address is not the loopback one, yet this counts as the local
  // machine: the name "B" matches "b".
  const PeerIdentity local_by_name = peer(true, 0, "root", "B", "10.0.0.2", true);
  const PeerIdentity from_a = peer(true, 0, "root", "a", "10.0.0.1", true);
  const PeerIdentity from_c = peer(true, 0, "root", "c", "10.0.0.3", true);
  const PeerIdentity from_z = peer(true, 0, "root", "z", "10.0.0.9", true);
  // Same machine as from_c, but an ordinary account without the daemon mark. It shows that a
  // candidate's host name alone does not admit a sender.
  const PeerIdentity user_c = peer(true, 1000, "bob", "c", "10.0.0.3", false);
  const PeerIdentity nobody = peer(false, -1, "", "c", "10.0.0.3", false);
  for (RoleKind k : kKinds) {
    SCOPED_TRACE(role_texts(k).role_name);
    auto standby_b = role(k, "b");
    // Outside the list a, b, c. Making it leaves host.self at "z", yet standby_b is still expected
    // to rank as b, with a above it and c below it.
    auto outside = role(k, "z");
    struct Case {
      const char* what;
      // Null selects refuse_unless_local_daemon(), which needs no role. The other rows use lambdas
      // without captures, as only those convert to a plain function pointer.
      int (*check)(const PeerIdentity*, const ManagerRole&, int);
      const ManagerRole* r;
      const PeerIdentity* who;
      int refused;
    } cases[] = {
        {"time-out from this machine's daemon", nullptr, standby_b.get(), &local, 0},
        {"time-out from a daemon naming this machine", nullptr, standby_b.get(), &local_by_name, 0},
        {"time-out from another machine", nullptr, standby_b.get(), &from_c, 1},
        {"time-out from a user", nullptr, standby_b.get(), &user_c, 1},
        {"time-out unauthenticated", nullptr, standby_b.get(), &nobody, 1},
        {"retiring from a lower candidate",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_lower_candidate(p, nullptr, r, n);
         },
         standby_b.get(), &from_c, 0},
        {"retiring from a higher candidate",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_lower_candidate(p, nullptr, r, n);
         },
         standby_b.get(), &from_a, 1},
        {"retiring from this machine",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_lower_candidate(p, nullptr, r, n);
         },
         standby_b.get(), &local, 1},
        {"retiring from a non-candidate",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_lower_candidate(p, nullptr, r, n);
         },
         standby_b.get(), &from_z, 1},
        {"retiring from a user of a lower candidate",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_lower_candidate(p, nullptr, r, n);
         },
         standby_b.get(), &user_c, 1},
        {"retiring to a master outside the list",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_lower_candidate(p, nullptr, r, n);
         },
         outside.get(), &from_c, 1},
        {"notice from a candidate master",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_candidate_master(p, nullptr, {&r}, n);
         },
         outside.get(), &from_a, 0},
        {"notice from a non-candidate",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_candidate_master(p, nullptr, {&r}, n);
         },
         outside.get(), &from_z, 1},
        {"notice from a user of a candidate",
         [](const PeerIdentity* p, const ManagerRole& r, int n) {
           return refuse_unless_candidate_master(p, nullptr, {&r}, n);
         },
         outside.get(), &user_c, 1},
    };
    for (const Case& c : cases) {
      // 70 and 66 are only passed through; they come back in the refusal lines looked for below. A
      // result of 1 means refused, 0 accepted.
      int got = c.check ? c.check(c.who, *c.r, 70) : refuse_unless_local_daemon(c.who, nullptr, 66);
      EXPECT_EQ(got, c.refused) << c.what;
    }
    EXPECT_TRUE(
        logged("refusing transaction 70 from an unknown peer: the sender is no candidate ranked below"));
    EXPECT_TRUE(logged("refusing transaction 66 from an unknown peer: the sender is not on this machine"));
  }
}

// A datagram's peer, as the datagram listener knows it.
PeerIdentity datagram(PeerIdentity p) {
  p.datagram = true;
  return p;
}

TEST_F(RoleTransactionsTest, AHeartbeatCountsOnlyFromADaemonAccountsCredential) {
  struct Case {
    const char* what;
    PeerIdentity who;
    bool heard;
  } const cases[] = {
      // A datagram from another machine never passes the machine check.
      {"root's datagram from a", datagram(peer(true, 0, "root", "a", "10.0.0.1", false)), true},
      {"the product account's",
       datagram(peer(true, 500, PeerIdentity::productAccount().c_str(), "a", "10.0.0.1", false)), true},
      {"a user's", datagram(peer(true, 1000, "bob", "a", "10.0.0.1", false)), false},
      {"unauthenticated", datagram(peer(false, -1, "", "a", "10.0.0.1", false)), false},
      // A connection (the datagram's stream copy) passed the machine check
      // or not: the credential's claim alone is not enough there.
      {"a cluster daemon's connection from a", peer(true, 0, "root", "a", "10.0.0.1", true), true},
      {"root's connection from an address that is not a's", peer(true, 0, "root", "a", "10.0.0.66", false),
       false},
  };
  for (RoleKind k : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(role_texts(k).role_name) + " " + c.what);
      // A new role for each case, so a heartbeat heard in one case can't influence the next.
      auto r = role(k, "c");
      host.trades = 0;
      Pair p;
      p.out->encode();
      // An empty record is the whole body of a heartbeat. The command code is not written, since
      // run() starts where the code has already been read.
      ASSERT_TRUE(p.out->endofrecord(1));
      RoleHeartbeatIn t(k);
      // The status is 1 for ignored heartbeats too, because the record was read properly. Only the
      // trade count and the log tell whether the heartbeat was heard.
      EXPECT_EQ(run(t, *r, c.who, *p.in), 1);
      EXPECT_EQ(host.trades, c.heard ? 1 : 0);
      if (c.heard) {
        EXPECT_TRUE(logged("Received heartbeat from machine = a"));
      }
      log.clear();
    }
  }
  // The region manager's heartbeat comes only from its region's candidates.
  auto r = role(RoleKind::REGMGR, "c");
  host.trades = 0;
  Pair p;
  p.out->encode();
  ASSERT_TRUE(p.out->endofrecord(1));
  RegMgrheartbeatCommandIn t;
  // Root's datagram would pass the credential rule, as the first case above shows for a. It is
  // ignored only because z is not among the candidates.
  EXPECT_EQ(run(t, *r, datagram(peer(true, 0, "root", "z", "10.0.0.9", false)), *p.in), 1);
  EXPECT_EQ(host.trades, 0);
  EXPECT_TRUE(
      logged("BAD_REGMGR_HEARTBEAT: Received a bad RegMgrheartbeat from machine z, which cannot be the "
             "region manager for local machine. So I will ignore this message\n"));
}

TEST_F(RoleTransactionsTest, ATimeOutReportNamesTheManagerTheDaemonUsed) {
  const PeerIdentity local = peer(true, 0, "root", "b", "127.0.0.1", true);
  struct Case {
    const char* what;
    std::string name;  // "" writes nothing but the end of the record
    // What run() returns: 0 when no usable name could be read, in which case the role is asked for
    // nothing.
    int status;
    // A report naming the known manager, a, sends a request to the whole list, this machine
    // included. A report naming another one only leads to the local notices.
    Calls calls;
  } const cases[] = {
      {"the manager this master knows", "a", 1, {"request a", "request b", "request c"}},
      {"another manager", "elsewhere", 1, {"local"}},
      {"no name", "", 0, {}},
      {"a name longer than a host name", std::string(PeerIdentity::kMaxHostLength + 1, 'h'), 0, {}},
  };
  for (RoleKind k : kKinds) {
    const RoleTexts& t = role_texts(k);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.role_name) + " " + c.what);
      auto r = role(k, "b");
      Pair p;
      p.out->encode();
      if (!c.name.empty()) {
        string name(c.name.c_str());
        ASSERT_TRUE(p.out->route(name));
      }
      ASSERT_TRUE(p.out->endofrecord(1));
      RoleTimeoutIn in(k);
      EXPECT_EQ(run(in, *r, local, *p.in), c.status);
      EXPECT_EQ(host.take(), c.calls);
      // The read failure must be logged exactly in the cases with status 0, and be absent from the
      // others.
      EXPECT_EQ(logged(t.timeout_read_failure), c.status == 0);
      if (c.status) {
        EXPECT_TRUE(logged(dprintfToBuf(0, 0, 0, t.timeout_handler_debug, c.name.c_str()).c_str()));
        EXPECT_TRUE(logged(std::string("@@@ ") + t.timeout_word + " machine b\n"));
      }
      log.clear();
    }
  }
}

TEST_F(RoleTransactionsTest, RequestsAndRetiringsReachTheRoleFromTheirSenders) {
  const PeerIdentity from_c = peer(true, 0, "root", "c", "10.0.0.3", true);
  for (RoleKind k : kKinds) {
    const RoleTexts& t = role_texts(k);
    SCOPED_TRACE(t.role_name);
    // The primary answers a request with the manager it knows; a stand-by
    // master answers nothing.
    auto primary = role(k, "a");
    auto standby = role(k, "b");
    for (auto* r : {primary.get(), standby.get()}) {
      Pair p;
      p.out->encode();
      ASSERT_TRUE(p.out->endofrecord(1));
      RoleRequestIn in(k);
      EXPECT_EQ(run(in, *r, from_c, *p.in), 1);
      // The host records a notice as receiver=manager, so "notice c=a" tells c that the manager is
      // a.
      EXPECT_EQ(host.take(), r == primary.get() ? Calls{"notice c=a"} : Calls{});
    }
    EXPECT_TRUE(logged(std::string("@@@ ") + t.request_word + " machine c\n"));
    // A retiring lower candidate recycles the manager of a holder that has
    // held the role for more than H seconds.
    for (time_t held : {60, 61}) {
      // Set before role() so that the role begins at 1000; the clock then jumps to 1060 or 1061
      // before the retiring is run.
      host.now = 1000;
      auto holder = role(k, "a");
      host.now = 1000 + held;
      Pair p;
      p.out->encode();
      ASSERT_TRUE(p.out->endofrecord(1));
      RoleRetiringIn in(k);
      EXPECT_EQ(run(in, *holder, from_c, *p.in), 1);
      EXPECT_EQ(host.take(), held > 60 ? (Calls{"stop", "start"}) : Calls{}) << held;
    }
    EXPECT_TRUE(logged(dprintfToBuf(0, 0, 0, t.retiring_debug, "c").c_str()));
    // The retiring filter runs before anything is read.
    auto holder = role(k, "a");
    Pair p;
    p.out->encode();
    // A complete record is waiting, and run() gives -1 only for a refusal, so the result can't
    // come from a failed read.
    ASSERT_TRUE(p.out->endofrecord(1));
    RoleRetiringIn in(k);
    EXPECT_EQ(run(in, *holder, peer(true, 0, "root", "z", "10.0.0.9", true), *p.in), -1);
    EXPECT_EQ(host.take(), Calls{});
    log.clear();
  }
}

}  // namespace
