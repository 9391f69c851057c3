/*
 * Two outbound transactions run against one end of a stream pair, and the peer end then decodes
 * what they sent. The reads must follow the wire order: command number first, then the fields,
 * then the rest of the record.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "sdo/CvStream.h"
#include "RegMgrtimeoutOutboundTransaction.h"
#include "StepLimitOutboundTransaction.h"
#include "tests/StartdTestFixture.h"

namespace {
using namespace startd_unit;

TEST(StepLimitOutboundTransactionTest, SendsTheStepAndItsLimitTypeAndReadsTheAck) {
  for (int type : {2, 3, 7}) {
    StreamPair p;
    // The ack is queued before the transaction runs, since one thread plays both ends and nobody
    // could answer while executeCommand waits.
    p.peer->encode();
    int ack = 1;
    ASSERT_TRUE(p.peer->route(ack) && p.peer->endofrecord(1));
    auto* t = new StepLimitOutboundTransaction("h.1.0", type);
    t->get_ref("test");
    EXPECT_TRUE(t->executeCommand(p.node)) << type;
    t->rel_ref("test");
    p.peer->decode();
    int number = 0, got = 0;
    string id;
    ASSERT_TRUE(p.peer->route(number) && p.peer->route(id) && p.peer->route(got) && p.peer->skiprecord());
    EXPECT_EQ(number, StepLimitCmd);
    EXPECT_EQ(std::string(id.c_str()), "h.1.0");
    EXPECT_EQ(got, type) << "the type goes as given";
  }
}

TEST(StepLimitOutboundTransactionTest, RegionManagerTimeoutCarriesTheName) {
  StreamPair p;
  auto* t = new RegMgrtimeoutOutboundTransaction("regmgr1");
  // This reference is held past executeCommand because reInit is still called on t.
  t->get_ref("test");
  // No reply is queued here, so the command has to succeed without one.
  EXPECT_TRUE(t->executeCommand(p.node));
  EXPECT_EQ(t->reInit(1), OutboundTransAction::RETRY);
  t->rel_ref("test");
  p.peer->decode();
  int number = 0;
  string name;
  ASSERT_TRUE(p.peer->route(number) && p.peer->route(name) && p.peer->skiprecord());
  EXPECT_EQ(number, RegMgrTimeoutCmd);
  EXPECT_EQ(std::string(name.c_str()), "regmgr1");
}

}  // namespace
