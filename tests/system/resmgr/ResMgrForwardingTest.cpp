// The resource manager as a running program passes what execution daemons
// report on: a scheduling daemon gets their protocol versions and the
// central manager their machine data (228, machine groups ending in "END"),
// once a second after reports. Reports are taken only from machines of the
// configuration, the central-manager notice only from the resource
// manager's own machine. The daemons are played by peers and connections
// in this process; a private MUNGE daemon proves who they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "net/CvRouteDaemon.h"
#include "fwork/InboundTransAction.h"
#include "net/LocalHost.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/SimpleVector.h"
#include "util/testing/FileText.h"

namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What one 228 told a scheduling daemon: names and versions, in order.
struct Versions {
  std::vector<std::string> names;
  std::vector<int> versions;
};

// Plays the scheduling daemons of the test: takes the registration list
// (210) and records the version lists (228) as a scheduling daemon reads
// them.
class SchedulerPeer : public TestPeer<SchedulerPeer> {
 public:
  ~SchedulerPeer() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(SchedulerRegistrationCmd, "SchedulerRegistration", CommandDriver<Skip>::run);
    commandTable->initCmd(ForwardStartdInfoTransaction, "ForwardStartdInfo", CommandDriver<VersionsIn>::run);
    return openStreamListener(0);
  }
  Recorder<Versions> got;

 private:
  class Skip : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
    }
  };
  class VersionsIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      Vector<string> names(0, 5);
      Vector<int> versions(0, 5);
      status = names.route(*stream) && versions.route(*stream) && stream->skiprecord();
      if (!status || !self()) return;
      Versions v;
      for (int i = 0; i < names.size(); ++i) v.names.push_back(names[i].c_str());
      for (int i = 0; i < versions.size(); ++i) v.versions.push_back(versions[i]);
      self()->got.add(v);
    }
  };
};

// One machine as a 228 buffer carried it to the central manager.
struct Carried {
  std::string group, machine, startd_state;
  bool ended;  // the buffer closed with "END"
};

// Plays the central manager: reads each 228 buffer, group name by group
// name up to "END", and records every machine each group carries.
class CentralManagerPeer : public TestPeer<CentralManagerPeer> {
 public:
  ~CentralManagerPeer() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(ForwardStartdInfoTransaction, "ForwardStartdInfo", CommandDriver<MachinesIn>::run);
    return openStreamListener(0);
  }
  Recorder<std::vector<Carried>> got;

 private:
  struct Collect {
    void operator()(CvMachine* m) {
      out->push_back({group, m->name(), m->get_startd_state().c_str(), false});
    }
    std::vector<Carried>* out;
    std::string group;
  };
  static std::vector<Carried> read_buffer(const std::string& bytes) {
    std::vector<Carried> out;
    CvStream buf(new BufferFileDesc(bytes));
    buf.decode();
    buf.routeFlag(make_route_flag(CV_XactResd, CV_XactCM, ForwardStartdInfoTransaction));
    for (int i = 0; i < 1000; ++i) {
      string name;
      if (!buf.route(name)) break;
      if (name == "END") {
        out.push_back({"END", "", "", true});
        break;
      }
      Element* e = nullptr;
      if (!Element::route_decode(buf, e) || !e) break;
      if (auto* g = dynamic_cast<CvMachineGroup*>(e)) {
        Collect c{&out, name.c_str()};
        g->traverseMemberMachines(c, CvMachineGroup::NONE);
      }
      release_element(e);
    }
    return out;
  }
  class MachinesIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      char* bytes = nullptr;
      int len = 0;
      status = stream->route_bytes(bytes, len) && stream->skiprecord();
      std::string data(bytes ? bytes : "", bytes ? static_cast<size_t>(len) : 0);
      delete[] bytes;
      if (status && self()) self()->got.add(read_buffer(data));
    }
  };
};

// A connection to the resource manager that can also send the master's
// central-manager notice (67).
class Conn : public ResMgrClient {
 public:
  using ResMgrClient::ResMgrClient;
  bool cmNotify(const char* cm) {
    return tell(CMnotifyCmd, [cm](CvStream& st) {
      string name(cm);
      return st.route(name) != 0;
    });
  }
};

