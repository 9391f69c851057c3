// The region manager as a running program: it makes itself known to the
// master of its machine (189) and to the resource manager (its region,
// 189, then a sign of life, 208), keeps itself known by a 208 every
// SCHEDD_INTERVAL seconds, sends the three notices again after a SIGHUP and
// the last two when its master names a new resource manager (193), and a
// SIGTERM ends it with status 0. Execution daemons of the region report
// to it: what changed goes to the resource manager in one forward (228)
// after a quiet second, an orderly end shows "Down" there, and a daemon
// that falls silent is declared down with a RAS record. The master and the
// resource manager are played by one peer in this process (both ports are
// its port; the two 189s differ by their bodies), an execution daemon by a
// client of this machine; a private MUNGE daemon proves who the
// connections are. Every wait is bounded and the program is killed when a
// test ends early.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvRegion.h"
#include "fwork/AllCommands.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/regmgr/RegMgrFixture.h"
#include "util/Ref.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

namespace {

// Where what first is in the list; the list's size when it is not there.
size_t first(const std::vector<std::string>& all, const std::string& what) {
  return static_cast<size_t>(std::find(all.begin(), all.end(), what) - all.begin());
}

}  // namespace

TEST_F(RegMgrProgram, AnnouncesItselfKeepsItselfKnownAndEndsOnSigterm) {
  launch();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(log_has("***       CORVA_REGION_MANAGER_DAEMON STARTING UP        ***"));
  EXPECT_TRUE(log_has("Region Manager Update Interval = 1"));
  EXPECT_TRUE(
      eventually([&] { return access(dir.file("regional_mgr_unix_stream").c_str(), F_OK) == 0; }, 30000))
      << "the unix listener";
  ASSERT_TRUE(sink.waitFor("189", 1)) << "the master's notice";
  ASSERT_TRUE(sink.waitFor("189 east", 1)) << "the region notice";
  // A sign of life every second, the first after the region notice.
  ASSERT_TRUE(sink.waitFor("208", 3));
  std::vector<std::string> all = sink.got();
  EXPECT_LT(first(all, "189 east"), first(all, "208"));

  // A reread sends the three notices again.
  int master_before = sink.count("189"), region_before = sink.count("189 east"),
      info_before = sink.count("208");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(log_has("Signalled by SIGHUP"));
  EXPECT_TRUE(sink.waitFor("189", master_before + 1));
  EXPECT_TRUE(sink.waitFor("189 east", region_before + 1));
  EXPECT_TRUE(sink.waitFor("208", info_before + 1));

  // The master names the resource manager: the region notice and a sign of
  // life go to it.
  region_before = sink.count("189 east");
  {
    ScheddClient master(port, here.c_str());
    ASSERT_TRUE(master.ok());
    string name("127.0.0.1");
    ASSERT_TRUE(master.command(RESDnotifyCmd) && master.stream().route(name) &&
                master.stream().endofrecord(1));
  }
  EXPECT_TRUE(log_has("RESDnotifyStartd resmgr 127.0.0.1"));
  EXPECT_TRUE(sink.waitFor("189 east", region_before + 1));

  EXPECT_EQ(terminate(pid), 0);
  EXPECT_TRUE(log_has("Killed by SIGTERM"));
}

#ifdef CVR_RESOURCE_MGR_BIN
// With the real resource manager: the region it defines takes this machine
// as its active region manager, and the signs of life stamp it.
TEST_F(RegMgrProgram, TheResourceManagerLearnsTheRegionsActiveManager) {
  int resmgr_port = free_port();
  ASSERT_GT(resmgr_port, 0);
  write_config(resmgr_port);
  const std::string resmgr_log = dir.file("resmgr.log");
  start(CVR_RESOURCE_MGR_BIN, "Corva_resource_mgr", resmgr_log, resmgr_port, resmgr_pid);
  if (HasFatalFailure()) return;
  launch();
  if (HasFatalFailure()) return;
  // The region as the resource manager's region query (207) answers it:
  // "name:active manager".
  auto east = [&] {
    ScheddClient client(resmgr_port, "client.test");
    if (!client.ok()) return std::string("(no connection)");
    Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "test");
    q->Flag = QUERY_ALL;
    q->Name = string("root");
    Element* e = q.get();
    if (!client.command(QueryRegionsCmd) || !client.stream().route(e) || !client.stream().endofrecord(1))
      return std::string("(not asked)");
    client.stream().decode();
    std::string shown;
    for (;;) {
      Element* got = nullptr;
      if (!Element::route_decode(client.stream(), got) || !got) return std::string("(broken answer)");
      auto* r = dynamic_cast<CvRegion*>(got);
      if (!r) {
        release_element(got);
        return shown;
      }
      string name, active;
      r->get_name(name);
      r->get_activeRegMgr(active);
      release_element(got);
      if (name == "east") shown = std::string(name.c_str()) + ":" + active.c_str();
    }
  };
  std::string last;
  EXPECT_TRUE(eventually([&] { return (last = east()) == "east:" + here; }, 60000)) << last;
  EXPECT_TRUE(
      file_has(resmgr_log, "REGION_MGR_UPDATE: update timestamp for region manager machine " + here, 60000));
  EXPECT_EQ(terminate(pid), 0);
  EXPECT_EQ(terminate(resmgr_pid), 0);
}
#endif

