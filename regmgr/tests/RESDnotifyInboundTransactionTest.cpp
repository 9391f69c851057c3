// The master's notice of a new resource manager (193): taken only from a
// cluster daemon of this machine; a notice without a name changes and
// sends nothing; a good one points the resource manager queue at the name.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "AdapterStatusTree.h"
#include "RESDnotifyInboundTransaction.h"
#include "RegMgrAdapter.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "SubnetCounts.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {

// Encodes a request into memory with the same stream class that reads it back. The bytes are taken
// only after endofrecord has closed the record, and a body that fails to encode is reported as a
// test failure.
std::string record(const std::function<bool(CvStream&)>& body) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  EXPECT_TRUE(body(s) && s.endofrecord(1));
  return out->bytes();
}

// Sets the four values that the filter cases vary, in the order the table of cases gives them.
PeerIdentity identity(bool authenticated, bool daemon, const char* address, const char* host) {
  PeerIdentity id;
  id.authenticated = authenticated;
  id.cluster_daemon = daemon;
  id.address = address;
  id.host = host;
  return id;
}

class RESDnotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread::initialize(); }
  // Runs t on a stream over request as the command loop does, with the
  // Configuration lock held shared; answers what t wrote back.
  std::string run(RESDnotifyInboundTransaction& t, const std::string& request) {
    auto* fd = new BufferFileDesc(request);
    CvStream s(fd);
    s.decode();
    t.setStream(&s);
    d.configLock.lockConfigRead("test");
    t.do_command();
    d.configLock.unlockConfig("test");
    // The buffer holds the request followed by anything written afterwards, so cutting off the
    // request's length leaves the answer. An empty result means nothing was answered.
    return fd->bytes().substr(request.size());
  }
  // Built anew for each test, so the resource manager queue starts without a name.
  RegMgrDaemon d;
};

}  // namespace

