// The master's orders to its machine's daemons, as the receiver reads them
// off the wire, and how often each is tried.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

#include "AcctEventCommand.h"
#include "BinaryControlCommand.h"
#include "DrainClassCommand.h"
#include "DrainCommand.h"
#include "DumplocksCommand.h"
#include "DumplogsCommand.h"
#include "FlushCommand.h"
#include "ResumeClassCommand.h"
#include "ResumeCommand.h"
#include "SuspendCommand.h"
#include "api/common/CtlParms.h"
#include "fwork/AllCommands.h"
#include "fwork/OutProtocolResetCommand.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Ref.h"

namespace {

// Two ends of a socket pair as transaction streams.
struct Pair {
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    out = std::make_unique<CvStream>(new FileDesc(sv[0]));
    in = std::make_unique<CvStream>(new FileDesc(sv[1]));
  }
  // The receiver's int answer, written before the order runs (the pair
  // buffers it).
  void answer(int value) {
    in->encode();
    ASSERT_TRUE(in->route(value) && in->endofrecord(1));
  }
  std::unique_ptr<CvStream> out, in;
};

class MasterOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
  }
  void TearDown() override { Thread::loseControl(); }
};

TEST_F(MasterOrdersTest, OrdersWithoutABodyCarryTheirCodeAloneAndOnlyTheDumpsAreGivenUp) {
  struct Case {
    const char* what;
    OutboundTransAction* order;
    int code;
    int after_failure;
  } cases[] = {{"drain", new DrainCommand, DrainCmd, OutboundTransAction::RETRY},
               {"resume", new ResumeCommand, ResumeCmd, OutboundTransAction::RETRY},
               {"flush", new FlushCommand, FlushCmd, OutboundTransAction::RETRY},
               {"suspend", new SuspendCommand, SuspendCmd, OutboundTransAction::RETRY},
               {"dump logs", new DumplogsCommand, DumplogsCmd, OutboundTransAction::DEQUEUE},
               {"dump locks", new DumplocksCommand, DumplocksCmd, OutboundTransAction::DEQUEUE}};
  for (const Case& c : cases) {
    Ref<OutboundTransAction> t(c.order, nullptr);
    Pair p;
    ASSERT_TRUE(t->executeCommand(p.out.get())) << c.what;
    p.in->decode();
    int n = -1, extra = 0;
    EXPECT_TRUE(p.in->route(n)) << c.what;
    EXPECT_EQ(n, c.code) << c.what;
    // Nothing follows the code in its record.
    EXPECT_TRUE(p.in->skiprecord()) << c.what;
    shutdown(p.out->fileDesc()->fd(), SHUT_WR);
    EXPECT_FALSE(p.in->route(extra)) << c.what;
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
    Ref<OutboundTransAction> t;
    {
      Ref<CtlParms> parms(new CtlParms(CMD_FROM_USER), nullptr);
      parms->setType(c.type);
      for (const char* n : c.names) parms->Commandlist.insert(string(n));
      if (c.code == AcctEventCmd) t = Ref<OutboundTransAction>(new AcctEventCommand(parms.get()), nullptr);
      if (c.code == DrainClassCmd) t = Ref<OutboundTransAction>(new DrainClassCommand(parms.get()), nullptr);
      if (c.code == ResumeClassCmd)
        t = Ref<OutboundTransAction>(new ResumeClassCommand(parms.get()), nullptr);
      ASSERT_TRUE(t);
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
    Ref<CtlParms> got(new CtlParms(CMD_FROM_USER), nullptr);
    Element* e = got.get();
    ASSERT_TRUE(Element::route_decode(*p.in, e));
    EXPECT_EQ(got->getType(), c.type);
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
  p.in.reset();
  EXPECT_FALSE(t->executeCommand(p.out.get()));
  EXPECT_EQ(t->reInit(1), OutboundTransAction::RETRY);
}

TEST_F(MasterOrdersTest, AnOnOffOrderSendsOneIntElementAndReadsTheAnswer) {
  struct Case {
    int code;
    bool on;
    int value;
  } cases[] = {{ControlLogCmd, true, 1},
               {ControlLogCmd, false, 0},
               {ControlSavelogCmd, false, 0},
               {ControlAccountingCmd, true, 1},
               {ControlReservationAccountingCmd, false, 0}};
  for (const Case& c : cases) {
    Ref<BinaryControlCommand> t(new BinaryControlCommand(c.code, c.on), nullptr);
    Pair p;
    p.answer(1);
    ASSERT_TRUE(t->executeCommand(p.out.get())) << c.code;
    p.in->decode();
    int n = -1, v = -1;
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
  Ref<BinaryControlCommand> t(new BinaryControlCommand(ControlLogCmd, false, 3), nullptr);
  Pair p;
  // The receiver reads the order and goes away without answering.
  shutdown(p.in->fileDesc()->fd(), SHUT_WR);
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
  EXPECT_EQ(once->reInit(1), OutboundTransAction::DEQUEUE);
}

TEST_F(MasterOrdersTest, AProtocolResetCarriesTheHostAndVersionAndIsTriedThreeTimes) {
  Ref<OutProtocolResetCommand> t(new OutProtocolResetCommand(string("nodex"), 225), nullptr);
  Pair p;
  ASSERT_TRUE(t->executeCommand(p.out.get()));
  p.in->decode();
  int n = -1, v = -1;
  string host;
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

}  // namespace
