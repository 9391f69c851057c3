// The master's orders to its machine's daemons, as the receiver reads them
// off the wire, how often each is tried, and which daemon's queue each send
// operation puts them on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AcctEventCommand.h"
#include "BinaryControlCommand.h"
#include "DaemonProcess.h"
#include "DrainClassCommand.h"
#include "DrainCommand.h"
#include "DumplocksCommand.h"
#include "DumplogsCommand.h"
#include "FlushCommand.h"
#include "Master.h"
#include "ResumeClassCommand.h"
#include "ResumeCommand.h"
#include "SuspendCommand.h"
#include "api/common/CtlParms.h"
#include "fwork/AllCommands.h"
#include "fwork/OutProtocolResetCommand.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/testing/OneConnectionServer.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "thread/FileDesc.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Ref.h"

namespace {

// Two ends of a socket pair as transaction streams.
struct Pair {
  // Both ends live in one thread: the kernel buffers what `out` writes until `in` reads it, so a
  // short order can be sent whole before the test reads it. EXPECT is used because gtest's ASSERT
  // macros return from the function, which a constructor does not allow.
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    out = std::make_unique<CvStream>(new FileDesc(sv[0]));
    in = std::make_unique<CvStream>(new FileDesc(sv[1]));
  }
  // The receiver's int answer, written before the order runs (the pair
  // buffers it).
  void answer(int value) {
    // Turns the receiver's stream to writing. A test that answers first has to call decode() on
    // `in` before it reads the order from the same stream.
    in->encode();
    ASSERT_TRUE(in->route(value) && in->endofrecord(1));
  }
  // `out` is the end an order is executed on, `in` the end the test reads as the receiver.
  std::unique_ptr<CvStream> out, in;
};

class MasterOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a socket whose peer is closed raises SIGPIPE, which by default ends the process.
    // Ignored, the write fails with an error instead, and the closed peer test can see
    // executeCommand return false.
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
  }
  // Pairs with Thread::initialize() in SetUp, so that each test starts and ends its own hold on
  // the thread control.
  void TearDown() override { Thread::loseControl(); }
};

TEST_F(MasterOrdersTest, OrdersWithoutABodyCarryTheirCodeAloneAndOnlyTheDumpsAreGivenUp) {
  struct Case {
    const char* what;
    OutboundTransAction* order;
    int code;
    // What reInit must answer after a failed try: RETRY keeps the order for another try, DEQUEUE
    // gives it up.
    int after_failure;
  } cases[] = {{"drain", new DrainCommand, DrainCmd, OutboundTransAction::RETRY},
               {"resume", new ResumeCommand, ResumeCmd, OutboundTransAction::RETRY},
               {"flush", new FlushCommand, FlushCmd, OutboundTransAction::RETRY},
               {"suspend", new SuspendCommand, SuspendCmd, OutboundTransAction::RETRY},
               {"dump logs", new DumplogsCommand, DumplogsCmd, OutboundTransAction::DEQUEUE},
               {"dump locks", new DumplocksCommand, DumplocksCmd, OutboundTransAction::DEQUEUE}};
  for (const Case& c : cases) {
    // The table holds bare pointers. This handle keeps the order alive for one pass of the loop
    // and lets go of it at the end of the pass.
    Ref<OutboundTransAction> t(c.order, nullptr);
    Pair p;
    ASSERT_TRUE(t->executeCommand(p.out.get())) << c.what;
    p.in->decode();
    int n = -1, extra = 0;
    EXPECT_TRUE(p.in->route(n)) << c.what;
    EXPECT_EQ(n, c.code) << c.what;
    // Nothing follows the code in its record.
    EXPECT_TRUE(p.in->skiprecord()) << c.what;
    // Closing the writing half turns "no more bytes" into an end of stream. Without it the next
    // route would wait for data on a connection that is still open.
    shutdown(p.out->fileDesc()->fd(), SHUT_WR);
    EXPECT_FALSE(p.in->route(extra)) << c.what;
    // The answer must not depend on the count: a drain is still RETRY at the fifth try, and a dump
    // is DEQUEUE from the first.
    for (int tries = 1; tries <= 5; ++tries) EXPECT_EQ(t->reInit(tries), c.after_failure) << c.what;
  }
}

