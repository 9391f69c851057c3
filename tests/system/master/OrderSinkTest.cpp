// The road of the master's orders to the daemons of its machine, seen by
// the sinks that play those daemons: a real master's drain arrives at each
// with its code alone, from the master's authenticated account.
#include "tests/system/common/OrderSink.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

TEST_F(MasterProgram, ADrainOfBothDaemonsReachesTheSinksPlayingThem) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  Thread::initialize();
  startMunge();
  configure();
  // The test hook drains both daemons once they are started; the orders
  // wait in their queues until the sinks listen.
  setenv("CV_TEST_DRAIN_AT_START", "5", 1);
  start({"-f"});
  unsetenv("CV_TEST_DRAIN_AT_START");
  // The start-up checks refuse ports in use: the sinks open only once the
  // daemons run.
  ASSERT_TRUE(all_started());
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
