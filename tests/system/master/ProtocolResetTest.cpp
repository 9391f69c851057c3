// A protocol reset (36) at a real master: from a cluster daemon it reaches
// each daemon the master manages here, seen by sinks that play the central
// manager, the scheduling and execution daemons and the resource manager;
// from anyone else it is refused and passed on to none.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/system/common/OrderSink.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/master/ControlClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

const char* const kSinks[] = {"CENTRAL_MANAGER_STREAM_PORT", "SCHEDD_STREAM_PORT", "STARTD_STREAM_PORT",
                              "RESOURCE_MANAGER_STREAM_PORT"};

TEST_F(MasterProgram, AProtocolResetFromAClusterDaemonReachesEachManagedDaemon) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  Thread::initialize();
  ASSERT_NO_FATAL_FAILURE(startMunge());
  configure();
  start({"-f"});
  // The start-up checks refuse ports in use: the sinks open only once the
  // daemons run.
  ASSERT_TRUE(all_started());
  std::map<std::string, std::unique_ptr<OrderSink>> sinks;
  for (const char* port : kSinks) {
    sinks[port] = std::make_unique<OrderSink>(std::vector<int>{ProtocolResetCmd});
    ASSERT_GT(sinks[port]->start(ports[port]), 0) << port;
  }
  int master = ports["MASTER_STREAM_PORT"];
  // A plain user's reset is refused: the connection ends unanswered, and
  // nothing was queued.
  bool ended = false;
  EXPECT_TRUE(on_thread_as<bool>(65534, 65534, false, [&] {
    return send_protocol_resets(master, {{"forged", 100}}, host_name().c_str(), &ended);
  }));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(log_has("refusing ProtocolReset from 127.0.0.1: only a cluster daemon may send it."));
  // Root's resets are passed on, one order each, in order.
  const std::vector<ProtocolReset> want = {{"nodex", 225}, {"nodey", 226}};
  EXPECT_TRUE(send_protocol_resets(master, want, host_name().c_str()));
  // The refused reset was over before these were sent: each sink gets the
  // passed ones, in order, and nothing of the refused one.
  for (auto& [port, sink] : sinks) {
    SCOPED_TRACE(port);
    ASSERT_TRUE(sink->waitFor(ProtocolResetCmd, static_cast<int>(want.size()), 90000));
    std::vector<ProtocolReset> got;
    for (const SinkRecord& r : sink->records.items()) {
      EXPECT_TRUE(r.whole);
      EXPECT_EQ(r.user, "root");
      ASSERT_EQ(r.strings.size(), 1u);
      ASSERT_EQ(r.ints.size(), 1u);
      got.push_back({r.strings[0], r.ints[0]});
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