class ResMgrForwarding : public ResMgrFixture {
 protected:
  ResMgrForwarding() : ResMgrFixture("resmgrfwd") {}
  void SetUp() override {
    ResMgrFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(schedd_port = schedds.start(), 0);
    ASSERT_GT(cm_port = cm.start(), 0);
    write_config("root", free_port(), schedd_port,
                 "CENTRAL_MANAGER_LIST = 127.0.0.1\nCENTRAL_MANAGER_STREAM_PORT = " + std::to_string(cm_port) +
                     "\n[machine 127.0.0.5]\nschedd_runs_here = 1\n[machine 127.0.0.7]\ncpus = 2\n");
    launch();
  }
  // Whether a buffer the central manager got carries machine in state.
  static bool carries(const std::vector<Carried>& buffer, const char* machine, const char* state) {
    bool found = false;
    for (const Carried& c : buffer) found |= c.machine == machine && c.startd_state == state;
    return found && !buffer.empty() && buffer.back().ended;
  }

  SchedulerPeer schedds;
  CentralManagerPeer cm;
  int schedd_port = 0;
  int cm_port = 0;
};

}  // namespace

TEST_F(ResMgrForwarding, ReportsReachTheSchedulingDaemonsAndTheCentralManager) {
  Conn schedd(port, "127.0.0.5");
  ASSERT_TRUE(schedd.ok());
  EXPECT_EQ(schedd.reset(), 0x10000);
  EXPECT_TRUE(log_has("Schedd on machine 127.0.0.5 is up"));
  // The reset is answered before the versions of the running execution
  // daemons (none yet) are gathered for it.
  EXPECT_TRUE(log_has("schedd size: 1, mach_list size: 0"));

  Conn startd(port, "127.0.0.7");
  ASSERT_TRUE(startd.ok());
  CvMachine m("127.0.0.7");
  m.set_startd_state(string("Idle"));
  m.set_cpus(2);
  ASSERT_TRUE(startd.startdReport(m, true));

  // The scheduling daemon learns the version the execution daemon speaks.
  EXPECT_TRUE(schedds.got.waitForAny(
      [](const Versions& v) {
        return v.names == std::vector<std::string>{"127.0.0.7"} && v.versions == std::vector<int>{CV_PROTOCOL_VERSION};
      },
      30000));
  // The central manager gets the machine in its generated group, then END.
  EXPECT_TRUE(cm.got.waitForAny([](const std::vector<Carried>& b) { return carries(b, "127.0.0.7", "Idle"); },
                                30000));
  auto first = cm.got.items();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].front().group, "+127.0.0.7");

  // A later report with changed fields only goes on as well.
  m.changeBits()->resetAllChangeBits();
  m.set_startd_state(string("Busy"));
  ASSERT_TRUE(startd.startdReport(m, false));
  EXPECT_TRUE(cm.got.waitForAny([](const std::vector<Carried>& b) { return carries(b, "127.0.0.7", "Busy"); },
                                30000));
  // Versions already forwarded are not sent again, but a scheduling daemon
  // that resets gets those of every execution daemon that runs. A pass
  // queues the versions before the machines it sends on, so the log is
  // complete for the pass that carried "Busy".
  EXPECT_EQ(count_of(read_file(log()), "Forwarding startd update info to schedd on machine 127.0.0.5."), 1);
  EXPECT_EQ(schedds.got.items().size(), 1u);
  EXPECT_EQ(schedd.reset(), 0x10000);
  EXPECT_TRUE(schedds.got.waitFor([](const std::vector<Versions>& all) { return all.size() == 2; }, 30000));
  EXPECT_EQ(schedds.got.items().back().names, std::vector<std::string>{"127.0.0.7"});
}

TEST_F(ResMgrForwarding, StrangersAreNotHeard) {
  // A daemon of a machine the configuration does not name.
  {
    Conn forged(port, "127.0.0.8");
    ASSERT_TRUE(forged.ok());
    CvMachine m("127.0.0.8");
    m.set_startd_state(string("Idle"));
    forged.startdReport(m, true);
    EXPECT_TRUE(log_has("refusing transaction 20 from 127.0.0.8: the sender is not a machine of the cluster"));
  }
  // The central-manager notice from another machine than the resource
  // manager's own.
  {
    Conn other(port, "127.0.0.7");
    ASSERT_TRUE(other.ok());
    other.cmNotify("evil.test");
    EXPECT_TRUE(log_has("refusing transaction 67 from 127.0.0.7"));
  }
  EXPECT_EQ(read_file(log()).find("Received new central manager evil.test"), std::string::npos);
  // From the resource manager's own machine it is taken.
  Conn master(port, local_host_name().c_str());
  ASSERT_TRUE(master.ok());
  master.cmNotify("127.0.0.1");
  EXPECT_TRUE(log_has("CM_NOTIFY: Received new central manager 127.0.0.1."));
  EXPECT_EQ(read_file(log()).find("Startd on machine 127.0.0.8"), std::string::npos);
}
