// The active scheduling daemon list of a real master that holds the
// resource-manager role: its fetches (14) reach the resource manager,
// played here by a peer that answers four names (B's scheduling daemon is
// not public); the list answer (15) is empty before a fetch was answered
// and rotated afterwards; and a master whose machine runs neither a
// scheduling nor an execution daemon tells the central manager so (169).
#include <chrono>
#include <mutex>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/InboundTransAction.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "tests/system/common/OrderSink.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/master/MasterFixture.h"
#include "thread/Thread.h"

namespace {

const std::vector<std::string> kNames = {"sla.test", "slb.test", "slc.test", "sld.test"};

// The stanzas of the four machines; B's scheduling daemon is not public.
std::string machine_stanzas() {
  std::string s;
  for (const std::string& n : kNames)
    s += "[machine " + n + "]\n" + (n == "slb.test" ? "schedd_public = 0\n" : "");
  return s;
}

// Plays the resource manager: records every fetch and answers it with the
// four names and the ending integer, as the resource manager answers.
class ResourceManagerPeer : public CvNetProcess {
 public:
  ~ResourceManagerPeer() override {
    closeListeners();
    stopConnections(10000);
    the = nullptr;
  }
  int start(int port) {
    the = this;
    initialize(0, nullptr);
    commandTable->initCmd(GetActiveScheddsCmd, "GetActiveSchedds", CommandDriver<FetchIn>::run);
    return openStreamListener(port);
  }
  // Whether the fetch's record held the code alone.
  Recorder<bool> fetches;

 private:
  static ResourceManagerPeer* the;
  class FetchIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      int extra = 0;
      const bool empty = !stream->route(extra);
      status = stream->skiprecord();
      stream->encode();
      for (const std::string& n : kNames) {
        Element* e = Element::allocate_string(n.c_str());
        status = status && stream->route(e);
        e->deallocate();
      }
      Element* end = Element::allocate_int(0);
      status = status && stream->route(end) && stream->endofrecord(1);
      end->deallocate();
      if (the) the->fetches.add(empty);
    }
  };
};
ResourceManagerPeer* ResourceManagerPeer::the = nullptr;

// The names of one answer to GetScheddListTx, or {"?"} when none came.
std::vector<std::string> schedd_list(int port) {
  ScheddClient c(port, host_name().c_str());
  if (!c.ok() || !c.command(GetScheddListTx) || !c.stream().endofrecord(1)) return {"?"};
  CvStream& s = c.stream();
  s.decode();
  Element* e = nullptr;
  if (!Element::route_decode(s, e) || !e) return {"?"};
  std::vector<std::string> out;
  auto* array = dynamic_cast<ArrayElement*>(e);
  if (!array) out.push_back("?");
  for (int i = 0; array && i < array->count(); ++i) {
    string n;
    out.emplace_back(array->at(i)->to_string(n).c_str());
  }
  release_element(e);
  s.skiprecord();
  return out;
}

TEST_F(MasterProgram, HoldingTheResourceManagerRoleTheMasterFetchesTheListAndAnswersItRotated) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  Thread::initialize();
  configure(machine_stanzas());
  start({"-f"});
  // The start-up checks refuse ports in use: the peer listens only once the
  // daemons run. The fetch sent at start finds nobody and is dropped.
  ASSERT_TRUE(all_started());
  EXPECT_EQ(schedd_list(ports["MASTER_STREAM_PORT"]), std::vector<std::string>{});
  ResourceManagerPeer rm;
  ASSERT_GT(rm.start(ports["RESOURCE_MANAGER_STREAM_PORT"]), 0);
  // The next fetches follow the back-off (5, 10, 20 s ...): two come.
  ASSERT_TRUE(rm.fetches.waitFor([](const std::vector<bool>& got) { return got.size() >= 2; }, 120000));
  for (bool empty : rm.fetches.items()) EXPECT_TRUE(empty);
  EXPECT_EQ(schedd_list(ports["MASTER_STREAM_PORT"]),
            (std::vector<std::string>{"sla.test", "slc.test", "sld.test"}));
  EXPECT_EQ(schedd_list(ports["MASTER_STREAM_PORT"]),
            (std::vector<std::string>{"slc.test", "sld.test", "sla.test"}));
  EXPECT_EQ(schedd_list(ports["MASTER_STREAM_PORT"]),
            (std::vector<std::string>{"sld.test", "sla.test", "slc.test"}));
  EXPECT_TRUE(log_has("Received 4 active schedds from central manager."));
}

TEST_F(MasterProgram, AMachineWithNeitherDaemonTellsTheCentralManager) {
  if (!root()) GTEST_SKIP() << "the master runs only as root";
  Thread::initialize();
  configure("[machine " + host_name() + "]\nschedd_runs_here = 0\nstartd_runs_here = 0\n");
  start({"-f"});
  ASSERT_TRUE(started("Corva_negotiator"));
  // The notice waits in its queue (retried) until the central manager
  // listens.
  OrderSink cm({SendDaemonsRunsHereCmd});
  ASSERT_GT(cm.start(ports["CENTRAL_MANAGER_STREAM_PORT"]), 0);
  ASSERT_TRUE(cm.waitFor(SendDaemonsRunsHereCmd, 1, 120000));
  SinkRecord r = cm.records.items().front();
  EXPECT_TRUE(r.whole);
  EXPECT_EQ(r.ints, (std::vector<int>{0, 0}));
}

}  // namespace
