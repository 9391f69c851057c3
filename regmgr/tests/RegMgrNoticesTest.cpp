// The region manager's three notices as the receiver reads them off the
// wire, and the region the resource manager's notice carries: this
// machine's region of the configuration, or no notice at all.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "RegMgrDaemon.h"
#include "RegMgrInfoOutboundTransAction.h"
#include "RegMgrNotifyOutboundTransAction.h"
#include "RegMgrnotifyRESDOutboundTransaction.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvRegion.h"
#include "config/tests/ConfigTestSupport.h"
#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// What t writes on a stream of its own: the whole output, record marks
// included.
std::string sent(OutboundTransAction* tx, bool* ok = nullptr) {
  Ref<OutboundTransAction> t(tx, "test");
  auto* out = new BufferFileDesc;
  CvStream s(out);
  bool done = t->executeCommand(&s) != 0;
  if (ok) *ok = done;
  return out->bytes();
}

// One record of the command number alone.
std::string number_alone(int code) {
  std::string bytes("\x80\0\0\x04", 4);
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((code >> shift) & 0xff);
  return bytes;
}

class RegMgrNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir_.path().empty());
  }
  void TearDown() override { config_test::forget_reads(); }
  // Reads text as the only cluster configuration read so far and makes the
  // regions, as the daemon's parameter read does.
  void read(const std::string& text) {
    config_test::forget_reads();
    std::string path = dir_.file("cluster.cfg");
    write_file(path, "RESOURCE_MANAGER_LIST = 127.0.0.1\n" + text);
    CvConfigParser parser;
    parser.parse_file(string(path.c_str()));
    ASSERT_NE(CvConfig::this_cluster, nullptr);
    CvConfig::this_cluster->configureRegions();
  }
  TempDir dir_{"regmgrnotices"};
};

}  // namespace

TEST_F(RegMgrNoticesTest, TheMasterNoticeAndTheSignOfLifeAreTheirNumberAlone) {
  struct Case {
    const char* what;
    OutboundTransAction* notice;
    int code;
  } cases[] = {
      {"189 to the master", new RegMgrNotifyOutboundTransAction, RegMgrNotifyCmd},
      {"208 to the resource manager", new RegMgrInfoOutboundTransAction, RegmgrInfoTransaction},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(sent(c.notice, &ok), number_alone(c.code)) << c.what;
    EXPECT_TRUE(ok) << c.what;
  }
}

TEST_F(RegMgrNoticesTest, TheRegionNoticeCarriesThisMachinesRegionOrIsNotMade) {
  const std::string here = local_host_name().c_str();
  struct Case {
    const char* what;
    std::string config;
    const char* region;  // null: no notice
    std::string logged;
  } cases[] = {
      {"a defined region",
       "[machine " + here + "]\nregion = east\n[region east]\nregion_mgr_list = " + here +
           " rm2\n[region west]\nregion_mgr_list = rm3\n",
       "east", ""},
      {"a region without a definition", "[machine " + here + "]\nregion = north\n[region east]\n", nullptr,
       "region north of machine " + here + " has no region definition"},
      {"no region", "[machine " + here + "]\n[region east]\n", nullptr, "names no region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    read(c.config);
    if (HasFatalFailure()) return;
    CvConfig::this_cluster->set_int(CV_VarAdapterHeartbeatInterval, 10);
    CvConfig::this_cluster->set_int(CV_VarAdapterHeartbeatRetries, 3);
    CaptureLog log(D_ALWAYS);
    auto region = Ref<CvRegion>::adopt(RegMgrDaemon::announcedRegion(), "test");
    if (!c.region) {
      EXPECT_FALSE(region);
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
      continue;
    }
    ASSERT_TRUE(region);
    bool ok = false;
    std::string bytes = sent(new RegMgrnotifyRESDOutboundTransaction(region.get()), &ok);
    EXPECT_TRUE(ok);
    // The number, then the region routed, in one record.
    std::string expected = number_alone(RegMgrNotifyCmd).substr(4);
    {
      auto* out = new BufferFileDesc;
      CvStream s(out);
      s.encode();
      Element* e = region.get();
      ASSERT_TRUE(s.route(e) && s.endofrecord(1));
      expected += out->bytes().substr(4);
    }
    unsigned mark = 0x80000000u | static_cast<unsigned>(expected.size());
    std::string framed;
    for (int shift = 24; shift >= 0; shift -= 8) framed += static_cast<char>((mark >> shift) & 0xff);
    EXPECT_EQ(bytes, framed + expected);
    // What the resource manager decodes.
    CvStream in(new BufferFileDesc(bytes));
    in.decode();
    int code = 0;
    Ref<CvRegion> got(new CvRegion, "test");
    Element* e = got.get();
    ASSERT_TRUE(in.route(code) && Element::route_decode(in, e) && in.skiprecord());
    EXPECT_EQ(code, RegMgrNotifyCmd);
    string name;
    Vector<string> managers;
    got->get_name(name);
    got->get_region_mgr_list(managers);
    EXPECT_STREQ(name.c_str(), c.region);
    ASSERT_EQ(managers.size(), 2);
    EXPECT_STREQ(managers[0].c_str(), here.c_str());
    EXPECT_STREQ(managers[1].c_str(), "rm2");
    // The heartbeat settings this daemon runs with.
    EXPECT_EQ(got->get_adapterHeartbeatInterval(), 10);
    EXPECT_EQ(got->get_adapterHeartbeatRetries(), 3);
  }
}