// The class and accounting orders carry the control command's parameters,
// on a reference of their own: the handler that built them may be gone
// when the order runs.
TEST_F(MasterOrdersTest, ParameterOrdersCarryTheirOwnReferenceOnTheParameters) {
  struct Case {
    const char* what;
    int code;
    CtlType type;
    std::vector<const char*> names;
  } cases[] = {{"accounting event", AcctEventCmd, CAPTURE, {"step_end"}},
               {"drain classes", DrainClassCmd, DRAINCLASS, {"small", "large"}},
               {"resume classes", ResumeClassCmd, RESUMECLASS, {"allclasses"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the inner block so that the order outlives the `parms` handle, as it does
    // when the handler has returned before the queue runs the order.
    Ref<OutboundTransAction> t;
    {
      Ref<CtlParms> parms(new CtlParms(CMD_FROM_USER), nullptr);
      parms->setType(c.type);
      for (const char* n : c.names) parms->Commandlist.insert(string(n));
      // The three tests on the code are exclusive, so one order is built for each row. A new row
      // with another code leaves `t` empty and stops at the ASSERT below.
      if (c.code == AcctEventCmd) t = Ref<OutboundTransAction>(new AcctEventCommand(parms.get()), nullptr);
      if (c.code == DrainClassCmd) t = Ref<OutboundTransAction>(new DrainClassCommand(parms.get()), nullptr);
      if (c.code == ResumeClassCmd)
        t = Ref<OutboundTransAction>(new ResumeClassCommand(parms.get()), nullptr);
      ASSERT_TRUE(t);
      // One reference is the `parms` handle, the other the order's own. When the block ends the
      // first goes and the count falls from 2 to 1.
      EXPECT_EQ(parms->display_ref(), 2);
    }
    // The order holds the last reference.
    EXPECT_EQ(static_cast<CtlParmsOrder*>(t.get())->parms()->display_ref(), 1);
    Pair p;
    ASSERT_TRUE(t->executeCommand(p.out.get()));
    p.in->decode();
    int n = -1;
    ASSERT_TRUE(p.in->route(n));
    EXPECT_EQ(n, c.code);
    // The receiver supplies the object to fill: `e` points at the parameters `got` holds, so the
    // decoded values are read back through `got`.
    Ref<CtlParms> got(new CtlParms(CMD_FROM_USER), nullptr);
    Element* e = got.get();
    ASSERT_TRUE(Element::route_decode(*p.in, e));
    EXPECT_EQ(got->getType(), c.type);
    // The count is asserted before the loop because the loop indexes Commandlist by the expected
    // number of names; a shorter list would be read past its end.
    ASSERT_EQ(got->Commandlist.size(), static_cast<int>(c.names.size()));
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_TRUE(got->Commandlist[i] == c.names[i]) << i;
    // The parameters end the record.
    EXPECT_TRUE(p.in->skiprecord());
    shutdown(p.out->fileDesc()->fd(), SHUT_WR);
    int extra = 0;
    EXPECT_FALSE(p.in->route(extra));
    for (int tries = 1; tries <= 5; ++tries) EXPECT_EQ(t->reInit(tries), OutboundTransAction::RETRY);
  }
}

// A receiver that is gone: the try fails (and the queue will retry it).
TEST_F(MasterOrdersTest, AParameterOrderToAClosedPeerFails) {
  Ref<CtlParms> parms(new CtlParms(CMD_FROM_USER), nullptr);
  parms->setType(DRAINCLASS);
  parms->Commandlist.insert(string("small"));
  Ref<DrainClassCommand> t(new DrainClassCommand(parms.get()), nullptr);
  Pair p;
  // Drops the receiving end before the order runs, so the failure comes from sending and not from
  // a missing answer.
  p.in.reset();
  EXPECT_FALSE(t->executeCommand(p.out.get()));
  EXPECT_EQ(t->reInit(1), OutboundTransAction::RETRY);
}

TEST_F(MasterOrdersTest, AnOnOffOrderSendsOneIntElementAndReadsTheAnswer) {
  struct Case {
    int code;
    bool on;
    // The int expected on the wire for `on`: true travels as 1 and false as 0.
    int value;
  } cases[] = {{ControlLogCmd, true, 1},
               {ControlLogCmd, false, 0},
               {ControlSavelogCmd, false, 0},
               {ControlAccountingCmd, true, 1},
               {ControlReservationAccountingCmd, false, 0}};
  for (const Case& c : cases) {
    Ref<BinaryControlCommand> t(new BinaryControlCommand(c.code, c.on), nullptr);
    Pair p;
    // The order reads its answer inside executeCommand, on this same thread. The answer therefore
    // has to be in the socket's buffer before the call, since nobody could write it during the
    // call.
    p.answer(1);
    ASSERT_TRUE(t->executeCommand(p.out.get())) << c.code;
    p.in->decode();
    int n = -1, v = -1;
    // Left null, unlike in the parameters test: route_decode then makes the element itself from
    // what the wire says, and the type check below shows that it was an integer. The test has to
    // give that element back with release_element.
    Element* e = nullptr;
    ASSERT_TRUE(p.in->route(n)) << c.code;
    EXPECT_EQ(n, c.code);
    ASSERT_TRUE(Element::route_decode(*p.in, e) && e) << c.code;
    EXPECT_EQ(e->type(), CV_IntegerType) << c.code;
    EXPECT_TRUE(e->to_int(v)) << c.code;
    EXPECT_EQ(v, c.value) << c.code;
    release_element(e);
    EXPECT_TRUE(p.in->skiprecord()) << c.code;
  }
}

TEST_F(MasterOrdersTest, AnOnOffOrderWithoutAnAnswerFailsAndIsTriedAtMostFourTimes) {
  // The third argument is the number of retries after the first try. With 3, the counts 1, 2 and 3
  // answer RETRY and 4 answers DEQUEUE, which makes four tries in all.
  Ref<BinaryControlCommand> t(new BinaryControlCommand(ControlLogCmd, false, 3), nullptr);
  Pair p;
  // The receiver reads the order and goes away without answering.
  shutdown(p.in->fileDesc()->fd(), SHUT_WR);
  // Only the direction from receiver to sender is shut, so the order itself can still be written.
  // The failure comes from the read of the answer, which meets the end of the stream.
  EXPECT_FALSE(t->executeCommand(p.out.get()));
  struct Try {
    int tries, answer;
  } tries[] = {{1, OutboundTransAction::RETRY},
               {2, OutboundTransAction::RETRY},
               {3, OutboundTransAction::RETRY},
               {4, OutboundTransAction::DEQUEUE}};
  for (const Try& x : tries) EXPECT_EQ(t->reInit(x.tries), x.answer) << x.tries;
  // Built with no retries, the first failure gives it up.
  Ref<BinaryControlCommand> once(new BinaryControlCommand(ControlAccountingCmd, true, 0), nullptr);
  // With 0 retries, a count of 1 is already past the limit.
  EXPECT_EQ(once->reInit(1), OutboundTransAction::DEQUEUE);
}

TEST_F(MasterOrdersTest, AProtocolResetCarriesTheHostAndVersionAndIsTriedThreeTimes) {
  Ref<OutProtocolResetCommand> t(new OutProtocolResetCommand(string("nodex"), 225), nullptr);
  Pair p;
  // No answer was put on the pair, so success here shows that the order does not depend on one.
  ASSERT_TRUE(t->executeCommand(p.out.get()));
  p.in->decode();
  int n = -1, v = -1;
  string host;
  // The order of the reads is the wire format: code, host name, version. Swapping two of them
  // would decode the wrong type from the stream.
  ASSERT_TRUE(p.in->route(n) && p.in->route(host) && p.in->route(v));
  EXPECT_EQ(n, ProtocolResetCmd);
  EXPECT_TRUE(host == "nodex");
  EXPECT_EQ(v, 225);
  // Nothing follows in the record, and nothing is waited for: the order
  // ran to its end without an answer.
  EXPECT_TRUE(p.in->skiprecord());
  shutdown(p.out->fileDesc()->fd(), SHUT_WR);
  EXPECT_FALSE(p.in->route(n));
  // Three tries in all, whatever the queue counts.
  for (int answer : {OutboundTransAction::RETRY, OutboundTransAction::RETRY, OutboundTransAction::DEQUEUE})
    EXPECT_EQ(t->reInit(1), answer);
}

// What a daemon reads of one order off its connection.
struct Wire {
  // The -1 here and in `ctl_type` mean "not read". An order without parameters keeps `ctl_type` at
  // -1, so it cannot equal one that carried a control type of 0 or more.
  int code = -1;
  std::vector<std::string> strings;
  std::vector<int> ints;
  int ctl_type = -1;
  std::vector<std::string> classes;
  // Lists compare element by element, so the order of the classes counts: small, large differs
  // from large, small.
  bool operator==(const Wire& o) const {
    return code == o.code && strings == o.strings && ints == o.ints && ctl_type == o.ctl_type &&
           classes == o.classes;
  }
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Wire. A reset
// for nodex at version 225 prints as its code, then "nodex" in quotes, then 225, all within
// braces.
void PrintTo(const Wire& w, std::ostream* os) {
  *os << "{" << w.code;
  for (const std::string& x : w.strings) *os << " \"" << x << "\"";
  for (int x : w.ints) *os << " " << x;
  if (w.ctl_type >= 0) *os << " type " << w.ctl_type;
  for (const std::string& x : w.classes) *os << " class " << x;
  *os << "}";
}

// Reads one order (its number, its body as the number says, the end of its
// record); false when the stream ended or the body did not read.
bool read_order(CvStream& s, Wire& w) {
  s.decode();
  // The number decides which body follows. A code with no branch below is taken to have no body,
  // so an order that gains one needs its branch here too.
  if (!s.route(w.code)) return false;
  bool ok = true;
  if (w.code == ProtocolResetCmd) {
    string h;
    int v = 0;
    // If the host does not read, the version is not tried and `v` stays 0. The values are still
    // stored, but the false result makes run() drop the whole Wire.
    ok = s.route(h) && s.route(v);
    w.strings.push_back(h.c_str());
    w.ints.push_back(v);
  } else if (w.code == AcctEventCmd || w.code == DrainClassCmd || w.code == ResumeClassCmd) {
    Ref<CtlParms> parms(new CtlParms(CMD_FROM_USER), nullptr);
    Element* e = parms.get();
    ok = Element::route_decode(s, e);
    w.ctl_type = parms->getType();
    // Copies the names out, because `parms` goes away with this block while the Wire is kept for a
    // later comparison.
    for (int i = 0; i < parms->Commandlist.size(); ++i) w.classes.push_back(parms->Commandlist[i].c_str());
  }
  // The record is skipped only after a good body. After a bad one the stream's position is
  // unknown, and the caller stops reading the connection.
  return ok && s.skiprecord();
}

// The end of what one case sent on a queue.
constexpr int kMark = 9999;
class Mark : public OutboundTransAction {
 public:
  Mark() : OutboundTransAction(kMark, SockStream) {}
  // Adds no body: it only ends the record, so the receiver sees the mark's number and nothing
  // else.
  void do_command() override { status = stream->endofrecord(1); }
};

// Plays a daemon of this machine on a loopback port: serves the queue's
// connections one after the other and keeps every order read, the marks
// too, until it is destroyed.
class WireSink {
 public:
  WireSink() : listener_(AF_INET, SOCK_STREAM) {
    // The port is looked up only when listen succeeded; otherwise `port_` stays -1, which the
    // test's check for a port above 0 catches. Port 0 lets the system choose a free one.
    ok_ = listener_.listen(0, 4, "127.0.0.1") == 0 && (port_ = listener_.localPort()) > 0;
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~WireSink() {
    // run() looks at this flag only between connections, so the join waits for an open connection
    // to end. The thread must be joined here, before the members it uses are destroyed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // The orders since the previous mark, once the next mark came (waits at
  // most 60 s; false when it did not come).
  bool untilMark(std::vector<Wire>& got) {
    // The queue's worker runs its orders under the thread control.
    Thread::BlockingSection b;
    // Taken after the blocking section began and, by reverse destruction, released before that
    // section ends.
    std::unique_lock<std::mutex> g(m_);
    // The predicate is tested before the first wait, so a mark that came before this call is not
    // missed. The search starts at `taken_`, which skips the marks of earlier calls.
    bool came = cv_.wait_for(g, std::chrono::seconds(60), [&] {
      for (size_t i = taken_; i < orders_.size(); ++i)
        if (orders_[i].code == kMark) return true;
      return false;
    });
    got.clear();
    if (!came) return false;
    while (orders_[taken_].code != kMark) got.push_back(orders_[taken_++]);
    // Steps over the mark. With orders drain, mark, resume, mark, the first call returns drain and
    // leaves `taken_` at 2; the second returns resume and leaves it at 4.
    taken_++;
    return true;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      // The wait of 100 ms bounds how long an idle sink takes to notice `stop_`.
      if (poll(&p, 1, 100) != 1) continue;
      std::unique_ptr<CvSocket> conn(listener_.accept());
      if (!conn) continue;
      conn->setTimeouts(30000, 30000);
      // The stream takes over the connection; `raw` stays usable for the preamble because `s`
      // lives until the end of this pass.
      CvSocket* raw = conn.release();
      CvStream s(raw);
      if (!answerPreamble(s, *raw)) continue;
      // read_order appends to the lists of its Wire, so each order needs a fresh one. The reset is
      // in the loop header so that it also happens after `continue`.
      for (Wire w; read_order(s, w); w = Wire()) {
        if (w.code == 0) continue;  // the queue's end of its connection
        std::lock_guard<std::mutex> g(m_);
        orders_.push_back(w);
        cv_.notify_all();
      }
    }
  }

  CvSocket listener_;
  bool ok_ = false;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Wire> orders_;
  // Index of the first order not yet handed out by untilMark. `orders_` only grows, so the index
  // stays valid; both are guarded by `m_`.
  size_t taken_ = 0;
  std::thread thread_;
};

// A master whose central manager, resource manager and region manager
// queues keep what they are given (as a queue does, with a reference of
// their own); its execution and scheduling daemon queues are its own, to
// two sinks on this machine.
class QueueingMaster : public Master {
 public:
  QueueingMaster() : Master(0) {}
  int queueNegotiator(OutboundTransAction* t) override { return keep("central manager", t); }
  int queueResourceManager(OutboundTransAction* t) override { return keep("resource manager", t); }
  int queueRegionalManager(OutboundTransAction* t) override { return keep("region manager", t); }

  // What the kept orders put on the wire, by queue; forgets them.
  std::map<std::string, std::vector<Wire>> takeKept() {
    std::map<std::string, std::vector<Wire>> out;
    for (auto& [queue, t] : kept_) {
      // A new pair for each order keeps leftover bytes of one from being read as the next. Nobody
      // answers on it, so it suits only orders that wait for no answer.
      Pair p;
      Wire w;
      EXPECT_TRUE(t->executeCommand(p.out.get())) << queue;
      EXPECT_TRUE(read_order(*p.in, w)) << queue;
      out[queue].push_back(w);
    }
    kept_.clear();
    return out;
  }

 private:
  int keep(const char* queue, OutboundTransAction* t) {
    // The Ref keeps the order alive after the send operation has returned, until takeKept has run
    // it. The 1 returned by keep() tells the sender that the order was accepted.
    kept_.emplace_back(queue, Ref<OutboundTransAction>(t, nullptr));
    return 1;
  }
  std::vector<std::pair<std::string, Ref<OutboundTransAction>>> kept_;
};

Wire order(int code) {
  Wire w;
  w.code = code;
  return w;
}
Wire reset(const char* host, int version) {
  Wire w = order(ProtocolResetCmd);
  w.strings = {host};
  w.ints = {version};
  return w;
}
Wire with_parms(int code, CtlType type, std::vector<std::string> classes) {
  Wire w = order(code);
  w.ctl_type = type;
  w.classes = std::move(classes);
  return w;
}

// Parameters as the control command's handler holds them.
Ref<CtlParms> parms_of(CtlType type, std::vector<std::string> classes) {
  Ref<CtlParms> p(new CtlParms(CMD_FROM_USER), nullptr);
  p->setType(type);
  for (const std::string& n : classes) p->Commandlist.insert(string(n.c_str()));
  return p;
}

TEST_F(MasterOrdersTest, EachSendOperationQueuesItsOrdersForTheDaemonsRunHere) {
  set_local_host_name("127.0.0.1");
  // The sinks are declared before the master and so are destroyed after it: its queues never
  // outlive the daemons they connect to.
  WireSink startd, schedd;
  ASSERT_GT(startd.port(), 0);
  ASSERT_GT(schedd.port(), 0);
  QueueingMaster m;
  MasterQueues::Ports ports;
  ports.startd = startd.port();
  ports.schedd = schedd.port();
  m.queues.setPorts(ports);

  using Send = void (*)(Master&);
  const std::vector<int> all = {Master::CM,   Master::SCHEDD, Master::STARTD,
                                Master::KBDD, Master::REGMGR, Master::RESD};
  const std::vector<int> startd_only = {Master::STARTD};
  const std::vector<int> no_startd = {Master::CM, Master::SCHEDD, Master::RESD};
  struct Case {
    const char* what;
    std::vector<int> daemons;  // records in the daemon table
    bool not_flag;             // -n
    // A plain function pointer, so the lambdas cannot capture. Where a send takes a destination
    // number, the rows show its effect: drain with 5 reaches both daemons, resume with 1 the
    // scheduling one, a class drain with 4 the execution one.
    Send send;
    std::map<std::string, std::vector<Wire>> want;  // by queue; the others none
  } cases[] = {
      {"flush goes to the central manager",
       all,
       false,
       [](Master& x) { x.sendFlushCommand(); },
       {{"central manager", {order(FlushCmd)}}}},
      {"flush without a daemon run here, and with -n",
       {},
       true,
       [](Master& x) { x.sendFlushCommand(); },
       {{"central manager", {order(FlushCmd)}}}},
      {"suspend goes to the execution daemon",
       all,
       false,
       [](Master& x) { x.sendSuspendCommand(); },
       {{"startd", {order(SuspendCmd)}}}},
      {"suspend with -n",
       startd_only,
       true,
       [](Master& x) { x.sendSuspendCommand(); },
       {{"startd", {order(SuspendCmd)}}}},
      {"suspend without an execution daemon",
       no_startd,
       false,
       [](Master& x) { x.sendSuspendCommand(); },
       {}},
      {"drain both",
       all,
       false,
       [](Master& x) { x.sendDrainCommand(5); },
       {{"startd", {order(DrainCmd)}}, {"schedd", {order(DrainCmd)}}}},
      {"resume the scheduling daemon",
       all,
       false,
       [](Master& x) { x.sendResumeCommand(1); },
       {{"schedd", {order(ResumeCmd)}}}},
      {"drain with -n", all, true, [](Master& x) { x.sendDrainCommand(5); }, {}},
      {"dump logs: every daemon but the keyboard one, in order",
       all,
       false,
       [](Master& x) { x.sendDumplogsCommand(); },
       {{"central manager", {order(DumplogsCmd)}},
        {"schedd", {order(DumplogsCmd)}},
        {"startd", {order(DumplogsCmd)}},
        {"region manager", {order(DumplogsCmd)}},
        {"resource manager", {order(DumplogsCmd)}}}},
      {"dump logs with an execution daemon alone",
       startd_only,
       false,
       [](Master& x) { x.sendDumplogsCommand(); },
       {{"startd", {order(DumplogsCmd)}}}},
      {"dump logs with -n", all, true, [](Master& x) { x.sendDumplogsCommand(); }, {}},
      {"dump locks",
       all,
       false,
       [](Master& x) { x.sendDumplocksCommand(); },
       {{"central manager", {order(DumplocksCmd)}},
        {"schedd", {order(DumplocksCmd)}},
        {"startd", {order(DumplocksCmd)}},
        {"region manager", {order(DumplocksCmd)}},
        {"resource manager", {order(DumplocksCmd)}}}},
      {"dump locks with -n", all, true, [](Master& x) { x.sendDumplocksCommand(); }, {}},
      {"an accounting event goes to the execution daemon",
       all,
       false,
       [](Master& x) { x.sendAcctEventCommand(parms_of(CAPTURE, {"step_end"}).get()); },
       {{"startd", {with_parms(AcctEventCmd, CAPTURE, {"step_end"})}}}},
      {"an accounting event with -n",
       startd_only,
       true,
       [](Master& x) { x.sendAcctEventCommand(parms_of(CAPTURE, {"step_end"}).get()); },
       {{"startd", {with_parms(AcctEventCmd, CAPTURE, {"step_end"})}}}},
      {"an accounting event without an execution daemon",
       no_startd,
       false,
       [](Master& x) { x.sendAcctEventCommand(parms_of(CAPTURE, {"step_end"}).get()); },
       {}},
      {"a class drain carries its classes",
       all,
       false,
       [](Master& x) {
         // The temporary handle from parms_of lives only until this call returns, while the
         // queue's worker may run the order later. The row therefore also relies on the order
         // holding its own reference.
         x.sendDrainClassCommand(4, parms_of(DRAINCLASS, {"small", "large"}).get());
       },
       {{"startd", {with_parms(DrainClassCmd, DRAINCLASS, {"small", "large"})}}}},
      {"a class drain to another destination",
       all,
       false,
       [](Master& x) { x.sendDrainClassCommand(1, parms_of(DRAINCLASS, {"small"}).get()); },
       {}},
      {"a class drain without classes",
       all,
       false,
       [](Master& x) { x.sendDrainClassCommand(4, parms_of(DRAINCLASS, {}).get()); },
       {}},
      {"a class resume whose first class is empty",
       all,
       false,
       [](Master& x) {
         x.sendResumeClassCommand(4, parms_of(RESUMECLASS, {"", "small"}).get());
       },
       {}},
      {"a class resume with -n",
       startd_only,
       true,
       [](Master& x) { x.sendResumeClassCommand(4, parms_of(RESUMECLASS, {"small"}).get()); },
       {{"startd", {with_parms(ResumeClassCmd, RESUMECLASS, {"small"})}}}},
      {"a class resume without an execution daemon",
       no_startd,
       false,
       [](Master& x) { x.sendResumeClassCommand(4, parms_of(RESUMECLASS, {"small"}).get()); },
       {}},
      {"a protocol reset to each daemon run here",
       all,
       false,
       [](Master& x) {
         string h("nodex");
         x.reset_protocol(h, 225);
       },
       {{"central manager", {reset("nodex", 225)}},
        {"schedd", {reset("nodex", 225)}},
        {"startd", {reset("nodex", 225)}},
        {"region manager", {reset("nodex", 225)}},
        {"resource manager", {reset("nodex", 225)}}}},
      {"a protocol reset with an execution daemon alone, and -n",
       startd_only,
       true,
       [](Master& x) {
         // Host and version differ from those of the row above, so an order left over from that
         // row could not pass for this one.
         string h("nodey");
         x.reset_protocol(h, 224);
       },
       {{"startd", {reset("nodey", 224)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TracedLock g(m.daemon_list_lock, TracedLock::WRITE, "test", __LINE__, "daemon_list_lock");
      // Empties the whole table, since the row before may have filled slots this one leaves out.
      // The release matches the get_ref("test") made when the slot was filled.
      for (int i = 0; i < Master::MAX_DAEMON_COUNT; ++i) {
        if (DaemonProcess* d = m.daemon_processes[i]) d->rel_ref("test");
        m.daemon_processes[i] = nullptr;
      }
      for (int i : c.daemons) {
        m.daemon_processes[i] = DaemonProcess::allocateDaemonProcess(i);
        m.daemon_processes[i]->get_ref("test");
      }
    }
    // Set on each pass, in both directions, because the same master serves all rows and would
    // otherwise keep the last value.
    m.NotFlag = c.not_flag ? 1 : 0;
    c.send(m);
    // What the case queued to the two daemons ends before a mark queued
    // after it: each queue keeps its order.
    for (int i = 0; i < 2; ++i) {
      Ref<Mark> mark(new Mark, nullptr);
      // A refused mark would never arrive, and untilMark would then wait its full time; the ASSERT
      // ends the test at once instead.
      ASSERT_EQ(i == 0 ? m.queueStartd(mark.get()) : m.queueSchedd(mark.get()), 1);
    }
    std::map<std::string, std::vector<Wire>> got = m.takeKept();
    // The two real queues are added under names that takeKept does not use, so one map holds the
    // results of all five queues.
    ASSERT_TRUE(startd.untilMark(got["startd"]));
    ASSERT_TRUE(schedd.untilMark(got["schedd"]));
    for (const char* queue : {"central manager", "schedd", "startd", "region manager", "resource manager"}) {
      // A queue the row does not name must have received nothing. For "drain with -n" all five
      // expected lists are empty, and got[queue] yields an empty list for a queue without orders.
      auto want = c.want.count(queue) ? c.want.at(queue) : std::vector<Wire>{};
      EXPECT_EQ(got[queue], want) << queue;
    }
  }
  // Closes the queues' connections while the sinks are still serving, so that their reads end and
  // the joins in their destructors can finish.
  m.queues.shutdown();
}

}  // namespace
