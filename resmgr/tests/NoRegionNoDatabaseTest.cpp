// What the resource manager answers without regions and without a
// configuration database: energy requests are answered as disabled (249 the
// int 0, 247 -2 and the ending integer, 248 -2), the region query the ending
// integer alone, and a region manager's announcement marks its sender as an
// active region manager while finding no region of its own to apply.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "GetEnergyCoEfficientsCommand.h"
#include "QueryEnergyTags.h"
#include "QueryRegions.h"
#include "RegMgrNotifyCommand.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "RmDeleteETagCmdInboundTransaction.h"
#include "api/common/QueryParms.h"
#include "config/CvMachine.h"
#include "config/CvRegion.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {

// The bytes of one record that body writes.
std::string record(const std::function<bool(CvStream&)>& body) {
  // The stream writes into this buffer, and the bytes are copied out while the stream still
  // exists.
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  EXPECT_TRUE(body(s) && s.endofrecord(1));
  return out->bytes();
}

// A request as the query handlers read it: the parameters with their flags and the name "root".
// That name is merely claimed, since the requests here run without a peer identity.
std::string query_request(int flags) {
  return record([flags](CvStream& s) {
    Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "test");
    q->Flag = flags;
    q->Name = string("root");
    Element* e = q.get();
    return s.route(e) != 0;
  });
}

// What an answer holds, read in the order the handlers write it.
struct Reader {
  explicit Reader(const std::string& bytes) : s(new BufferFileDesc(bytes)) { s.decode(); }
  bool integer(int& v) { return s.route(v) != 0; }
  // A routed integer element (the ending integer).
  bool ending(int& v) {
    // Another type of object in this place makes the answer false. The element is released on both
    // outcomes.
    Element* e = nullptr;
    bool ok = Element::route_decode(s, e) && e && e->type() == CV_IntegerType && e->to_int(v);
    release_element(e);
    return ok;
  }
  bool end() { return s.skiprecord() != 0; }
  // Nothing follows the record just ended.
  bool nothing_more() {
    // The read is expected to fail, so a successful route means that the handler wrote more than
    // it should.
    int v = 0;
    return !s.route(v);
  }
  CvStream s;
};

struct NoRegionFixture : ::testing::Test {
  void SetUp() override {
    Thread::initialize();
    // The old count is saved and the global one raised in one step, for example 0 saved and 1 in
    // force. The sender is then given the new count, so that it belongs to the configuration in
    // force.
    saved_count = CvConfig::global_config_count++;
    sender = Machine::get_machine("regmgr.test");
    sender->rel_ref("test");  // the registry keeps its own
    rm()->set_config_count(CvConfig::global_config_count);
  }
  void TearDown() override {
    CvConfig::global_config_count = saved_count;
    // The registry outlives a test, so it is emptied here and the next test's get_machine does not
    // find this sender with its flags and time stamp.
    Machine::clearRegistry();
  }
  ResMgrMachine* rm() { return dynamic_cast<ResMgrMachine*>(sender); }
  // Runs t on a stream over request, as from the sender's machine; answers
  // what t wrote back.
  std::string run(InboundTransAction& t, const std::string& request) {
    // One buffer serves both directions: the handler reads the request from its front and its
    // answer is added behind. Cutting off request.size() bytes leaves the answer alone.
    auto* fd = new BufferFileDesc(request);
    CvStream s(fd);
    s.decode();
    t.setStream(&s);
    t.setMachine(sender);
    t.do_command();
    return fd->bytes().substr(request.size());
  }
  ResMgrDaemon d;
  Machine* sender = nullptr;
  int saved_count = 0;
};

}  // namespace

