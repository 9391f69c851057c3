// The machine monitor in a cluster with regions: execution daemons are not
// timed out one by one; a region manager silent for more than an interval
// is, and with it every machine it reported (one down event and RAS record
// each, "CV001003" for the region manager), its region gets "None" as active
// region manager and the adapters of that region's machines HB_REGION_DOWN,
// one adapter event per machine. A later sign of life is refused as a bad
// state; a new announcement makes the region manager active again and its
// region's adapters unknown.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ForwardStartdInfoInboundTransaction.h"
#include "ForwardedDatum.h"
#include "RegMgrInfoInboundTransaction.h"
#include "RegMgrNotifyCommand.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/CvAdapter.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRegion.h"
#include "fwork/RASModule.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

CvRegion* make_region(const char* name, const char* active) {
  auto* r = new CvRegion;
  r->set_name(string(name));
  r->set_activeRegMgr(string(active));
  return r;
}

std::string active_of(CvRegion* r) {
  string a;
  r->get_activeRegMgr(a);
  return a.c_str();
}

// The region manager rm1.test of region east has forwarded the reports of
// east1 and east2 (up) and east3 (down); rm2.test serves region west, with
// west1. east1 has three adapters: one with an address and netmask, one
// without an address, one already marked HB_REGION_DOWN.
struct RegionMonitorTest : ::testing::Test {
  void SetUp() override {
    Thread::initialize();
    saved_count = CvConfig::global_config_count++;
    path = dir.file("RM.RAS");
    ras = std::make_unique<RASModule>(path.c_str(), 10, 1000, "", "python", "w");
    ASSERT_EQ(ras->processTraceFlags(""), 0);
    RASModule::setDefRASModule(ras.get());
    CvConfig::set_this_cluster(cluster.get());
    cluster->setRegions({east.get(), west.get()});

    rm1 = record_of("rm1.test", "east");
    rm2 = record_of("rm2.test", "west");
    for (const char* n : {"east1.test", "east2.test", "east3.test"}) record_of(n, "east");
    record_of("west1.test", "west");
    announce(rm1, "east");
    announce(rm2, "west");
    SentGroup g("rack");
    for (const char* n : {"east1.test", "east2.test", "east3.test"}) {
      CvMachine& m = g.member(n);
      m.setMyRegion(string("east"));
      m.set_startd_state(string(std::string(n) == "east3.test" ? "Down" : "Idle"));
    }
    ForwardStartdInfoInboundTransaction::Applied a =
        ForwardStartdInfoInboundTransaction::apply(g.datum(), rm1);
    ASSERT_EQ(a.updated, 3);
    SentGroup w("wrack");
    w.member("west1.test").setMyRegion(string("west"));
    w.member("west1.test").set_startd_state(string("Idle"));
    ASSERT_EQ(ForwardStartdInfoInboundTransaction::apply(w.datum(), rm2).updated, 1);

    ResMgrMachine* e1 = find("east1.test");
    addressed = adapter(e1, "en0", "10.0.0.1", "255.0.0.0", HB_UP);
    no_address = adapter(e1, "en1", "", "", HB_UP);
    already = adapter(e1, "en2", "10.0.1.1", "255.0.0.0", HB_REGION_DOWN);
    west_adapter = adapter(find("west1.test"), "en0", "10.1.0.1", "255.0.0.0", HB_UP);
  }
  void TearDown() override {
    RASModule::setDefRASModule(nullptr);
    CvConfig::set_this_cluster(nullptr);
    CvConfig::global_config_count = saved_count;
    CvMachineGroup::initialize();
    Machine::clearRegistry();
  }
  ResMgrMachine* record_of(const char* name, const char* region) {
    Machine* m = Machine::get_machine(name);
    m->rel_ref("test");  // the registry keeps its own
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    rm->set_config_count(CvConfig::global_config_count);
    rm->setMyRegion(string(region));
    return rm;
  }
  static ResMgrMachine* find(const char* name) {
    Machine* m = Machine::find_machine(name, 1);
    if (m) m->rel_ref("test");
    return dynamic_cast<ResMgrMachine*>(m);
  }
  static CvAdapter* adapter(ResMgrMachine* m, const char* name, const char* address, const char* netmask,
                            HeartbeatStatus_t hb) {
    auto* a = new CvAdapter;
    a->setMyName(string(name));
    a->set_interface_address(AfInet, string(address));
    a->set_interface_netmask(AfInet, string(netmask));
    a->set_config_state(CvAdapter::ADAPTER_STATUS_GOOD);
    a->setAdapterHeartbeatStatusValue(hb);
    CvMachine::AdapterCursor c = nullptr;
    m->adapterList().insert_last(a, c);
    return a;
  }
  // The region manager's announcement (189) as it comes on the wire.
  static void announce(ResMgrMachine* from, const char* region) {
    std::string bytes = forwarded_record([&](CvStream& s) {
      Ref<CvRegion> r(new CvRegion, "test");
      r->set_name(string(region));
      Element* e = r.get();
      return s.route(e) != 0;
    });
    RegMgrNotifyCommand t;
    CvStream s(new BufferFileDesc(bytes));
    s.decode();
    t.setStream(&s);
    t.setMachine(from);
    t.do_command();
    ASSERT_TRUE(t.getStatus());
  }
  std::string ras_text() {
    ras->flush();
    return read_file(path);
  }

