// A ping of a rebuilt step's starter that got no answer: a step whose
// starter recovery was already attempted, or a daemon that is shutting
// down, starts no recovery starter and leaves the step as it was.
#include <gtest/gtest.h>

#include "job/Status.h"
#include "PingOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "tests/StartdTestFixture.h"

namespace {
using namespace startd_unit;

TEST(StarterPingTest, UnansweredPingStartsNoSecondRecovery) {
  struct Case {
    const char* name;
    int flags;
    bool shutting_down;
  } cases[] = {
      {"recovery already attempted", 0x4000, false},
      {"recovery starter already running", 0x4004, false},
      {"daemon shutting down", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    d.shutting_down = c.shutting_down ? 1 : 0;
    TableStep step(d, Status::STATE_RUNNING, "schedd.example.6.0");
    step->Flags = c.flags;
    step->StarterPid = 4242;
    PingOutboundTransaction::noAnswer(step);
    EXPECT_EQ(step->Flags, c.flags);
    EXPECT_EQ(step->StarterPid, 4242);
    EXPECT_EQ(step->_status->state(), Status::STATE_RUNNING);
    d.shutting_down = 0;
  }
}

}  // namespace
