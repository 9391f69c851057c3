#include <gtest/gtest.h>
#include <sys/socket.h>

#include "fwork/AllCommands.h"
#include "fwork/CvSocket.h"
#include "sdo/CvStream.h"
#include "startd/RegMgrtimeoutOutboundTransaction.h"
#include "startd/StepLimitOutboundTransaction.h"

namespace {

struct Pair {
  Pair() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    out = new CvStream(new CvSocket(fds[0]));
    in = new CvStream(new CvSocket(fds[1]));
  }
  ~Pair() {
    delete out;
    delete in;
  }
  int fds[2];
  CvStream* out;
  CvStream* in;
};

TEST(StepLimitOutboundTransactionTest, SendsTheStepAndItsLimitTypeAndReadsTheAck) {
  for (int type : {2, 3, 7}) {
    Pair p;
    p.in->encode();
    int ack = 1;
    ASSERT_TRUE(p.in->route(ack) && p.in->endofrecord(1));
    auto* t = new StepLimitOutboundTransaction("h.1.0", type);
    t->get_ref("test");
    EXPECT_TRUE(t->executeCommand(p.out)) << type;
    t->rel_ref("test");
    p.in->decode();
    int number = 0, got = 0;
    string id;
    ASSERT_TRUE(p.in->route(number) && p.in->route(id) && p.in->route(got) && p.in->skiprecord());
    EXPECT_EQ(number, StepLimitCmd);
    EXPECT_EQ(std::string(id.c_str()), "h.1.0");
    EXPECT_EQ(got, type) << "the type goes as given";
  }
}

TEST(StepLimitOutboundTransactionTest, RegionManagerTimeoutCarriesTheName) {
  Pair p;
  auto* t = new RegMgrtimeoutOutboundTransaction("regmgr1");
  t->get_ref("test");
  EXPECT_TRUE(t->executeCommand(p.out));
  EXPECT_EQ(t->reInit(1), OutboundTransAction::RETRY);
  t->rel_ref("test");
  p.in->decode();
  int number = 0;
  string name;
  ASSERT_TRUE(p.in->route(number) && p.in->route(name) && p.in->skiprecord());
  EXPECT_EQ(number, RegMgrTimeoutCmd);
  EXPECT_EQ(std::string(name.c_str()), "regmgr1");
}

}  // namespace
