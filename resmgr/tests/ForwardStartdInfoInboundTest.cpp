// A region manager's forwarded reports (228): the machine groups of the
// datum update the records the resource manager knows, under their machine
// locks, and never make a record for a machine or a group it does not know,
// whatever the datum says; a datum that breaks off keeps what came before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ForwardStartdInfoInboundTransaction.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SendStartdInfoOutboundTransaction.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/ContextList.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"

namespace {

// The bytes of one record that body writes.
std::string record(const std::function<bool(CvStream&)>& body) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  EXPECT_TRUE(body(s) && s.endofrecord(1));
  return out->bytes();
}

// A machine group outside the registry with members outside the machine
// table, as a region manager would send it.
struct SentGroup {
  explicit SentGroup(const char* name) { group.setMyName(string(name)); }
  ~SentGroup() {
    for (CvMachine* m : members) m->rel_ref("test");
  }
  CvMachine& member(const char* name) {
    auto* m = new CvMachine(name);
    m->get_ref("test");
    members.push_back(m);
    group.add_member(m);
    return *m;
  }
  bool write(CvStream& s) {
    string n(group.name.c_str());
    Element* e = &group;
    return s.route(n) && s.route(e);
  }
  struct Group : CvMachineGroup {
    using CvMachineGroup::name;
  } group;
  std::vector<CvMachine*> members;
};

bool end(CvStream& s) {
  string n("END");
  return s.route(n);
}

struct ForwardedReportsTest : ::testing::Test {
  void SetUp() override { Thread::initialize(); }
  void TearDown() override {
    CvMachineGroup::initialize();
    Machine::clearRegistry();
    Thread::loseControl();
  }
  ResMgrMachine* record_of(const char* name) {
    Machine* m = Machine::get_machine(name);
    m->rel_ref("test");  // the registry keeps its own
    return dynamic_cast<ResMgrMachine*>(m);
  }
  ResMgrDaemon d;
};

TEST_F(ForwardedReportsTest, KnownMachinesAreUpdatedAndUnknownMachinesAndGroupsAreNeverMade) {
  ResMgrMachine* a = record_of("fwd-a.test");
  ResMgrMachine* b = record_of("fwd-b.test");
  SentGroup g1("rack1"), g2("rack2");
  g1.member("fwd-a.test").set_cpus(6);
  g1.member("fwd-x.test").set_cpus(99);
  g2.member("fwd-b.test").set_cpus(8);
  std::string both = record([&](CvStream& s) { return g1.write(s) && g2.write(s) && end(s); });
  std::string second_broken = record([&](CvStream& s) {
    string n("rack2");
    int junk = 12345;
    return g1.write(s) && s.route(n) && s.route(junk);
  });
  // A list that asks its receiver to make a record for every name.
  std::string makes_records = record([&](CvStream& s) {
    s.routeListLocate(0);
    return g1.write(s) && end(s);
  });
  std::string no_end = record([&](CvStream& s) { return g1.write(s); });
  // A list entry whose key is not a machine name.
  std::string odd_key = record([&](CvStream& s) {
    string n("rack3");
    int group_type = CV_MachineGroupType, list_id = CV_VarMachineGroupMachineList, list_type = CV_ContextType;
    int items = CV_VarContextListItems, int_type = CV_IntegerType, seven = 7;
    return s.route(n) && s.route(group_type) && s.route(list_id) && s.route(list_type) && s.route(items) &&
           s.route(int_type) && s.route(seven);
  });
  struct Case {
    const char* what;
    std::string bytes;
    int groups, updated, dropped;
    bool complete;
    int a_cpus, b_cpus;
  } cases[] = {
      {"two groups with an unknown machine", both, 2, 2, 1, true, 6, 8},
      {"a list that asks for new records", makes_records, 1, 1, 1, true, 6, 1},
      {"the second group cannot be read", second_broken, 1, 1, 1, false, 6, 1},
      {"no END", no_end, 1, 1, 1, false, 6, 1},
      {"a list entry that names no machine", odd_key, 0, 0, 0, false, 1, 1},
      {"nothing", std::string(), 0, 0, 0, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a->set_cpus(1);
    b->set_cpus(1);
    CaptureLog log(D_ALWAYS);
    ForwardStartdInfoInboundTransaction::Applied r = ForwardStartdInfoInboundTransaction::apply(c.bytes);
    EXPECT_EQ(r.groups, c.groups);
    EXPECT_EQ(r.updated, c.updated);
    EXPECT_EQ(r.dropped, c.dropped);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_EQ(a->get_cpus(), c.a_cpus);
    EXPECT_EQ(b->get_cpus(), c.b_cpus);
    EXPECT_EQ(Machine::find_machine("fwd-x.test", 1), nullptr) << "no record is made for an unknown machine";
    for (const char* group : {"rack1", "rack2", "rack3"})
      EXPECT_EQ(CvMachineGroup::find_machine_group(string(group)), nullptr) << group;
    EXPECT_EQ(log.text().find("fwd-x.test of machine group rack1 is not known") != std::string::npos,
              c.dropped > 0)
        << log.text();
  }
}

// A forwarded report counts as a report of the machine: the record becomes
// available (or goes down), joins its machine group and so goes on to the
// central manager, as a direct report's record does.
TEST_F(ForwardedReportsTest, AForwardedReportIsAppliedAndPassedOnToTheCentralManager) {
  ResMgrMachine* a = record_of("fwd-a.test");
  ResMgrMachine* b = record_of("fwd-b.test");
  SentGroup g("rack1");
  g.member("fwd-a.test").set_startd_state(string("Idle"));
  g.member("fwd-b.test").set_startd_state(string("Down"));
  std::string bytes = record([&](CvStream& s) { return g.write(s) && end(s); });
  CaptureLog log(D_ALWAYS);
  ForwardStartdInfoInboundTransaction::Applied r =
      ForwardStartdInfoInboundTransaction::apply(bytes, "rm.test");
  ASSERT_TRUE(r.complete);
  ASSERT_EQ(r.updated, 2);
  const unsigned heard = ResMgrMachine::CONTACTED | ResMgrMachine::STARTD_REPORT_APPLIED;
  EXPECT_EQ(a->flags() & (heard | ResMgrMachine::STARTD_UP), heard | ResMgrMachine::STARTD_UP);
  EXPECT_EQ(b->flags() & (heard | ResMgrMachine::STARTD_UP), heard) << "a report of Down leaves it down";
  EXPECT_NE(log.text().find("Marking startd available in machine object for fwd-a.test"), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("Marking startd available in machine object for fwd-b.test"), std::string::npos);
  EXPECT_GT(a->get_time_stamp(), 0);
  std::string to_cm;
  ASSERT_TRUE(SendStartdInfoOutboundTransaction::bufferMachineGroups(to_cm, nullptr));
  EXPECT_NE(to_cm.find("fwd-a.test"), std::string::npos) << "the central manager gets the machine";
  EXPECT_NE(to_cm.find("Idle"), std::string::npos);
  EXPECT_EQ(CvMachineGroup::find_machine_group(string("rack1")), nullptr)
      << "the forward's group is not made";
}

}  // namespace
