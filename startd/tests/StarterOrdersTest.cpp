/*
 * Checks two sides of the orders the daemon sends to a starter: whether a failed order is tried
 * again, and which values a signal order puts on the wire. The retry part asks each transaction's
 * reInit directly, with no connection open, and then asks once more with the daemon shutting down.
 * The wire part runs a signal order over a socket pair and decodes at the other end what it wrote,
 * field by field.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "sdo/CvStream.h"
#include "BarrierOutboundTransaction.h"
#include "JobLimitOutboundTransaction.h"
#include "JobStepOutboundTransaction.h"
#include "OpenStreamOutboundTransaction.h"
#include "PreemptOutboundTransaction.h"
#include "SignalJobOutboundTransaction.h"
#include "Startd.h"
#include "UnpreemptOutboundTransaction.h"

namespace {

// The answers of reInit after each of five failed tries.
std::vector<int> answers(OutboundTransAction& t) {
  std::vector<int> out;
  for (int i = 1; i <= 5; ++i) out.push_back(t.reInit(i));
  return out;
}

TEST(StarterOrdersTest, RetryPoliciesAfterFailedTries) {
  Startd d(1);
  // An answer of 1 asks for another try: the first try and three more make four, so the fourth
  // failure is the first to get 0.
  const std::vector<int> four_tries{1, 1, 1, 0, 0};
  const std::vector<int> one_try{0, 0, 0, 0, 0};
  int sig = 9;
  CvLimit limit(CvLimit::LIMIT_CPU);
  JobStepOutboundTransaction job_step(nullptr);
  JobLimitOutboundTransaction job_limit(nullptr, 1, limit);
  SignalJobOutboundTransaction signal(&sig, "h.1.0", SignalJobCmd, 0);
  PreemptOutboundTransaction preempt(1);
  UnpreemptOutboundTransaction unpreempt;
  BarrierOutboundTransaction barrier(nullptr);
  OpenStreamOutboundTransaction open_stream;
  struct Case {
    const char* name;
    OutboundTransAction& t;
    const std::vector<int>& want;
  } cases[] = {
      {"job step", job_step, four_tries}, {"job limit", job_limit, four_tries}, {"signal", signal, four_tries},
      {"preempt", preempt, four_tries},   {"unpreempt", unpreempt, four_tries}, {"barrier", barrier, one_try},
      {"open stream", open_stream, one_try},
  };
  for (const Case& c : cases) EXPECT_EQ(answers(c.t), c.want) << c.name;

  // The same kind of transaction answered 1 to its first failure above, so a different answer here
  // comes from the shutdown flag.
  d.shutting_down = 1;
  JobStepOutboundTransaction at_shutdown(nullptr);
  EXPECT_EQ(at_shutdown.reInit(1), OutboundTransAction::DEQUEUE);
}

TEST(StarterOrdersTest, SignalOrderWireForm) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  CvStream out(new CvSocket(fds[0]));
  CvStream in(new CvSocket(fds[1]));
  struct Case {
    const int* signal;
    int command;
    int kill_ok;
    int want_signal;
    int want_flag;
  };
  int sig = 15;
  // A null signal goes out as 0 with flag 0, while signal 15 carries flag 1, so the reader can
  // tell whether a signal was given.
  Case cases[] = {{&sig, SignalJobCmd, 0, 15, 1}, {nullptr, 53, 2, 0, 0}};
  for (const Case& c : cases) {
    auto* t = new SignalJobOutboundTransaction(c.signal, "h.1.0", c.command, c.kill_ok);
    t->get_ref("test");
    ASSERT_TRUE(t->executeCommand(&out));
    t->rel_ref("test");
    in.decode();
    int number = 0, signal = -1, command = 0, kill_ok = -1, flag = -1;
    string id;
    // The reads follow the order on the wire; skiprecord then finishes the record, so that the
    // second row starts at its own order.
    ASSERT_TRUE(in.route(number) && in.route(signal) && in.route(id) && in.route(command) && in.route(kill_ok) &&
                in.route(flag) && in.skiprecord());
    EXPECT_EQ(number, SignalJobCmd);
    EXPECT_EQ(signal, c.want_signal);
    EXPECT_EQ(std::string(id.c_str()), "h.1.0");
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(kill_ok, c.kill_ok);
    EXPECT_EQ(flag, c.want_flag);
  }
}

}  // namespace
