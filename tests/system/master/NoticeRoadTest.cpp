// A manager's notice at a real master: the local central manager's empty
// notice (67) and the local resource manager's (193) reach the daemons of
// the machine (sinks on their ports) with this machine's name, and the
// masters of the other candidates (127.0.0.2 and 127.0.0.3, whose master
// port is this master's own: each notice comes back to it over the wire and
// is logged as received). A notice from a user that is no cluster daemon
// changes nothing.
//
// Absence is not waited for: after the cases a dump-logs control (one 170
// to each daemon run here) marks the end, and the sinks' records before it
// are compared. One queue per daemon keeps its notices in order.
#include <map>
#include <string>
#include <vector>

#include "tests/system/common/OrderSink.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/master/ControlClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

const char* const kSinks[] = {"SCHEDD_STREAM_PORT", "STARTD_STREAM_PORT", "RESOURCE_MANAGER_STREAM_PORT"};

class NoticeRoadTest : public MasterProgram {
 protected:
  void startWithSinks() {
    Thread::initialize();
    startMunge();
    configure("CENTRAL_MANAGER_LIST = " + host_name() + " 127.0.0.2\nRESOURCE_MANAGER_LIST = " + host_name() +
              " 127.0.0.3\n");
    start({"-f"});
    // The start-up checks refuse ports in use: the sinks open only once the
    // daemons run.
    ASSERT_TRUE(all_started());
    for (const char* port : kSinks) {
      sinks[port] = std::make_unique<OrderSink>(std::vector<int>{CMnotifyCmd, RESDnotifyCmd, DumplogsCmd});
      ASSERT_GT(sinks[port]->start(ports[port]), 0) << port;
    }
  }
  // An empty notice from this machine, as its manager daemon sends it; run
  // as another user when uid is not 0. Whether it was written.
  bool notice(int number, uid_t uid = 0) {
    auto send = [&] {
      ScheddClient c(ports["MASTER_STREAM_PORT"], host_name().c_str());
      return c.ok() && c.command(number) && c.stream().endofrecord(1);
    };
    if (uid == 0) return send();
    return on_thread_as<bool>(uid, uid, false, send);
  }
  std::vector<SinkRecord> beforeMark(const char* port) {
    std::vector<SinkRecord> out;
    for (const SinkRecord& r : sinks[port]->records.items()) {
      if (r.number == DumplogsCmd) break;
      out.push_back(r);
    }
    return out;
  }

  std::map<std::string, std::unique_ptr<OrderSink>> sinks;
};

TEST_F(NoticeRoadTest, LocalManagersNoticesReachTheDaemonsAndTheCandidatesMasters) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  ASSERT_NO_FATAL_FAILURE(startWithSinks());
  const std::string self = host_name();

  ASSERT_TRUE(notice(CMnotifyCmd, 65534));
  EXPECT_TRUE(log_has("refusing transaction 67")) << "a notice from no cluster daemon is refused";

  ASSERT_TRUE(notice(CMnotifyCmd));
  EXPECT_TRUE(
      log_has("CMnotifyCommandIn::do_command: Notification received from local CM. Forwarding "
              "notifications to the cluster."));
  // The resource-manager candidate with a version report, the lower
  // central-manager candidate, each at its master.
  EXPECT_TRUE(log_has("Notifying 127.0.0.3, that central manager is " + self));
  EXPECT_TRUE(log_has("Notifying 127.0.0.2, that central manager is " + self));
  const std::string received = "CM_NOTIFY: Received new central manager: " + self;
  EXPECT_TRUE(eventually([&] { return count_of(read_file(log()), received) >= 2; }, 60000))
      << "both masters' notices came over the wire";

  ASSERT_TRUE(notice(RESDnotifyCmd));
  EXPECT_TRUE(
      log_has("RESDnotifyCommandIn::do_command: Notification received from local RESD. Forwarding "
              "notifications to the cluster."));
  EXPECT_TRUE(log_has(" Notifying 127.0.0.3, resource manager is " + self));
  EXPECT_TRUE(log_has("sendRESDnotifications end"));
  EXPECT_TRUE(log_has("RESD_NOTIFY: Received new resource manager: " + self, 60000));

  for (const char* port : kSinks) {
    EXPECT_TRUE(sinks[port]->waitFor(CMnotifyCmd, 1, 90000)) << port;
  }
  for (const char* port : {"SCHEDD_STREAM_PORT", "STARTD_STREAM_PORT"}) {
    EXPECT_TRUE(sinks[port]->waitFor(RESDnotifyCmd, 1, 90000)) << port;
  }
  // The mark: every daemon run here gets one 170 after what came before.
  EXPECT_EQ(send_control(
                ports["MASTER_STREAM_PORT"],
                [] {
                  ControlRequest r;
                  r.type = DUMPLOGS;
                  return r;
                }(),
                self.c_str()),
            0);
  const std::map<std::string, std::vector<int>> want = {
      {"SCHEDD_STREAM_PORT", {CMnotifyCmd, RESDnotifyCmd}},
      {"STARTD_STREAM_PORT", {CMnotifyCmd, RESDnotifyCmd}},
      // The resource manager is told of the central manager only.
      {"RESOURCE_MANAGER_STREAM_PORT", {CMnotifyCmd}},
  };
  for (const char* port : kSinks) {
    SCOPED_TRACE(port);
    ASSERT_TRUE(sinks[port]->waitFor(DumplogsCmd, 1, 90000));
    std::vector<int> numbers;
    for (const SinkRecord& r : beforeMark(port)) {
      numbers.push_back(r.number);
      EXPECT_TRUE(r.whole);
      EXPECT_EQ(r.user, "root");
      EXPECT_EQ(r.strings, std::vector<std::string>{self}) << "the notice names this machine";
    }
    EXPECT_EQ(numbers, want.at(port));
  }
}

}  // namespace
