// A step's exceeded limits on its node: the order its starter gets for each
// limit type, the step marked signalled for the hard CPU and wall-clock
// limits, no order for the soft checkpoint-time limit, and a step without a
// starter removed and reported at once, its caller's step lock kept.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "fwork/AllCommands.h"
#include "job/CvLimit.h"
#include "job/Status.h"
#include "net/CvSocket.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "tests/StarterSocket.h"
#include "tests/StartdTestFixture.h"
#include "util/testing/TempDir.h"
#include "StartdLockGuards.h"

namespace {
using namespace startd_unit;

const char* kStepId = "schedd.example.7.0";

// The limit order that reaches the starter's socket: command, limit type
// and limit. False when none arrived in time or it was cut short.
bool readLimitOrder(StarterSocket& sock, int& command, int& type, CvLimit& limit, int ms = 10000) {
  std::unique_ptr<CvStream> s = sock.acceptOrder(ms);
  return s && s->route(command) && s->route(type) && s->route(static_cast<Element&>(limit)) && s->skiprecord();
}

// redline_cpu as the limit checks call it: under the caller's step lock,
// which must still be held (and is released here) afterwards.
void redline(StartdStep& s, int type, const char* name, int64_t value, CvLimit& limit) {
  StepLockGuard stepHold(s, "test");
  s.redline_cpu(type, name, value, limit);
}

TEST(StartdLimitsTest, EachLimitTypeReachesTheStarterAsALimitOrder) {
  TempDir dir("redline");
  struct Case {
    int type;
    const char* name;
    CvLimit::resource resource;
    bool signalled;
  } cases[] = {
      {0, "task cpu hard", CvLimit::LIMIT_TASK_CPU, true},
      {1, "task cpu soft", CvLimit::LIMIT_TASK_CPU, false},
      {2, "Hard Wall Clock", CvLimit::LIMIT_WALL_CLOCK, true},
      {3, "Soft Wall Clock", CvLimit::LIMIT_WALL_CLOCK, false},
      {4, "CHECKPOINT TIME", CvLimit::LIMIT_CKPT_TIME, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Startd d(1);
    TableStep step(d, Status::STATE_RUNNING, kStepId, 1000);
    step->StarterPid = 999999;
    step->starter_unix_path = string(dir.file("starter_sun").c_str());
    StarterSocket sock(dir.file("starter_sun"));
    ASSERT_TRUE(sock.ok());
    CvLimit limit(c.resource);
    limit.set(30, 20);
    redline(*step, c.type, c.name, 30, limit);
    int command = 0, type = -1;
    CvLimit got(CvLimit::LIMIT_CPU);
    ASSERT_TRUE(readLimitOrder(sock, command, type, got));
    EXPECT_EQ(command, JobLimitCmd);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(got.resourceType(), c.resource);
    EXPECT_EQ(got.hard(), 30);
    EXPECT_EQ(got.soft(), 20);
    EXPECT_EQ((step->Flags & 0x100) != 0, c.signalled);
    EXPECT_NE(step->usageSnapshot(), nullptr) << "the usage is saved when the limit strikes";
    EXPECT_EQ(step->_status->state(), Status::STATE_RUNNING) << "the starter reports the end";
    step->StarterPid = 0;
  }
}

TEST(StartdLimitsTest, TheSoftCheckpointLimitSendsTheStarterNothing) {
  TempDir dir("redline5");
  Startd d(1);
  TableStep step(d, Status::STATE_RUNNING, kStepId, 1000);
  step->StarterPid = 999999;
  step->starter_unix_path = string(dir.file("starter_sun").c_str());
  StarterSocket sock(dir.file("starter_sun"));
  ASSERT_TRUE(sock.ok());
  CvLimit ckpt(CvLimit::LIMIT_CKPT_TIME);
  ckpt.set(60, 30);
  redline(*step, 5, "CHECKPOINT TIME", 30, ckpt);
  EXPECT_EQ(step->Flags & 0x100, 0);
  // The first order the starter sees is the one sent after: the checkpoint
  // abort went to a master, not to the starter.
  CvLimit cpu(CvLimit::LIMIT_TASK_CPU);
  cpu.set(10, 5);
  redline(*step, 1, "task cpu soft", 5, cpu);
  int command = 0, type = -1;
  CvLimit got(CvLimit::LIMIT_CPU);
  ASSERT_TRUE(readLimitOrder(sock, command, type, got));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(got.resourceType(), CvLimit::LIMIT_TASK_CPU);
  step->StarterPid = 0;
}

TEST(StartdLimitsTest, AStepWithoutAStarterIsRemovedUnlessItHasEnded) {
  struct Case {
    Status::state_code before;
    Status::state_code after;
  } cases[] = {
      {Status::STATE_RUNNING, Status::STATE_REMOVED},
      {Status::STATE_PENDING, Status::STATE_REMOVED},
      {Status::STATE_COMPLETED, Status::STATE_COMPLETED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Status::stateName(c.before));
    Startd d(1);
    TableStep step(d, c.before, kStepId, 1000);
    ASSERT_EQ(step->StarterPid, 0);
    CvLimit limit(CvLimit::LIMIT_TASK_CPU);
    limit.set(3, 2);
    redline(*step, 0, "task cpu hard", 3, limit);
    EXPECT_EQ(step->_status->state(), c.after);
    EXPECT_EQ(step->Flags & 0x100, 0) << "no starter was signalled";
  }
}

}  // namespace