TEST_F(RESDnotifyTest, TakenOnlyFromAClusterDaemonOfThisMachine) {
  const string here = local_host_name();
  // The rows change one condition at a time. An authenticated cluster daemon is taken on loopback,
  // on a unix socket even with an empty host, or from another address when its host is this
  // machine's name; "other.test" with the same two flags is refused.
  struct Case {
    const char* what;
    bool has_peer;
    PeerIdentity id;
    int refused;
  } cases[] = {
      {"no identity", false, PeerIdentity(), 1},
      {"unauthenticated, on loopback", true, identity(false, false, "127.0.0.1", here.c_str()), 1},
      {"a user on loopback", true, identity(true, false, "127.0.0.1", here.c_str()), 1},
      {"a daemon of another machine", true, identity(true, true, "192.0.2.7", "other.test"), 1},
      {"the master over loopback", true, identity(true, true, "127.0.0.1", here.c_str()), 0},
      {"the master over a unix socket", true, identity(true, true, "unix", ""), 0},
      {"the master by this machine's name", true, identity(true, true, "192.0.2.8", here.c_str()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log(D_ALWAYS);
    RESDnotifyInboundTransaction t;
    // The first case leaves the identity unset, which must be refused just like a wrong one.
    if (c.has_peer) t.setPeerIdentity(&c.id);
    // 1 refuses the command and 0 lets it run.
    EXPECT_EQ(t.commandFilter(), c.refused);
    // The refusal line must appear exactly when the command is refused, so an accepted notice must
    // not log it either.
    EXPECT_EQ(log.text().find("RESD_NOTIFY: refusing transaction 193") != std::string::npos, c.refused == 1)
        << log.text();
  }
}

TEST_F(RESDnotifyTest, ANoticeWithoutANameChangesAndSendsNothing) {
  struct Case {
    const char* what;
    // Ready-made bytes, so a malformed request can stand beside encoded ones. The last case passes
    // its length, 12, because the text contains zero bytes and would otherwise be cut at the first
    // of them.
    std::string request;
  } cases[] = {
      {"an empty record", record([](CvStream&) { return true; })},
      {"an empty name", record([](CvStream& s) {
         string name;
         return s.route(name) != 0;
       })},
      {"a name longer than its record", std::string("\x80\0\0\x08\0\0\0\x20rm12", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log(D_ALWAYS | D_TRANSACTION);
    RESDnotifyInboundTransaction t;
    EXPECT_TRUE(run(t, c.request).empty()) << "nothing is answered";
    EXPECT_FALSE(t.getStatus());
    EXPECT_NE(log.text().find("RESD_NOTIFY: Can't receive RESD name from master."), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("RESDnotifyStartd"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("Sending region manager info"), std::string::npos) << log.text();
    // The daemon is shared by the three cases, so a name taken from any of them would still show
    // in the later checks.
    EXPECT_TRUE(d.managerQueues().resourceManager().empty());
  }
}

TEST_F(RESDnotifyTest, ANamedResourceManagerTakesTheQueue) {
  CaptureLog log(D_ALWAYS | D_TRANSACTION);
  RESDnotifyInboundTransaction t;
  std::string request = record([](CvStream& s) {
    string name("rm2.test");
    return s.route(name) != 0;
  });
  EXPECT_TRUE(run(t, request).empty()) << "nothing is answered";
  // The opposite of the cases without a name: status is true here, though the sender gets no
  // answer in either situation.
  EXPECT_TRUE(t.getStatus());
  EXPECT_NE(log.text().find("RESDnotifyStartd resmgr rm2.test"), std::string::npos) << log.text();
  EXPECT_STREQ(d.managerQueues().resourceManager().c_str(), "rm2.test");
  EXPECT_NE(log.text().find("Sending region manager info to resource manager daemon."), std::string::npos)
      << log.text();
}

TEST_F(RESDnotifyTest, ANewResourceManagerResetsEveryAdaptersHeartbeat) {
  Ref<RegMgrMachine> m(new RegMgrMachine("node-a"), "test");
  for (const char* address : {"10.0.0.2", "10.0.0.3"}) {
    Ref<CvAdapter> i(new CvAdapter, "test");
    i->set_interface_address(AfInet, address);
    i->set_interface_netmask(AfInet, "255.255.255.0");
    Ref<RegMgrAdapter> r(new RegMgrAdapter(*i, m.get(), AfInet), "test");
    ASSERT_EQ(d.adapterStatus().addAdapterToStatusPath(r.get()), 1);
    TracedLock l(r->lock, TracedLock::WRITE, "test", __LINE__, "RegMgrAdapter");
    // Filing counted the record as unknown, so the count is moved by hand along with the record's
    // status. After both rounds the subnet has 0 unknown, 2 up and 2 in total.
    d.subnets().interfaceStatusChangeOnSubnet("10.0.0.0", HB_UNKNOWN, HB_UP);
    r->setAdapterHeartbeatStatusValue(HB_UP);
  }
  // A notice without a name resets nothing.
  RESDnotifyInboundTransaction refused;
  // Run before the good notice while the records are still HB_UP; afterwards an unwanted reset
  // could not be told from the expected one.
  run(refused, record([](CvStream&) { return true; }));
  EXPECT_EQ(d.adapterStatus().findAdapterByIpAddress("10.0.0.2")->adapterHeartbeatStatusValue(), HB_UP);

  RESDnotifyInboundTransaction t;
  run(t, record([](CvStream& s) {
        string name("rm3.test");
        return s.route(name) != 0;
      }));
  for (const char* address : {"10.0.0.2", "10.0.0.3"})
    EXPECT_EQ(d.adapterStatus().findAdapterByIpAddress(address)->adapterHeartbeatStatusValue(), HB_UNKNOWN)
        << address;
  SubnetTracker c;
  ASSERT_TRUE(d.subnets().tracker("10.0.0.0", c));
  // Both interfaces have moved from up back to unknown and the total is still 2, so the reset
  // changed the counts along with the records and removed nothing.
  EXPECT_EQ(c._unknownInterfaces, 2);
  EXPECT_EQ(c._upInterfaces, 0);
  EXPECT_EQ(c._totalInterfaces, 2);
}