  TempDir dir{"resmgrregion"};
  std::string path;
  std::unique_ptr<RASModule> ras;
  ResMgrDaemon d;
  Ref<CvCluster> cluster{new CvCluster, "test"};
  Ref<CvRegion> east{make_region("east", ""), "test"};
  Ref<CvRegion> west{make_region("west", ""), "test"};
  ResMgrMachine* rm1 = nullptr;
  ResMgrMachine* rm2 = nullptr;
  CvAdapter* addressed = nullptr;
  CvAdapter* no_address = nullptr;
  CvAdapter* already = nullptr;
  CvAdapter* west_adapter = nullptr;
  int saved_count = 0;
};

}  // namespace

TEST_F(RegionMonitorTest, ASilentRegionManagerTakesItsMachinesAndItsRegionsAdaptersDown) {
  ASSERT_EQ(active_of(east.get()), "rm1.test");
  ASSERT_EQ(rm1->machine_list_of_this_region().size(), 3u);
  for (const char* n : {"east1.test", "east2.test"})
    ASSERT_TRUE(find(n)->flags() & ResMgrMachine::STARTD_UP) << n;
  int stamp = rm1->get_regmgr_time_stamp();
  // rm2 keeps giving signs of life throughout.
  auto west_alive = [&](int at) { RegMgrInfoInboundTransaction::apply(rm2, at); };
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);

  // Exactly one interval of silence is not yet a time-out.
  west_alive(stamp + 300);
  EXPECT_EQ(d.monitor_machines(300, stamp + 300), 0);
  EXPECT_TRUE(rm1->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER);

  // The execution daemons last reported long ago, but their region manager
  // lives: with regions they are not timed out one by one.
  RegMgrInfoInboundTransaction::apply(rm1, stamp + 1000);
  west_alive(stamp + 1000);
  EXPECT_EQ(d.monitor_machines(300, stamp + 1000), 0);
  EXPECT_TRUE(find("east1.test")->flags() & ResMgrMachine::STARTD_UP);
  EXPECT_EQ(log.text().find("Startd on machine"), std::string::npos) << log.text();

  west_alive(stamp + 1301);
  EXPECT_EQ(d.monitor_machines(300, stamp + 1301), 2) << log.text();
  std::string text = log.text();
  EXPECT_EQ(count_of(text,
                     "Region manager rm1.test is down, mark all the machines reported by this region "
                     "manager as down."),
            1)
      << text;
  EXPECT_EQ(count_of(text, "Region manager rm2.test is down"), 0);
  struct Expect {
    const char* machine;
    int down_events, adapter_events;
  } expect[] = {
      {"east1.test", 1, 1}, {"east2.test", 1, 1}, {"east3.test", 0, 1},
      {"rm1.test", 0, 1},   {"west1.test", 0, 0}, {"rm2.test", 0, 0},
  };
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.machine);
    std::string m(e.machine);
    EXPECT_EQ(count_of(text, "Send CVR_MACHINE_DOWN_EVENT for machine " + m + " "), e.down_events);
    EXPECT_EQ(count_of(text, "Send CVR_MACHINE_UPDATE_ADAPTER_EVENT for machine " + m + " "),
              e.adapter_events);
    EXPECT_EQ(count_of(text, "Startd on machine " + m + " is down"), e.down_events);
  }
  EXPECT_FALSE(rm1->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER);
  EXPECT_TRUE(rm2->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER);
  EXPECT_EQ(active_of(east.get()), "None");
  EXPECT_EQ(active_of(west.get()), "rm2.test");
  EXPECT_STREQ(find("east1.test")->get_startd_state().c_str(), "Down");
  EXPECT_TRUE(find("west1.test")->flags() & ResMgrMachine::STARTD_UP);
  EXPECT_EQ(rm1->machine_list_of_this_region().size(), 3u) << "the list stays";
  EXPECT_EQ(find("east1.test")->my_region_manager(), rm1);

  struct AdapterCase {
    const char* what;
    CvAdapter* a;
    int hb, connection;
  } adapters[] = {
      {"with an address", addressed, HB_REGION_DOWN, CvAdapter::ADAPTER_STATUS_DOWN},
      {"without an address", no_address, HB_UP, CvAdapter::ADAPTER_STATUS_GOOD},
      {"already region-down", already, HB_REGION_DOWN, CvAdapter::ADAPTER_STATUS_DOWN},
      {"of another region", west_adapter, HB_UP, CvAdapter::ADAPTER_STATUS_GOOD},
  };
  for (const AdapterCase& c : adapters) {
    EXPECT_EQ(c.a->adapterHeartbeatStatusValue(), c.hb) << c.what;
    EXPECT_EQ(c.a->adapterConnectionStateValue(), c.connection) << c.what;
  }

  std::string records = ras_text();
  EXPECT_EQ(count_of(records, "CV001003"), 1) << records;
  EXPECT_EQ(count_of(records,
                     "Region manager rm1.test is down, marking all the machines reported by this region "
                     "manager as down."),
            1)
      << records;
  EXPECT_EQ(count_of(records, "CV001001"), 2) << records;
  EXPECT_EQ(count_of(records, "Corva_startd on machine east3.test is down."), 0) << records;

  // Once down, a later pass leaves it alone.
  log.clear();
  west_alive(stamp + 2000);
  EXPECT_EQ(d.monitor_machines(300, stamp + 2000), 0);
  EXPECT_EQ(log.text().find("Region manager rm1.test is down"), std::string::npos);

  // A later sign of life is a bad state and changes nothing.
  RegMgrInfoInboundTransaction::apply(rm1, stamp + 2001);
  EXPECT_NE(log.text().find("REGION_MGR_UPDATE: bad state! the machine rm1.test is in REGMGR_DOWN now."),
            std::string::npos)
      << log.text();
  EXPECT_EQ(rm1->get_regmgr_time_stamp(), stamp + 1000);

  // A new announcement: active again, the region's adapters unknown again
  // (those with an address and a netmask).
  announce(rm1, "east");
  EXPECT_TRUE(rm1->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER);
  EXPECT_EQ(active_of(east.get()), "rm1.test");
  EXPECT_EQ(addressed->adapterHeartbeatStatusValue(), HB_UNKNOWN);
  EXPECT_EQ(addressed->adapterConnectionStateValue(), CvAdapter::ADAPTER_STATUS_GOOD);
  EXPECT_EQ(already->adapterHeartbeatStatusValue(), HB_UNKNOWN);
  EXPECT_EQ(no_address->adapterHeartbeatStatusValue(), HB_UP);
  EXPECT_EQ(west_adapter->adapterHeartbeatStatusValue(), HB_UP);
}

