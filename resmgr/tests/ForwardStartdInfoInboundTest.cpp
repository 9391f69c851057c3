// A region manager's forwarded reports (228): the machine groups of the
// datum update the records the resource manager knows, under their machine
// locks, and never make a record for a machine or a group it does not know,
// whatever the datum says; a datum that breaks off keeps what came before.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ForwardStartdInfoInboundTransaction.h"
#include "ForwardedDatum.h"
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

// A body that returns false fails the running test through EXPECT_TRUE in forwarded_record, yet
// its bytes are still returned, so a datum that is meant to break off must have a body whose own
// writes all succeed.
std::string record(const std::function<bool(CvStream&)>& body) {
  return forwarded_record(body);
}
// The closing word stands where the next group's name would, so a datum has to end with it after
// its last whole group.
bool end(CvStream& s) {
  return forwarded_end(s);
}

// The daemon member is constructed before SetUp and destroyed after TearDown, so it exists while
// both registries are emptied. It has to be there before record_of makes a record, because the
// cast to ResMgrMachine depends on the factory it installs.
struct ForwardedReportsTest : ::testing::Test {
  void SetUp() override { Thread::initialize(); }
  void TearDown() override {
    CvMachineGroup::initialize();
    Machine::clearRegistry();
    Thread::loseControl();
  }
  // The pointer returned is borrowed: the reference from get_machine is given back at once, so it
  // holds good until TearDown clears the registry. It would be null if the record were of another
  // class.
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
  // The members made here are separate objects from records a and b although they share their
  // names. A value such as 6 can therefore reach a through the encoded bytes alone.
  SentGroup g1("rack1"), g2("rack2");
  g1.member("fwd-a.test").set_cpus(6);
  g1.member("fwd-x.test").set_cpus(99);
  g2.member("fwd-b.test").set_cpus(8);
  std::string both = record([&](CvStream& s) { return g1.write(s) && g2.write(s) && end(s); });
  // The first group is whole, but after the name rack2 comes the integer 12345 where a group
  // element belongs. Reading stops there with rack1 already applied, so a has 6 cpus, b keeps 1
  // and complete is false.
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
    // This spells out a group by hand as far as its first list entry: name, group type, member
    // list field, list type, items marker, then an integer key of 7. It breaks off inside the
    // first group before any machine is named, hence zero in all three counts.
    string n("rack3");
    int group_type = CV_MachineGroupType, list_id = CV_VarMachineGroupMachineList, list_type = CV_ContextType;
    int items = CV_VarContextListItems, int_type = CV_IntegerType, seven = 7;
    return s.route(n) && s.route(group_type) && s.route(list_id) && s.route(list_type) && s.route(items) &&
           s.route(int_type) && s.route(seven);
  });
  // The counts cover the whole datum. For the first case, rack1 brings fwd-a (updated) and fwd-x
  // (dropped) and rack2 brings fwd-b (updated), which gives 2 groups, 2 updated and 1 dropped.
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
    // Both records are shared by all cases, so they go back to 1 each time. Otherwise the 6 left
    // by an earlier case would hide a case that failed to update, and 1 is also what an untouched
    // record must show.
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
    // The lookup has to be find_machine, since get_machine, which record_of uses to make its
    // records, would itself create the one whose absence is checked.
    EXPECT_EQ(Machine::find_machine("fwd-x.test", 1), nullptr) << "no record is made for an unknown machine";
    for (const char* group : {"rack1", "rack2", "rack3"})
      EXPECT_EQ(CvMachineGroup::find_machine_group(string(group)), nullptr) << group;
    // Comparing two truth values checks both directions: the message must appear when a machine
    // was dropped and must be missing when none was.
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
  ResMgrMachine* rm = record_of("rm.test");
  SentGroup g("rack1");
  g.member("fwd-a.test").set_startd_state(string("Idle"));
  g.member("fwd-b.test").set_startd_state(string("Down"));
  std::string bytes = record([&](CvStream& s) { return g.write(s) && end(s); });
  CaptureLog log(D_ALWAYS);
  ForwardStartdInfoInboundTransaction::Applied r =
      ForwardStartdInfoInboundTransaction::apply(bytes, rm);
  ASSERT_TRUE(r.complete);
  ASSERT_EQ(r.updated, 2);
  // Both reporters must carry these two flags, so STARTD_UP alone tells Idle from Down. The masks
  // below keep other flags from affecting the comparison.
  const unsigned heard = ResMgrMachine::CONTACTED | ResMgrMachine::STARTD_REPORT_APPLIED;
  EXPECT_EQ(a->flags() & (heard | ResMgrMachine::STARTD_UP), heard | ResMgrMachine::STARTD_UP);
  EXPECT_EQ(b->flags() & (heard | ResMgrMachine::STARTD_UP), heard) << "a report of Down leaves it down";
  EXPECT_NE(log.text().find("Marking startd available in machine object for fwd-a.test"), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("Marking startd available in machine object for fwd-b.test"), std::string::npos);
  EXPECT_GT(a->get_time_stamp(), 0);
  std::string to_cm;
  // The buffer is built from the registered machine groups, so finding fwd-a.test in it shows that
  // the record joined one. That group is not rack1, which the check below finds unregistered.
  ASSERT_TRUE(SendStartdInfoOutboundTransaction::bufferMachineGroups(to_cm, nullptr));
  EXPECT_NE(to_cm.find("fwd-a.test"), std::string::npos) << "the central manager gets the machine";
  EXPECT_NE(to_cm.find("Idle"), std::string::npos);
  EXPECT_EQ(CvMachineGroup::find_machine_group(string("rack1")), nullptr)
      << "the forward's group is not made";

  // The energy functions follow a forwarded machine's flag as they follow a
  // direct report's.
  EXPECT_EQ(a->energy_capable(), 0);
  // A second sender of the same name can exist beside the first because neither is in the machine
  // table. This datum leaves out fwd-b, whose energy flag must therefore stay 0.
  SentGroup again("rack1");
  again.member("fwd-a.test").set_energy_aware_enabled(1);
  std::string energy = record([&](CvStream& s) { return again.write(s) && end(s); });
  ASSERT_EQ(ForwardStartdInfoInboundTransaction::apply(energy, rm).updated, 1);
  EXPECT_EQ(a->energy_capable(), 1);
  EXPECT_EQ(b->energy_capable(), 0);
}

}  // namespace

