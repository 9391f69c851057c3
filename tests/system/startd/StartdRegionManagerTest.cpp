// The execution daemon and the region manager of its region: a daemon
// whose region lists a region manager sends its machine records there
// instead of to the resource manager; the master's notice of a new region
// manager (RegMgrNotifyCmd 189) has the old one told to stop watching the
// node (RemoveStartdMonitoringCmd 201) and the records go to the new one;
// a region manager that cannot be reached past the time-out is reported to
// the master of the machine (RegMgrTimeoutCmd 197). The managers and the
// master are peers in this process; the two region managers listen on the
// same port of two loopback addresses, as two hosts of one cluster would.
#include <string>
#include <vector>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/InboundTransAction.h"
#include "sdo/CvStream.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

// Plays a manager of one kind (N tells the instances apart): records the
// command numbers it is sent, with the string a 197 carries; answers an
// energy request with 0 (the energy function is off) and nothing else (the
// records, the removal request and the time-out read no answer).
template <int N>
class ManagerStandIn : public TestPeer<ManagerStandIn<N>> {
 public:
  ~ManagerStandIn() override { this->stop(); }
  int start(int port, const char* address) {
    this->initialize(0, nullptr);
    for (int c : {StartdInfoTransaction, RemoveStartdMonitoringCmd, StartdShutdownCmd})
      this->commandTable->initCmd(c, command_name(c), CommandDriver<Skip>::run);
    this->commandTable->initCmd(GetEnergyCoEfficientsCmd, "GetEnergyCoEfficients", CommandDriver<EnergyOff>::run);
    this->commandTable->initCmd(RegMgrTimeoutCmd, "RegMgrTimeout", CommandDriver<Named>::run);
    return this->openStreamListener(port, address);
  }
  std::vector<int> commands() {
    std::vector<int> out;
    for (auto& g : got_.items()) out.push_back(g.first);
    return out;
  }
  int count(int command) {
    int n = 0;
    for (int c : commands()) n += c == command;
    return n;
  }
  bool waitFor(int command, int n, int ms) {
    return got_.waitFor(
        [&](const std::vector<std::pair<int, std::string>>& got) {
          int k = 0;
          for (auto& g : got) k += g.first == command;
          return k >= n;
        },
        ms);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& g : got_.items())
      if (!g.second.empty()) out.push_back(g.second);
    return out;
  }

 private:
  static void note(int command, const std::string& name) {
    if (ManagerStandIn* p = ManagerStandIn::self()) p->got_.add({command, name});
  }
  class Skip : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (status) note(static_cast<int>(stream->routeFlag() & 0xffffff), "");
    }
  };
  class EnergyOff : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (!status) return;
      int off = 0;
      stream->encode();
      status = stream->route(off) && stream->endofrecord(1);
      note(GetEnergyCoEfficientsCmd, "");
    }
  };
  class Named : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      string name;
      status = stream->route(name) && stream->skiprecord();
      if (status) note(RegMgrTimeoutCmd, name.c_str());
    }
  };
  Recorder<std::pair<int, std::string>> got_;
};

using ResourceManager = ManagerStandIn<0>;
using FirstRegionManager = ManagerStandIn<1>;
using SecondRegionManager = ManagerStandIn<2>;
using Master = ManagerStandIn<3>;

class StartdRegionManager : public StartdProgram {
 protected:
  void SetUp() override {
    StartdProgram::SetUp();
    if (HasFatalFailure()) return;
    rm_port = rm.start(0, "127.0.0.1");
    ASSERT_GT(rm_port, 0);
  }
  // The cluster: this machine in region "r1", whose managers are listed;
  // each listed manager is a machine of the cluster.
  void configure_region(const std::string& managers, int regmgr_port, const std::string& extra = "") {
    std::string machines;
    for (const char* m : {"127.0.0.1", "127.0.0.2"}) machines += std::string("[machine ") + m + "]\n";
    configure("RESOURCE_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_STREAM_PORT = " + std::to_string(rm_port) +
              "\nREGION_MGR_STREAM_PORT = " + std::to_string(regmgr_port) +
              "\nPOLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\n" + extra + "[machine " +
              local_host_name().c_str() + "]\nregion = r1\n" + machines + "[region r1]\nregion_mgr_list = " +
              managers + "\n");
  }

  ResourceManager rm;
  int rm_port = 0;
};

