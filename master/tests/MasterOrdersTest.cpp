// The master's orders to its machine's daemons, as the receiver reads them
// off the wire, and how often each is tried.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "BinaryControlCommand.h"
#include "DrainCommand.h"
#include "ResumeCommand.h"
#include "fwork/AllCommands.h"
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

TEST_F(MasterOrdersTest, DrainAndResumeCarryTheirCodeAloneAndAreRetried) {
  struct Case {
    const char* what;
    OutboundTransAction* order;
    int code;
  } cases[] = {{"drain", new DrainCommand, DrainCmd}, {"resume", new ResumeCommand, ResumeCmd}};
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
    for (int tries = 1; tries <= 5; ++tries)
      EXPECT_EQ(t->reInit(tries), OutboundTransAction::RETRY) << c.what;
  }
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

}  // namespace
