#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/common/SpawnSSHDOutboundTransaction.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "util/String.h"

namespace {

// Sockets of the network layer, whose writes to a peer that went away fail
// with EPIPE instead of raising SIGPIPE.
struct Pair {
  Pair() {
    CvSocket* sv[2];
    EXPECT_EQ(CvSocket::socketPair(SOCK_STREAM, sv), 0);
    out = std::make_unique<CvStream>(sv[0]);
    in = std::make_unique<CvStream>(sv[1]);
    in->decode();
  }
  std::unique_ptr<CvStream> out;
  std::unique_ptr<CvStream> in;
};

// The starter's answer is already in the socket when the request goes; the
// stand-in daemon then finds the number and the step id in one record.
TEST(SpawnSSHDOutboundTransactionTest, SendsTheStepIdAndKeepsTheAnswer) {
  for (int answer : {40001, 0, -7, -8, -9}) {
    SCOPED_TRACE(answer);
    int result = -2;
    auto* t = new SpawnSSHDOutboundTransaction("node1.7.0", &result);
    t->get_ref(nullptr);
    EXPECT_EQ(t->routeFlag(), make_route_flag(CV_XactCommand, CV_XactStartd, SpawnSSHDCmd));
    Pair io;
    CvStream starter(new FileDesc(dup(io.in->get_fd())));
    starter.encode();
    ASSERT_TRUE(starter.route(answer) && starter.endofrecord(1));
    ASSERT_TRUE(t->executeCommand(io.out.get()));
    EXPECT_EQ(result, answer);
    int number = 0;
    string sid;
    ASSERT_TRUE(io.in->route(number) && io.in->route(sid) && io.in->skiprecord());
    EXPECT_EQ(number, SpawnSSHDCmd);
    EXPECT_STREQ(sid.c_str(), "node1.7.0");
    t->rel_ref(nullptr);
  }
}

TEST(SpawnSSHDOutboundTransactionTest, ATryWithoutAnAnswerLeavesTheResultAndEndsAfterFiveTries) {
  int result = -2;
  auto* t = new SpawnSSHDOutboundTransaction("node1.7.0", &result);
  t->get_ref(nullptr);
  Pair silent;
  silent.in->close();
  EXPECT_FALSE(t->executeCommand(silent.out.get()));
  EXPECT_EQ(result, -2);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(t->reInit(i), OutboundTransAction::RETRY) << i;
  EXPECT_EQ(t->reInit(5), OutboundTransAction::REMOVE);
  EXPECT_EQ(result, -2);
  t->rel_ref(nullptr);
}

}  // namespace
