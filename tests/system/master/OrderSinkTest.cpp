// The road of the master's orders to the daemons of its machine, seen by
// the sinks that play those daemons: an administrator's drain controls
// arrive at each with the code alone, from the master's authenticated
// account.
#include "tests/system/common/OrderSink.h"
#include "tests/system/master/ControlClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

TEST_F(MasterProgram, ADrainOfBothDaemonsReachesTheSinksPlayingThem) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  Thread::initialize();
  startMunge();
  configure();
  start({"-f"});
  // The start-up checks refuse ports in use: the sinks open only once the
  // daemons run.
  ASSERT_TRUE(all_started());
  // DRAIN drains the execution daemon, DRAINSCHEDD the scheduling daemon.
  // The orders wait in their queues until the sinks listen.
  for (int type : {DRAIN, DRAINSCHEDD}) {
    ControlRequest r;
    r.type = type;
    EXPECT_EQ(send_control(ports["MASTER_STREAM_PORT"], r, host_name().c_str()), 0) << type;
  }
  OrderSink startd({DrainCmd, ResumeCmd}), schedd({DrainCmd, ResumeCmd});
  ASSERT_GT(startd.start(ports["STARTD_STREAM_PORT"]), 0);
  ASSERT_GT(schedd.start(ports["SCHEDD_STREAM_PORT"]), 0);
  for (OrderSink* sink : {&startd, &schedd}) {
    ASSERT_TRUE(sink->waitFor(DrainCmd, 1, 90000));
    SinkRecord r = sink->records.items().front();
    EXPECT_EQ(r.number, DrainCmd);
    EXPECT_TRUE(r.whole);
    EXPECT_TRUE(r.ints.empty() && r.strings.empty());
    EXPECT_EQ(r.user, "root");
    EXPECT_FALSE(r.host.empty());
  }
  EXPECT_EQ(startd.numbers(), std::vector<int>{DrainCmd});
  EXPECT_EQ(schedd.numbers(), std::vector<int>{DrainCmd});
}

}  // namespace
