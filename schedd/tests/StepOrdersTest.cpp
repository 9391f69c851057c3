// The direct step orders to one execution daemon: what each sends, how it
// acts on the answer, how often it is tried before it gives up and what it
// then assumes, and what a purged order tells its step.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/MachineQueue.h"
#include "CompleteJobOutboundTransaction.h"
#include "ExtendWallClockLimitsOutboundTransaction.h"
#include "InitiateExecOutboundTransaction.h"
#include "ScheddMachine.h"
#include "StartdVacateOutboundTransaction.h"
#include "tests/ScheddTestPeer.h"
#include "tests/StepOrderFixture.h"
#include "sdo/testing/WireBytes.h"
#include "util/testing/CaptureLog.h"

namespace {
using schedd_test::Conn;
using schedd_test::int_answer;
using schedd_test::kWorkerWaitMs;
using schedd_test::run;
using M = Status::state_code;
using S = Step::state_code;

enum Kind { VACATE, VACATE_REQUEUE, COMPLETE, EXEC, WALLCLOCK };

OutboundStepTransAction* make(Kind k, ScheddStep* ss, KmDaemon& d) {
  ss->ShareLock("test");
  OutboundStepTransAction* t = nullptr;
  switch (k) {
    case VACATE: t = new StartdVacateOutboundTransaction(ss, 0, d); break;
    case VACATE_REQUEUE:
      t = new StartdVacateOutboundTransaction(ss, 0, d, OutboundStepTransAction::REQUEUE);
      break;
    case COMPLETE: t = new CompleteJobOutboundTransaction(d, ss, 0); break;
    case EXEC: t = new InitiateExecOutboundTransaction(ss, 0, d); break;
    case WALLCLOCK: t = new ExtendWallClockLimitsOutboundTransaction(ss, 0, 300, 1, 0, string("192.0.2.1")); break;
  }
  ss->UnLock("test");
  t->get_ref("test");
  return t;
}

// Runs t on conn as its queue thread would, giving up the thread control
// afterwards so that the workers it started can run.
int run_order(OutboundStepTransAction* t, Conn& conn) {
  int ok = run(t, conn);
  if (Thread::hasControl()) Thread::loseControl();
  return ok;
}

bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class StepOrdersTest : public ::testing::Test, public schedd_test::StepOrderFixture {
 protected:
  void SetUp() override { file({{S::STATE_RUNNING, {M::STATE_RUNNING}}}); }
  void TearDown() override {
    if (Thread::hasControl()) Thread::loseControl();
    dropOrders();
    finish();
  }
  // Files the job again for a case of its own; no order, no record held.
  void refile() {
    finish();
    SetUp();
    ss = nullptr;
  }
  // Gives back the orders made and the step record.
  void dropOrders() {
    for (OutboundStepTransAction* t : made) t->rel_ref("test");
    made.clear();
    if (ss) ss->rel_stepRef("test");
    ss = nullptr;
  }
  OutboundStepTransAction* order(Kind k) {
    if (!ss) ss = stepRecord(0);
    made.push_back(make(k, ss, *d));
    return made.back();
  }
  ScheddStep* ss = nullptr;
  std::vector<OutboundStepTransAction*> made;
};

TEST_F(StepOrdersTest, EachOrderSendsTheStepIdToTheExecutionDaemon) {
  struct Case {
    Kind kind;
    int command;
    std::string after_id;  // what follows the step id in the record
  } cases[] = {
      {VACATE, VacateJobCmd, ""},
      {COMPLETE, CompleteJobCmd, ""},
      {EXEC, InitiateExecCmd, ""},
      {WALLCLOCK, JobModifyCmd, wire_bytes::ints({0, 300, 1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    OutboundStepTransAction* t = order(c.kind);
    EXPECT_EQ(t->routeFlag(), make_route_flag(CV_XactSchedd, CV_XactStartd, c.command));
    Conn conn(int_answer(1));
    EXPECT_TRUE(run_order(t, conn));
    std::string body = wire_bytes::ints({c.command}) + wire_bytes::xstr("host.1.0") + c.after_id;
    ASSERT_GE(conn.peer->out.size(), 4u);
    EXPECT_EQ(conn.peer->out.substr(4), body);
  }
}

TEST_F(StepOrdersTest, TheAnswerDecidesWhatHappensToTheStep) {
  struct Case {
    const char* what;
    Kind kind;
    std::string answer;
    bool ok;                // the try counts as done
    M machine_after;        // eventually
    S step_after;           // eventually
    const char* logged;     // or null
  } cases[] = {
      {"vacate accepted", VACATE, int_answer(1), true, M::STATE_RUNNING, S::STATE_RUNNING, nullptr},
      // Refused: the machine is off the step, which is rejected back to the
      // queue.
      {"vacate refused", VACATE, int_answer(-1), true, M::STATE_IDLE, S::STATE_IDLE, nullptr},
      {"vacate unanswered", VACATE, "", false, M::STATE_RUNNING, S::STATE_RUNNING,
       "VACATE_FRGN_JOB: Step host.1.0 cannot receive ack from machine 192.0.2.1. Will requeue.\n"},
      {"vacate answered with the preset", VACATE, int_answer(-2), false, M::STATE_RUNNING, S::STATE_RUNNING,
       "Will requeue."},
      {"complete accepted", COMPLETE, int_answer(1), true, M::STATE_RUNNING, S::STATE_RUNNING, nullptr},
      {"complete of a step unknown there", COMPLETE, int_answer(0), true, M::STATE_REMOVED, S::STATE_REMOVED,
       "COMPLETE_JOB: Startd cannot find step host.1.0 on 192.0.2.1. Calling forceRemoveByMachine.\n"},
      {"complete unanswered", COMPLETE, "", false, M::STATE_RUNNING, S::STATE_RUNNING,
       "COMPLETE_JOB: Step host.1.0 cannot receive ack from Startd at 192.0.2.1.\n"},
      {"exec start accepted", EXEC, int_answer(1), true, M::STATE_RUNNING, S::STATE_RUNNING, nullptr},
      {"exec start refused", EXEC, int_answer(-1), true, M::STATE_VACATE_PENDING, S::STATE_VACATE_PENDING,
       "EXEC_START: Step host.1.0 Startd unable to process exec start on 192.0.2.1. Vacating job step.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refile();
    CaptureLog log{D_ALWAYS};
    Conn conn(c.answer);
    EXPECT_EQ(run_order(order(c.kind), conn) != 0, c.ok);
    EXPECT_TRUE(eventually([&] { return machineState(0, 0) == c.machine_after && state(0) == c.step_after; },
                           kWorkerWaitMs))
        << "machine " << Status::stateName(machineState(0, 0)) << ", step " << Step::stateName(state(0));
    if (c.logged) {
      EXPECT_TRUE(eventually([&] { return log.text().find(c.logged) != std::string::npos; }, kWorkerWaitMs))
          << log.text();
    }
    dropOrders();
  }
}

TEST_F(StepOrdersTest, EachOrderIsTriedAsOftenAsItsPolicySaysThenAssumesTheMachineOff) {
  struct Case {
    const char* what;
    Kind kind;
    int gives_up_at;  // the failed try answered DEQUEUE; 0: still retrying after 20
    int notice;       // what the step then tells the central manager (0: nothing)
    const char* logged;
  } cases[] = {
      {"vacate of a purge: four tries, then vacated", VACATE, 4, JobVacatedCmd,
       "VACATE_FRGN_JOB: Step host.1.0 cannot contact Startd on 192.0.2.1. Purging vacate request.\n"},
      {"vacate that may requeue: no limit", VACATE_REQUEUE, 0, 0, nullptr},
      {"complete: six tries, then removed", COMPLETE, 6, JobRemovedCmd,
       "COMPLETE_JOB: Step host.1.0 tried to send to Startd on 192.0.2.1 6 times. Giving up.\n"},
      {"exec start: no limit", EXEC, 0, 0, nullptr},
      {"wall clock: no limit", WALLCLOCK, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refile();
    CaptureLog log{D_ALWAYS};
    OutboundStepTransAction* t = order(c.kind);
    int gave_up = 0;
    for (int i = 1; i <= 20 && !gave_up; ++i)
      if (t->reInit(i) == OutboundTransAction::DEQUEUE) gave_up = i;
    EXPECT_EQ(gave_up, c.gives_up_at);
    if (c.notice) {
      EXPECT_TRUE(eventually([&] { return has(d->notices(), c.notice); }, kWorkerWaitMs));
    }
    if (c.logged) {
      EXPECT_TRUE(eventually([&] { return log.text().find(c.logged) != std::string::npos; }, kWorkerWaitMs))
          << log.text();
    }
    if (!c.notice) {
      EXPECT_EQ(state(0), S::STATE_RUNNING);
    }
    dropOrders();
  }
}

TEST_F(StepOrdersTest, APurgedOrderTellsItsStepOnceAndIsNeverSent) {
  struct Case {
    const char* what;
    Kind kind;
    int notice;  // what the step tells the central manager (0: nothing)
    S step_after;
  } cases[] = {
      {"vacate: the machine counts as vacated", VACATE, JobVacatedCmd, S::STATE_IDLE},
      {"exec start: the machine counts as rejected", EXEC, JobRejectedCmd, S::STATE_IDLE},
      {"complete: dropped silently", COMPLETE, 0, S::STATE_RUNNING},
      {"wall clock: dropped silently", WALLCLOCK, 0, S::STATE_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refile();
    ss = stepRecord(0);
    OutboundStepTransAction* t = order(c.kind);
    ASSERT_EQ(d->queueToStartd(ss->machine_list[0], t), 1);
    EXPECT_EQ(ss->activeTransactionCount(), 1);
    ss->Lock("test");
    ss->purgeTransActions();
    std::vector<int> told = d->notices();
    // A second purge (the machine's queue dropping it) changes nothing.
    t->purge();
    EXPECT_EQ(d->notices(), told);
    ss->UnLock("test");
    EXPECT_EQ(ss->activeTransactionCount(), 0);
    EXPECT_EQ(state(0), c.step_after) << Step::stateName(state(0));
    EXPECT_EQ(told, c.notice ? std::vector<int>{c.notice} : std::vector<int>{});
    Conn conn(int_answer(1));
    EXPECT_TRUE(run_order(t, conn)) << "the queue drops it as done";
    EXPECT_TRUE(conn.peer->out.empty()) << "nothing goes out";
    EXPECT_EQ(t->reInit(1), OutboundTransAction::DEQUEUE);
    dropOrders();
  }
}

// A purge that comes after the execution daemon's refusal was taken (the
// order still waits to leave its queue) does not tell the step a second
// time what the machine counts as.
TEST_F(StepOrdersTest, AnAnsweredOrderThatIsPurgedBeforeItLeavesTellsItsStepOnce) {
  struct Case {
    const char* what;
    Kind kind;
  } cases[] = {
      {"vacate refused", VACATE},
      {"exec start refused", EXEC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refile();
    ss = stepRecord(0);
    OutboundStepTransAction* t = order(c.kind);
    Conn conn(int_answer(-1));
    EXPECT_TRUE(run_order(t, conn));
    ss->Lock("test");
    std::vector<int> told = d->notices();
    t->purge();
    EXPECT_EQ(d->notices(), told) << "the purge spoke for the machine again";
    ss->UnLock("test");
    dropOrders();
  }
}

// The execution daemons of these tests are at a loopback port nothing
// listens on: every connection is refused at once.
int g_closed_port = 0;
int unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}
int closed_port(const char*, int, string& host, int& port) {
  host = "127.0.0.1";
  port = g_closed_port;
  return 1;
}

TEST_F(StepOrdersTest, AMachinePurgeCancelsItsWaitingOrdersAndQueuesVacateOrders) {
  g_closed_port = unused_port();
  ASSERT_GT(g_closed_port, 0);
  HierarchicalCommunique::setResolver(closed_port);
  d->useRealQueues = true;
  ss = stepRecord(0);
  auto* sm = dynamic_cast<ScheddMachine*>(ss->machine_list[0]);
  ASSERT_NE(sm, nullptr);
  OutboundStepTransAction* waiting = order(COMPLETE);
  CaptureLog log{D_ALWAYS | D_TRANSACTION | D_NETWORK};
  ASSERT_EQ(d->queueToStartd(sm, waiting), 1);
  // Once refused, the order waits a second for its retry.
  ASSERT_TRUE(eventually([&] { return log.text().find("cannot connect to 127.0.0.1") != std::string::npos; }));
  d->purgeCommand("192.0.2.1");
  EXPECT_NE(log.text().find("PURGE: All transactions to machine 192.0.2.1 are purged.\n"), std::string::npos);
  Conn conn(int_answer(1));
  EXPECT_TRUE(run_order(waiting, conn));
  EXPECT_TRUE(conn.peer->out.empty()) << "the cancelled order is not sent";
  // The step, still running on the machine, has one vacate order queued.
  EXPECT_EQ(ss->activeTransactionCount(), 1);
  EXPECT_EQ(sm->existingStartdQueue()->queued(), 1);
  // Shutting the queue down cancels the vacate order: the machine then
  // counts as vacated.
  sm->existingStartdQueue()->shutdown();
  EXPECT_NE(log.text().find("VACATE_FRGN_JOB: Calling purgeIdle for step host.1.0.\n"), std::string::npos)
      << log.text();
  EXPECT_EQ(ss->activeTransactionCount(), 0);
  HierarchicalCommunique::setResolver(nullptr);
}

}  // namespace
