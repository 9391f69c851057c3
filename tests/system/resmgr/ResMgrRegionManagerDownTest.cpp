// The resource manager as a running program in a cluster with a region: a
// region manager (played by connections from its machine) announces itself
// (189) and forwards its machines' reports (228), then falls silent. Past the
// machine update interval the resource manager takes it down with every
// machine it reported: its log and its RAS log say so, the machine query
// (32) shows the machines down with their adapters unreachable, the region
// query (207) shows no active region manager. A later sign of life (208) is
// a bad state; a new announcement makes the region manager active again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvAdapter.h"
#include "config/CvMachine.h"
#include "config/CvRegion.h"
#include "fwork/AllCommands.h"
#include "resmgr/tests/ForwardedDatum.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

namespace {

constexpr const char* kRegionManager = "127.0.0.7";
constexpr const char* kExec = "127.0.0.8";

class ResMgrRegionManagerDown : public ResMgrFixture {
 protected:
  ResMgrRegionManagerDown() : ResMgrFixture("resmgrregdown") {}
  void SetUp() override {
    ResMgrFixture::SetUp();
    if (HasFatalFailure()) return;
    write_config("root", free_port(), free_port(),
                 "MACHINE_UPDATE_INTERVAL = 2\nLOG = " + dir.path() + "\n" +
                     "[region east]\nregion_mgr_list = " + kRegionManager + "\n" + "[machine " +
                     kRegionManager + "]\nregion = east\n" + "[machine " + kExec + "]\nregion = east\n");
    launch();
  }
  // The region manager's announcement of region east (189).
  bool announce() {
    ResMgrClient rm(port, kRegionManager);
    return rm.ok() && rm.tell(RegMgrNotifyCmd, [](CvStream& s) {
      Ref<CvRegion> r(new CvRegion, "test");
      r->set_name(string("east"));
      r->set_adapterHeartbeatInterval(5);
      r->set_adapterHeartbeatRetries(2);
      Element* e = r.get();
      return s.route(e) != 0;
    });
  }
  // The machines of the region as the machine query answers them, by name:
  // "<startd state>/<heartbeat status of each adapter>".
  bool machines(std::map<std::string, std::string>& out) {
    ResMgrClient client(port, "127.0.0.3");
    if (!client.ok()) return false;
    auto* q = new QueryParms(CMD_FROM_USER);
    q->get_ref("test");
    q->Flag = QUERY_HOST;
    q->HostList.insert(string(kRegionManager));
    q->HostList.insert(string(kExec));
    std::vector<Element*> got;
    int ending = -1;
    bool ok = client.query(QueryMachinesCmd, q, got, ending);
    q->rel_ref("test");
    out.clear();
    for (Element* e : got) {
      if (auto* m = dynamic_cast<CvMachine*>(e)) {
        std::string shown = m->get_startd_state().c_str();
        CvMachine::AdapterCursor c = nullptr;
        for (CvAdapter* a = m->getFirstAdapter(c); a; a = m->getNextAdapter(c))
          shown += std::string("/") + heartbeatStatusName(a->adapterHeartbeatStatusValue());
        out[m->name()] = shown;
      }
      release_element(e);
    }
    return ok;
  }
  // The active region manager of east as the region query answers it.
  std::string active_region_manager() {
    ResMgrClient client(port, "127.0.0.3");
    std::vector<Element*> got;
    int ending = -1;
    std::string active = "(no answer)";
    if (!client.ok() || !client.query(QueryRegionsCmd, QUERY_ALL, "root", got, ending)) return active;
    for (Element* e : got) {
      auto* r = dynamic_cast<CvRegion*>(e);
      string name, a;
      if (r) r->get_name(name);
      if (r && name == "east") {
        r->get_activeRegMgr(a);
        active = a.c_str();
      }
      release_element(e);
    }
    return active;
  }
};

}  // namespace