namespace {
// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
}  // namespace

// A forwarded machine is applied as a direct report would be (up, its
// event, down on "Down"), is marked as having spoken to this resource
// manager, and is under the region manager whose data carried it last.
TEST_F(ForwardedReportsTest, AForwardedMachineIsAppliedAndJoinsItsRegionManager) {
  ResMgrMachine* rm1 = record_of("rm1.test");
  ResMgrMachine* rm2 = record_of("rm2.test");
  ResMgrMachine* a = record_of("fwd-a.test");
  SentGroup g("rack1");
  CvMachine& sent = g.member("fwd-a.test");
  sent.set_startd_state(string("Idle"));
  // The steps build on each other and must run in this order. The second expects no joining
  // messages because the first already linked fwd-a to rm1, and the third expects a removal from
  // rm1 for the same reason. Each text in logged must occur exactly once.
  struct Step {
    const char* what;
    ResMgrMachine* from;
    const char* state;
    bool full_adapters;
    bool up;
    ResMgrMachine* manager;
    std::vector<const char*> logged, not_logged;
  } steps[] = {
      {"the first report",
       rm1,
       "Idle",
       false,
       true,
       rm1,
       {"Marking startd available in machine object for fwd-a.test",
        "Send CVR_MACHINE_CONFIG_EVENT for machine fwd-a.test",
        "Receive forward startd transaction from rm1.test for startd fwd-a.test.",
        "Adding machine fwd-a.test to region manager rm1.test",
        "Machine fwd-a.test is now under region manager rm1.test."},
       {"Send CVR_MACHINE_UPDATE_ADAPTER_EVENT"}},
      {"the same region manager again",
       rm1,
       "Busy",
       false,
       true,
       rm1,
       {"Send CVR_MACHINE_UPDATE_EVENT for machine fwd-a.test"},
       {"Marking startd available", "is now under region manager", "Adding machine", "Removing machine"}},
      {"another region manager with the full adapter list",
       rm2,
       "Busy",
       true,
       true,
       rm2,
       {"Receive forward startd transaction with full adapter info for startd fwd-a.test.",
        "Send CVR_MACHINE_UPDATE_ADAPTER_EVENT for machine fwd-a.test",
        "Removing machine fwd-a.test from region manager rm1.test",
        "Machine fwd-a.test is now under region manager rm2.test."},
       {}},
      {"a report saying Down", rm2, "Down", false, false, rm2, {"Startd on machine fwd-a.test is down"}, {}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    // The one sending machine is changed and encoded afresh by datum() in each step, so its state
    // and adapter flag must be set before the apply below.
    sent.set_startd_state(string(st.state));
    sent.refreshAdapterList(st.full_adapters ? 1 : 0);
    // Change marks and CONTACTED are cleared so that the checks after the apply see what this step
    // set. STARTD_REPORT_APPLIED is not cleared, so from the second step on its check shows just
    // that it stays set.
    a->changeBits()->resetAllChangeBits();
    a->clearFlag(ResMgrMachine::CONTACTED);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    ASSERT_EQ(ForwardStartdInfoInboundTransaction::apply(g.datum(), st.from).updated, 1);
    std::string text = log.text();
    for (const char* l : st.logged) EXPECT_EQ(count_of(text, l), 1) << l << "\n" << text;
    for (const char* l : st.not_logged) EXPECT_EQ(count_of(text, l), 0) << l << "\n" << text;
    EXPECT_EQ(static_cast<bool>(a->flags() & ResMgrMachine::STARTD_UP), st.up);
    EXPECT_TRUE(a->flags() & ResMgrMachine::CONTACTED);
    EXPECT_TRUE(a->flags() & ResMgrMachine::STARTD_REPORT_APPLIED);
    // The five seconds allow for the clock moving on between the apply and this check: a stamp of
    // 1000 still passes when the time is 1005.
    EXPECT_GE(a->get_time_stamp(), static_cast<int>(time(nullptr)) - 5);
    EXPECT_EQ(a->my_region_manager(), st.manager);
    // The record's own flag must be back at 0 even in the step whose sender set it to 1.
    EXPECT_EQ(a->refreshAdapterList(), 0);
    if (st.full_adapters) {
      EXPECT_TRUE(a->isChangeBitSet(CV_VarRefreshAdapterList)) << "the cleared flag goes on";
    }
    // Comparing whole lists also catches duplicates: after the second report through rm1 its list
    // must still hold fwd-a once, and after the move to rm2 the list of rm1 must be empty.
    std::vector<ResMgrMachine*> in_own{a}, none;
    EXPECT_EQ(st.manager->machine_list_of_this_region(), in_own);
    EXPECT_EQ((st.manager == rm1 ? rm2 : rm1)->machine_list_of_this_region(), none);
  }
}

TEST_F(ForwardedReportsTest, ARegionManagerIsListedOnceAsHavingReported) {
  ResMgrMachine* rm1 = record_of("rm1.test");
  ResMgrMachine* rm2 = record_of("rm2.test");
  EXPECT_EQ(d.activeRegionManagerCount(), 0);
  d.region_manager_update(rm1);
  // The repeated call passes the same record, which must leave the count at 1; a different record
  // then raises it to 2.
  d.region_manager_update(rm1);
  EXPECT_EQ(d.activeRegionManagerCount(), 1);
  d.region_manager_update(rm2);
  EXPECT_EQ(d.activeRegionManagerCount(), 2);
}

// A record that goes (a cleared registry) leaves no region link to it.
TEST_F(ForwardedReportsTest, ARecordThatGoesLeavesNoRegionLinkBehind) {
  // These records are made directly instead of through the registry, so the references taken here
  // decide when each one goes.
  auto* manager = new ResMgrMachine("rm9.test");
  auto* member = new ResMgrMachine("fwd-9.test");
  manager->get_ref("test");
  member->get_ref("test");
  member->set_my_region_manager(manager);
  auto* other = new ResMgrMachine("fwd-10.test");
  other->get_ref("test");
  other->set_my_region_manager(manager);
  // This gives up the last reference, so member must not be used afterwards. The manager's list
  // has to lose it and keep other, or it would hold a dangling pointer.
  member->rel_ref("test");
  EXPECT_EQ(manager->machine_list_of_this_region(), std::vector<ResMgrMachine*>{other});
  // Now the manager goes first while other still points to it. The link must not keep the manager
  // alive, and other's pointer has to become null before other is itself released.
  manager->rel_ref("test");
  EXPECT_EQ(other->my_region_manager(), nullptr);
  other->rel_ref("test");
}