// A region manager whose machine names a region the cluster does not
// define is still taken down; the region step says why it skips it.
TEST_F(RegionMonitorTest, ARegionManagerOfAnUndefinedRegionIsTakenDownAllTheSame) {
  ResMgrMachine* odd = record_of("rm3.test", "nowhere");
  RegMgrNotifyCommand::markActive(odd, 1000);
  int now = static_cast<int>(time(nullptr));
  RegMgrInfoInboundTransaction::apply(rm1, now);
  RegMgrInfoInboundTransaction::apply(rm2, now);
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  EXPECT_EQ(d.monitor_machines(300, now), 0) << "it reported no machines";
  EXPECT_FALSE(odd->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER);
  EXPECT_NE(log.text().find("Cannot find region data for region 'nowhere'. Ignored!"), std::string::npos)
      << log.text();
  EXPECT_EQ(active_of(east.get()), "rm1.test");
  EXPECT_EQ(addressed->adapterHeartbeatStatusValue(), HB_UP) << "no region lost its manager";
  EXPECT_EQ(count_of(ras_text(), "CV001003"), 1);
}

// Regions change nothing for the scheduling daemons: a silent one is taken
// down on its own, and the execution daemon of its machine stays up.
TEST_F(RegionMonitorTest, SchedulingDaemonsAreStillTimedOutOneByOne) {
  ResMgrMachine* w = find("west1.test");
  w->setFlag(ResMgrMachine::CONNECTED | ResMgrMachine::SCHEDD_UP);
  int stamp = w->get_time_stamp();
  for (ResMgrMachine* m : {rm1, rm2}) RegMgrInfoInboundTransaction::apply(m, stamp + 301);
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(d.monitor_machines(300, stamp + 301), 1);
  EXPECT_NE(log.text().find("Schedd on machine west1.test is down"), std::string::npos) << log.text();
  EXPECT_FALSE(w->flags() & (ResMgrMachine::CONNECTED | ResMgrMachine::SCHEDD_UP));
  EXPECT_TRUE(w->flags() & ResMgrMachine::STARTD_UP);
  EXPECT_EQ(log.text().find("Startd on machine"), std::string::npos) << log.text();
}