TEST_F(ResMgrRegionManagerDown, ASilentRegionManagerTakesItsMachinesAndItsRegionDown) {
  SentGroup g("east_rack");
  int n = 1;
  for (const char* name : {kRegionManager, kExec}) {
    CvMachine& m = g.member(name);
    m.setMyRegion(string("east"));
    m.set_startd_state(string("Idle"));
    auto* a = new CvAdapter;
    a->setMyName(string("en0"));
    a->set_interface_address(AfInet, "10.0.0." + string::format("%d", n++));
    a->set_interface_netmask(AfInet, string("255.255.255.0"));
    a->set_heartbeat_status(HB_UP);
    CvMachine::AdapterCursor c = nullptr;
    m.adapterList().insert_last(a, c);
  }
  // The announcement and the forward must both land within one interval
  // (2 s); on a busy machine the forward may come after the time-out and be
  // refused, so the region manager announces itself and forwards again.
  const std::string joined =
      std::string("Machine ") + kExec + " is now under region manager " + kRegionManager + ".";
  bool forwarded = false;
  for (int attempt = 0; attempt < 5 && !forwarded; ++attempt) {
    ASSERT_TRUE(announce());
    ResMgrClient rm(port, kRegionManager);
    ASSERT_TRUE(rm.ok());
    ASSERT_TRUE(rm.sendDatum(ForwardStartdInfoTransaction, g.datum()));
    forwarded = log_has(joined, 10000);
  }
  ASSERT_TRUE(forwarded) << read_file(log());
  EXPECT_TRUE(log_has("REGION_MGR_NOTIFY: region east : adapter_heartbeat_interval is 5"));
  EXPECT_TRUE(log_has(std::string("Marking startd available in machine object for ") + kExec));
  // Then the region manager says nothing more.

  const std::string down = std::string("Region manager ") + kRegionManager +
                           " is down, mark all the machines reported by this region manager as down.";
  ASSERT_TRUE(log_has(down, 60000)) << read_file(log());
  EXPECT_TRUE(log_has(std::string("Startd on machine ") + kExec + " is down"));
  std::string ras;
  // The RAS writer appends what waits at least every 10 seconds.
  EXPECT_TRUE(eventually(
      [&] {
        ras = read_file(dir.file("RM.RAS"));
        return ras.find("CV001003") != std::string::npos;
      },
      60000))
      << ras;
  EXPECT_NE(ras.find(std::string("Region manager ") + kRegionManager +
                     " is down, marking all the machines reported by this region manager as down."),
            std::string::npos)
      << ras;

  // The adapters are marked after the machines went down, in the same pass.
  std::map<std::string, std::string> shown;
  std::map<std::string, std::string> expected{{kRegionManager, "Down/HB_REGION_DOWN"},
                                              {kExec, "Down/HB_REGION_DOWN"}};
  EXPECT_TRUE(eventually([&] { return machines(shown) && shown == expected; }, 30000))
      << shown[kRegionManager] << " " << shown[kExec];
  EXPECT_EQ(active_region_manager(), "None");

  {
    ResMgrClient rm(port, kRegionManager);
    ASSERT_TRUE(rm.ok());
    ASSERT_TRUE(rm.tell(RegmgrInfoTransaction, [](CvStream&) { return true; }));
  }
  EXPECT_TRUE(log_has(std::string("REGION_MGR_UPDATE: bad state! the machine ") + kRegionManager +
                      " is in REGMGR_DOWN now."));

  // Announced again, it serves the region again and its adapters wait for
  // its heartbeats. Its signs of life keep it from being timed out again
  // while the queries look.
  ASSERT_TRUE(announce());
  const std::string alive =
      std::string("REGION_MGR_UPDATE: update timestamp for region manager machine ") + kRegionManager;
  expected = {{kRegionManager, "Down/HB_UNKNOWN"}, {kExec, "Down/HB_UNKNOWN"}};
  std::string active;
  EXPECT_TRUE(eventually(
      [&] {
        ResMgrClient rm(port, kRegionManager);
        if (!rm.ok() || !rm.tell(RegmgrInfoTransaction, [](CvStream&) { return true; })) return false;
        active = active_region_manager();
        return active == kRegionManager && machines(shown) && shown == expected;
      },
      30000))
      << active << " " << shown[kRegionManager] << " " << shown[kExec];
  EXPECT_TRUE(log_has(alive));
}