bool has(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST_F(RegMgrProgram, ForwardsUpdatesTogetherAndAnOrderlyEndAsDown) {
  launch();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sink.waitFor("189 east", 1));
  CvMachine m(here.c_str());
  m.set_startd_state(string("Idle"));
  m.set_cpus(4);
  ASSERT_TRUE(report(m, true));
  ASSERT_TRUE(log_has("Marking startd available in machine object for " + here));
  usleep(500 * 1000);
  m.changeBits()->resetAllChangeBits();
  m.set_startd_state(string("Busy"));
  ASSERT_TRUE(report(m, false));
  // One forward carries both, after a quiet tick.
  ASSERT_TRUE(eventually([&] { return !sink.forwards().empty(); }, 30000)) << "no forward";
  std::string body = sink.forwards().front();
  EXPECT_TRUE(has(body, here)) << "the machine";
  EXPECT_TRUE(has(body, "Busy")) << "the second update";
  EXPECT_TRUE(has(body, std::string("\0\0\0\x03"
                                    "END",
                                    7)));
  EXPECT_FALSE(eventually([&] { return sink.forwards().size() > 1; }, 2500)) << "a forward per update";

  ASSERT_TRUE(shutdownNotice());
  EXPECT_TRUE(log_has("@@@ StartdShutdown machine " + here));
  ASSERT_TRUE(eventually([&] { return sink.forwards().size() >= 2; }, 30000)) << "no forward of the end";
  EXPECT_TRUE(has(sink.forwards()[1], "Down"));
  EXPECT_EQ(terminate(pid), 0);
  EXPECT_FALSE(has(read_file(dir.file("RegionMgr.RAS")), "CV001001"))
      << "an announced end writes no RAS record";
}

TEST_F(RegMgrProgram, ASilentExecutionDaemonIsDeclaredDownWithARasRecord) {
  write_config(peer_port, "MACHINE_UPDATE_INTERVAL = 2\n");
  launch();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(log_has("Machine Update Interval = 2"));
  CvMachine m(here.c_str());
  m.set_startd_state(string("Idle"));
  ASSERT_TRUE(report(m, true));
  ASSERT_TRUE(log_has("Marking startd available in machine object for " + here));
  EXPECT_TRUE(log_has("Startd on machine " + here + " is down"));
  EXPECT_TRUE(file_has(dir.file("RegionMgr.RAS"), "CV001001", 60000));
  EXPECT_TRUE(file_has(dir.file("RegionMgr.RAS"), "Corva_startd on machine " + here + " is down.", 60000));
  EXPECT_TRUE(eventually(
      [&] {
        for (const std::string& f : sink.forwards())
          if (has(f, "Down")) return true;
        return false;
      },
      30000))
      << "the resource manager is told";
  // The next update makes it available again.
  m.changeBits()->resetAllChangeBits();
  m.set_startd_state(string("Busy"));
  ASSERT_TRUE(report(m, false));
  EXPECT_TRUE(eventually(
      [&] { return log_count("Marking startd available in machine object for " + here) >= 2; }, 30000));
  EXPECT_EQ(terminate(pid), 0);
}

#ifdef CVR_RESOURCE_MGR_BIN
// With the real resource manager: an execution daemon's update reaches it
// through the region manager's forward, which it applies to its record of
// the machine.
TEST_F(RegMgrProgram, TheResourceManagerAppliesTheForwardedUpdate) {
  int resmgr_port = free_port();
  ASSERT_GT(resmgr_port, 0);
  write_config(resmgr_port);
  const std::string resmgr_log = dir.file("resmgr.log");
  start(CVR_RESOURCE_MGR_BIN, "Corva_resource_mgr", resmgr_log, resmgr_port, resmgr_pid);
  if (HasFatalFailure()) return;
  launch();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      file_has(resmgr_log, "REGION_MGR_UPDATE: update timestamp for region manager machine " + here, 60000));
  CvMachine m(here.c_str());
  m.set_startd_state(string("Idle"));
  ASSERT_TRUE(report(m, true));
  EXPECT_TRUE(log_has("Forwarding startd update info to resource manager daemon."));
  EXPECT_TRUE(file_has(resmgr_log,
                       "ForwardStartdInfoInboundTransaction::do_command(): Forwarding startd update info to "
                       "central manager daemon.",
                       60000));
  EXPECT_FALSE(has(read_file(resmgr_log), "refusing transaction 228"));
  EXPECT_EQ(terminate(pid), 0);
  EXPECT_EQ(terminate(resmgr_pid), 0);
}
#endif