TEST_F(StartdRegionManager, RecordsGoToTheBoundRegionManagerNotTheResourceManager) {
  FirstRegionManager regmgr;
  int port = regmgr.start(0, "127.0.0.1");
  ASSERT_GT(port, 0);
  configure_region("127.0.0.1, 127.0.0.2", port);
  start();
  ASSERT_TRUE(regmgr.waitFor(StartdInfoTransaction, 3, 60000)) << read_file(log());
  EXPECT_TRUE(log_has("region manager will run on 127.0.0.1"));
  EXPECT_EQ(rm.count(StartdInfoTransaction), 0) << "with a region manager bound, the resource manager gets none";
}

TEST_F(StartdRegionManager, ANoticeMovesTheRecordsAndTellsTheOldManagerToStopWatching) {
  FirstRegionManager first;
  SecondRegionManager second;
  // The same port on both addresses; one taken by another program is
  // tried again.
  int port = -1;
  for (int attempt = 0; attempt < 20 && port <= 0; ++attempt) {
    int p = first.start(0, "127.0.0.1");
    ASSERT_GT(p, 0);
    if (second.start(p, "127.0.0.2") == p) {
      port = p;
    } else {
      first.stop();
      second.stop();
    }
  }
  ASSERT_GT(port, 0) << "no port free on both loopback addresses";
  configure_region("127.0.0.1", port);
  start();
  ASSERT_TRUE(running()) << read_file(log());
  ASSERT_TRUE(first.waitFor(StartdInfoTransaction, 1, 60000)) << read_file(log());
  EXPECT_EQ(second.count(StartdInfoTransaction), 0);

  ASSERT_EQ(master_notice(RegMgrNotifyCmd, "127.0.0.2"), 0);
  EXPECT_TRUE(first.waitFor(RemoveStartdMonitoringCmd, 1, 60000)) << read_file(log());
  EXPECT_TRUE(second.waitFor(StartdInfoTransaction, 2, 60000)) << read_file(log());
  EXPECT_EQ(second.count(RemoveStartdMonitoringCmd), 0);
  EXPECT_TRUE(log_has("old region manager is 127.0.0.1, new region manager is 127.0.0.2"));
  // The records go to the new manager only from now on.
  int at_first = first.count(StartdInfoTransaction);
  ASSERT_TRUE(second.waitFor(StartdInfoTransaction, second.count(StartdInfoTransaction) + 2, 60000));
  EXPECT_EQ(first.count(StartdInfoTransaction), at_first);

  // The same manager again: nothing is sent to stop watching.
  ASSERT_EQ(master_notice(RegMgrNotifyCmd, "127.0.0.2"), 0);
  int records = second.count(StartdInfoTransaction);
  ASSERT_TRUE(second.waitFor(StartdInfoTransaction, records + 2, 60000));
  EXPECT_EQ(second.count(RemoveStartdMonitoringCmd), 0);
  EXPECT_EQ(first.count(RemoveStartdMonitoringCmd), 1);
  EXPECT_EQ(rm.count(StartdInfoTransaction), 0);
}

TEST_F(StartdRegionManager, ARegionManagerSilentPastTheTimeOutIsReportedToTheMaster) {
  Master master;
  int master_port = master.start(0, nullptr);
  ASSERT_GT(master_port, 0);
  // Nothing listens on the region manager's port; the time-out is one
  // second of heartbeat times two.
  configure_region("127.0.0.1", free_port(),
                   "MASTER_STREAM_PORT = " + std::to_string(master_port) +
                       "\nCENTRAL_MANAGER_HEARTBEAT_INTERVAL = 1\nCENTRAL_MANAGER_TIMEOUT = 2\n");
  start();
  ASSERT_TRUE(master.waitFor(RegMgrTimeoutCmd, 1, 90000)) << read_file(log());
  EXPECT_EQ(master.names().front(), "127.0.0.1");
  EXPECT_TRUE(log_has("regmgrRecovery: Region Manager \"127.0.0.1\" timed out after"));
  EXPECT_EQ(rm.count(StartdInfoTransaction), 0);
}

// A region whose manager list is empty binds no region manager: the
// daemon says so and reports to the resource manager.
TEST_F(StartdRegionManager, ARegionWithoutManagersIsIgnoredAndRecordsGoToTheResourceManager) {
  configure_region("", free_port());
  start();
  ASSERT_TRUE(running()) << read_file(log());
  EXPECT_TRUE(log_has("2512-644 No region manager was defined for region r1. The region is ignored."));
  EXPECT_TRUE(rm.waitFor(StartdInfoTransaction, 1, 60000)) << read_file(log());
}

}  // namespace