TEST_F(NoRegionFixture, EnergyRequestsAreAnsweredAsDisabled) {
  {
    SCOPED_TRACE("249, the coefficients");
    CaptureLog log(D_FULLDEBUG);
    GetEnergyCoEfficientsCommand t;
    // The request of this command is a record without fields, hence a body that writes nothing.
    Reader r(run(t, record([](CvStream&) { return true; })));
    int answer = -1;
    EXPECT_TRUE(r.integer(answer) && r.end());
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(r.nothing_more()) << "no coefficient set follows";
    EXPECT_NE(log.text().find("energy function is disabled"), std::string::npos) << log.text();
  }
  // The answer must be the same for both flags, because the feature being disabled decides it
  // before any selection of tags.
  for (int flags : {QUERY_ALL, QUERY_USER}) {
    SCOPED_TRACE("247, the energy tags, flags " + std::to_string(flags));
    CaptureLog log(D_ALWAYS);
    QueryEnergyTags t;
    Reader r(run(t, query_request(flags)));
    int count = 0, ending = -1;
    EXPECT_TRUE(r.integer(count) && r.ending(ending) && r.end());
    EXPECT_EQ(count, -2);
    EXPECT_EQ(ending, 0) << "no authenticated administrator asked";
    EXPECT_TRUE(r.nothing_more());
    EXPECT_NE(log.text().find("Energy aware has been disabled for this cluster."), std::string::npos);
  }
  // The order user, job id, tag, deadline is the order in which the handler reads them.
  std::string whole = record([](CvStream& s) {
    string user("alice"), job("host.12"), tag("tag1");
    int64_t deadline = 0;
    return s.route(user) && s.route(job) && s.route(tag) && s.route(deadline);
  });
  // Ends after the user, so the read of the job id fails. The handler then logs that error and
  // sends no acknowledgement, not even the -2 for a disabled feature.
  std::string user_only = record([](CvStream& s) {
    string user("alice");
    return s.route(user) != 0;
  });
  struct Case {
    const char* what;
    std::string request;
    bool acknowledged;
    const char* logged;
  } cases[] = {
      {"a whole request", whole, true, "Energy aware has been disabled for this cluster."},
      {"a request without its job id", user_only, false, "Error receiving job_id."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("248, ") + c.what);
    CaptureLog log(D_ALWAYS);
    RmDeleteETagCmdInboundTransaction t;
    std::string answer = run(t, c.request);
    EXPECT_EQ(!answer.empty(), c.acknowledged);
    if (c.acknowledged) {
      Reader r(answer);
      int ack = 0;
      EXPECT_TRUE(r.integer(ack) && r.end());
      EXPECT_EQ(ack, -2);
    }
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
}

// Both flags lead to the same bytes, the ending integer 0, so the log text is what tells the two
// paths apart.
TEST_F(NoRegionFixture, RegionQueryAnswersTheEndingIntegerAlone) {
  struct Case {
    int flags;
    const char* logged;
  } cases[] = {
      {QUERY_ALL, "cvrstatus: All regions sent"},
      {QUERY_HOST, "Unknown query regions command type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    CaptureLog log(D_FULLDEBUG);
    QueryRegions t;
    Reader r(run(t, query_request(c.flags)));
    int ending = -1;
    EXPECT_TRUE(r.ending(ending) && r.end());
    EXPECT_EQ(ending, 0);
    EXPECT_TRUE(r.nothing_more());
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
  // Parameters that cannot be read get nothing.
  QueryRegions t;
  // A well-formed record that holds a string where the parameters belong. The handler must fail on
  // the content, write nothing and report the failure through its status.
  std::string other = record([](CvStream& s) {
    string text("no parameters");
    return s.route(text) != 0;
  });
  EXPECT_TRUE(run(t, other).empty());
  EXPECT_FALSE(t.getStatus());
}

TEST_F(NoRegionFixture, RegionAnnouncementMarksTheSenderButFindsNoRegionHere) {
  std::string region = record([](CvStream& s) {
    Ref<CvRegion> announced(new CvRegion, "test");
    announced->set_name(string("east"));
    Element* e = announced.get();
    return s.route(e) != 0;
  });
  // A machine is a readable object of the wrong type, so this case reaches the handler's check of
  // the type and not a failed read.
  std::string not_a_region = record([](CvStream& s) {
    CvMachine m("other.test");
    Element* e = &m;
    return s.route(e) != 0;
  });
  struct Case {
    const char* what;
    std::string request;
    bool active;
    const char* logged;
  } cases[] = {
      {"another object", not_a_region, false,
       "REGION_MGR_NOTIFY: Failed to received region object from machine regmgr.test."},
      {"a region", region, true,
       "REGION_MGR_NOTIFY: bad state! Receive REGION_MGR_NOTIFY from machine regmgr.test, but there is no "
       "region definition for east on Resource Manager machine."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one sender. Its flag and time stamp are cleared so that what is checked
    // afterwards was set by this case's request.
    rm()->clearFlag(ResMgrMachine::ACTIVE_REGION_MANAGER);
    rm()->set_regmgr_time_stamp(0);
    CaptureLog log(D_ALWAYS);
    RegMgrNotifyCommand t;
    EXPECT_TRUE(run(t, c.request).empty()) << "nothing is answered";
    // The sender is marked as soon as a region object has been received. The lookup of "east"
    // fails after that and does not undo the mark.
    EXPECT_EQ((rm()->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER) != 0, c.active);
    EXPECT_EQ(rm()->get_regmgr_time_stamp() > 0, c.active);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
}
