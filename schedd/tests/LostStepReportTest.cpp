// The final status report (JobStatusCmd 63) of an execution node that lost
// its record of a running step (its status file did not read back): the
// report carries no dispatch time (0) and, the step's accounting being lost
// with it, the usages whether or not the step is accounted. Run on a stream
// in memory, for one machine of a step of two (so that the step itself goes
// on): the scheduling daemon takes it from the machine the step runs on,
// whatever its accounting, and from no other machine, nor with another
// dispatch time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddLockGuards.h"
#include "ScheddStep.h"
#include "StatusUpdateInboundTransaction.h"
#include "config/CvMachine.h"
#include "job/Status.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestPeer.h"

namespace {

const char* const kNode = "127.0.0.2";
const char* const kOther = "127.0.0.3";
const char* const kStranger = "127.0.0.5";
const int kDispatched = 1700000000;

struct LostReport {
  const char* name;
  const char* sender;
  int dispatch_time;  // in the report; 0 when the node lost it
  bool accounted;     // the step's accounting, as the scheduling daemon knows it
  int answer;
};

void PrintTo(const LostReport& c, std::ostream* os) {
  *os << c.name;
}

class LostStepReport : public schedd_test::FiledStepTest<schedd_test::QueueRecordingDaemon>,
                       public ::testing::WithParamInterface<LostReport> {
 protected:
  void SetUp() override {
    makeJob("host.7", "host.7.0");
    for (const char* name : {kNode, kOther}) addMachine(name, statusIn(Status::STATE_RUNNING));
    step->state(Step::STATE_RUNNING);
    step->dispatchTime(kDispatched);
    step->_acct_flags = GetParam().accounted ? Step::ACCTING_ON : 0;
    step->setOldestCVVersion(CV_PROTOCOL_VERSION);
    d.number_of_networks = 1;
    ASSERT_NO_FATAL_FAILURE(fileJob());
  }

  // Sends the node's final report of the step with 7 seconds of step time;
  // answers the daemon's answers.
  std::vector<int> report(const LostReport& c) {
    Status st;
    st.state(Status::STATE_COMPLETED);
    Rusage stepUsage, starterUsage;
    stepUsage._ru.ru_utime_sec = 7;
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    s.encode();
    string id("host.7.0");
    int when = c.dispatch_time;
    EXPECT_TRUE(s.route(id) && s.route(when) && st.routeFastPath(s) && stepUsage.routeFastPath(s) &&
                starterUsage.routeFastPath(s) && s.endofrecord(1));
    std::string bytes = buf->bytes();
    PeerIdentity pid = schedd_test::identity("root", true);
    pid.host = c.sender;
    pid.address = c.sender;
    Machine* from = Machine::get_machine(c.sender);
    schedd_test::Conn conn(bytes);
    StatusUpdateInboundTransaction tx;
    tx.setStream(&conn.stream);
    tx.setMachine(from);
    tx.setPeerIdentity(&pid);
    tx.do_command();
    from->rel_ref("test");
    return schedd_test::answers(conn.peer->out);
  }

  Status::state_code stored(const char* name) {
    StepLockGuard stepHold(ss, TracedLock::READ, "test");
    Status* st = step->machineStatus(name);
    return st ? st->state() : Status::STATE_IDLE;
  }
};

TEST_P(LostStepReport, IsTakenOnlyFromTheStepsOwnMachine) {
  const LostReport& c = GetParam();
  EXPECT_EQ(report(c), std::vector<int>{c.answer});
  EXPECT_EQ(stored(kNode), c.answer > 0 ? Status::STATE_COMPLETED : Status::STATE_RUNNING);
  EXPECT_EQ(stored(kOther), Status::STATE_RUNNING);
  TotalUsageGuard usageHold(*ss, TracedLock::READ);
  EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, c.answer > 0 && c.accounted ? 7 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostStepReport,
    ::testing::Values(LostReport{"AccountedStep", kNode, 0, true, 1},
                      LostReport{"UnaccountedStepSkipsTheUsages", kNode, 0, false, 1},
                      LostReport{"ItsOwnDispatchTime", kNode, kDispatched, true, 1},
                      LostReport{"AnotherDispatchTime", kNode, kDispatched + 60, true, -1},
                      LostReport{"AMachineNotOfTheStep", kStranger, 0, true, -1}),
    [](const ::testing::TestParamInfo<LostReport>& info) { return std::string(info.param.name); });

}  // namespace
