// The adapter status tree and its subnet counts: after every add, refused
// duplicate, removal, machine removal, reset and status change, each
// subnet's counts are those of the records the tree holds on it, and a
// subnet is down from the moment its last counted interface goes HB_DOWN
// until any of them comes back HB_UP. The dumps print the records in byte
// order of their addresses and the subnet table in their fixed lines.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdapterStatusTree.h"
#include "RegMgrAdapter.h"
#include "RegMgrMachine.h"
#include "SubnetCounts.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {

// Mirrors a SubnetTracker without its name. The field order matters because expectations are
// written as bare braces: {1, 0, 1, 2, true} is one unknown, none up, one down, two in total,
// subnet up.
struct Counts {
  int unknown = 0, up = 0, down = 0, total = 0;
  bool subnet_up = true;
  bool operator==(const Counts& o) const {
    return unknown == o.unknown && up == o.up && down == o.down && total == o.total &&
           subnet_up == o.subnet_up;
  }
};
// No tracker for the subnet.
const Counts kNoTracker{-1, -1, -1, -1, false};

// gtest uses this to print a failed comparison in words instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "{unknown " << c.unknown << ", up " << c.up << ", down " << c.down << ", total " << c.total
            << (c.subnet_up ? ", up}" : ", DOWN}");
}

Ref<CvAdapter> interface_of(const char* address, const char* netmask) {
  Ref<CvAdapter> a(new CvAdapter, "test");
  a->setMyName(string("en_") + address);
  a->set_interface_name("eth0");
  a->set_interface_address(AfInet, address);
  a->set_interface_netmask(AfInet, netmask);
  a->set_config_state(CvAdapter::ADAPTER_STATUS_GOOD);
  a->set_connection_state(CvAdapter::ADAPTER_STATUS_GOOD);
  // What the execution daemon last reported; a record starts unknown.
  a->set_heartbeat_status(HB_UP);
  return a;
}

// The interface is local and goes away on return, so the record has to carry its own copy of the
// values. The caller receives the record's first reference, labelled "test".
Ref<RegMgrAdapter> record(RegMgrMachine* m, const char* address, const char* netmask = "255.255.255.0") {
  Ref<CvAdapter> a = interface_of(address, netmask);
  return Ref<RegMgrAdapter>(new RegMgrAdapter(*a, m, AfInet), "test");
}

// A tree with its counts, and the moves the heartbeat code makes on them.
struct Rig {
  // The temporary reference lasts until the call has returned. After that a filed record lives on
  // through the tree's own reference, while a refused duplicate goes away at once.
  int add(RegMgrMachine* m, const char* address, const char* netmask = "255.255.255.0") {
    return tree.addAdapterToStatusPath(record(m, address, netmask).get());
  }
  int remove(const char* address) {
    // Removal is called with the tree's write lock already held, whereas the add above is called
    // without it.
    TracedLock g(tree.adapterStatusPath.lock, TracedLock::WRITE, "test", __LINE__, "Adapter Status Path");
    return tree.removeAdapterFromStatusPath(address, AfInet);
  }
  // The record and its count move together, under the tree's lock (read)
  // and the record's.
  void change(const char* address, HeartbeatStatus_t to) {
    // The reference keeps the record alive while the locks below are taken. A failed ASSERT_TRUE
    // leaves only this helper, not the calling test.
    Ref<RegMgrAdapter> r = tree.findAdapterByIpAddress(address);
    ASSERT_TRUE(r) << address;
    TracedLock g(tree.adapterStatusPath.lock, TracedLock::READ, "test", __LINE__, "Adapter Status Path");
    TracedLock l(r->lock, TracedLock::WRITE, "test", __LINE__, "RegMgrAdapter");
    // The old status comes from the record itself, under its lock, so the interface leaves exactly
    // the count it is in. A step therefore names only the new status.
    auto from = static_cast<HeartbeatStatus_t>(r->adapterHeartbeatStatusValue());
    counts.interfaceStatusChangeOnSubnet(r->subnet(), from, to);
    r->setAdapterHeartbeatStatusValue(to);
  }
  // The -1 values of kNoTracker keep a subnet that was never counted apart from one whose tracker
  // has dropped back to all zeros.
  Counts of(const char* subnet) {
    SubnetTracker t;
    if (!counts.tracker(subnet, t)) return kNoTracker;
    return Counts{t._unknownInterfaces, t._upInterfaces, t._downInterfaces, t._totalInterfaces, t._subnetUP};
  }
  // Every tracker's counts are the statuses of the records filed on it.
  void expectCountsFollowTheTree() {
    std::map<std::string, Counts> want;
    {
      TracedLock g(tree.adapterStatusPath.lock, TracedLock::READ, "test", __LINE__, "Adapter Status Path");
      tree.adapterStatusPath.do_walk([&](RegMgrAdapter* a) {
        string subnet = a->subnet();
        // The same subnets that SubnetCounts refuses to count; their records are in the tree but
        // must have no tracker.
        if (subnet.empty() || subnet == "0.0.0.0") return;
        Counts& c = want[subnet.c_str()];
        int s = a->adapterHeartbeatStatusValue();
        // Each comparison adds 0 or 1. A record in some other status raises the total only, as in
        // SubnetCounts.
        c.unknown += s == HB_UNKNOWN;
        c.up += s == HB_UP;
        c.down += s == HB_DOWN;
        ++c.total;
      });
    }
    // The up flag is not compared, because it depends on history and not on the records alone: one
    // interface, down, can stand on a subnet shown down (it was the last to fail) or up (an
    // interface that was up has since been removed).
    for (const SubnetTracker& t : counts.trackers()) {
      SCOPED_TRACE(t._subnetId.c_str());
      // For a tracker that has outlived its records, operator[] supplies zeros, which is what such
      // a tracker must hold.
      Counts w = want[t._subnetId.c_str()];
      EXPECT_EQ(t._unknownInterfaces, w.unknown);
      EXPECT_EQ(t._upInterfaces, w.up);
      EXPECT_EQ(t._downInterfaces, w.down);
      EXPECT_EQ(t._totalInterfaces, w.total);
      // Checked subnets are struck off, so whatever is left in want after the loop has records but
      // no tracker. That makes the comparison work in both directions.
      want.erase(t._subnetId.c_str());
    }
    for (const auto& kv : want) ADD_FAILURE() << "records on " << kv.first << " have no tracker";
  }

  SubnetCounts counts;
  // Must stay declared after counts: members are built in declaration order and destroyed in
  // reverse, so the counts exist for as long as the tree that refers to them.
  AdapterStatusTree tree{counts};
};

class AdapterStatusTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread::initialize(); }
  // Each machine starts with the fixture's single reference. The reference test relies on this
  // when it expects the count to be back at 1 after a record has gone.
  Ref<RegMgrMachine> a{new RegMgrMachine("node-a"), "test"};
  Ref<RegMgrMachine> b{new RegMgrMachine("node-b"), "test"};
};

enum Op { ADD, REMOVE, REMOVE_ALL, RESET, STATUS };
// One move and the state expected right after it. Fields that an operation does not use are null,
// 0 or HB_UNKNOWN, and rc is compared for ADD and REMOVE only.
struct Step {
  Op op;
  const char* address;
  const char* netmask;
  char machine;
  HeartbeatStatus_t status;
  int rc;
  // The subnet looked at after the step, and its counts then.
  const char* subnet;
  Counts want;
};
// An rc of 1 means filed and 0 means refused because the address is taken, whichever machine holds
// it. The netmask comes last so that only steps with an unusual one need to give it.
Step Add(const char* address, char machine, int rc, const char* subnet, Counts want,
         const char* netmask = "255.255.255.0") {
  return {ADD, address, netmask, machine, HB_UNKNOWN, rc, subnet, want};
}
// An rc of 1 means a record was removed and 0 that no record had the address.
Step Remove(const char* address, int rc, const char* subnet, Counts want) {
  return {REMOVE, address, nullptr, 0, HB_UNKNOWN, rc, subnet, want};
}
// Looks at one subnet per step. To check a second subnet the step is repeated for the same
// machine, which by then has no records left, so the repeat also shows that removing nothing
// changes nothing.
Step RemoveAll(char machine, const char* subnet, Counts want) {
  return {REMOVE_ALL, nullptr, nullptr, machine, HB_UNKNOWN, 0, subnet, want};
}
Step Reset(const char* subnet, Counts want) {
  return {RESET, nullptr, nullptr, 0, HB_UNKNOWN, 0, subnet, want};
}
Step Status(const char* address, HeartbeatStatus_t s, const char* subnet, Counts want) {
  return {STATUS, address, nullptr, 0, s, 0, subnet, want};
}

}  // namespace

// Runs each sequence step by step and checks twice after every step: the named subnet against the
// written counts, which include the up flag, and all trackers against the records in the tree. In
// the second sequence two unknown interfaces give {2, 0, 0, 2, up}; the first failing gives {1, 0,
// 1, 2, up}, the second {0, 0, 2, 2, DOWN}, and one coming back {0, 1, 1, 2, up}.
TEST_F(AdapterStatusTreeTest, CountsFollowTheRecordsAndDecideTheSubnetsState) {
  const char* net0 = "10.0.0.0";
  const char* net1 = "10.0.1.0";
  struct Sequence {
    const char* what;
    // Each step builds on the state left by those before it, so inserting or moving one changes
    // the expected counts of the steps that follow.
    std::vector<Step> steps;
  } sequences[] = {
      {"a refused duplicate address stays uncounted",
       {Add("10.0.0.2", 'a', 1, net0, {1, 0, 0, 1, true}), Add("10.0.0.2", 'b', 0, net0, {1, 0, 0, 1, true}),
        Status("10.0.0.2", HB_UP, net0, {0, 1, 0, 1, true}),
        Add("10.0.0.2", 'a', 0, net0, {0, 1, 0, 1, true}), Remove("10.0.0.2", 1, net0, {0, 0, 0, 0, true})}},
      {"down when the last counted interface goes down, up when any comes up",
       {Add("10.0.0.2", 'a', 1, net0, {1, 0, 0, 1, true}), Add("10.0.0.10", 'a', 1, net0, {2, 0, 0, 2, true}),
        Status("10.0.0.2", HB_DOWN, net0, {1, 0, 1, 2, true}),
        Status("10.0.0.10", HB_DOWN, net0, {0, 0, 2, 2, false}),
        Status("10.0.0.2", HB_UP, net0, {0, 1, 1, 2, true}),
        Status("10.0.0.2", HB_DOWN, net0, {0, 0, 2, 2, false}),
        Status("10.0.0.10", HB_UP, net0, {0, 1, 1, 2, true})}},
      {"adding or removing interfaces alone turns no subnet down",
       {Add("10.0.0.2", 'a', 1, net0, {1, 0, 0, 1, true}),
        Status("10.0.0.2", HB_DOWN, net0, {0, 0, 1, 1, false}),
        Add("10.0.0.10", 'b', 1, net0, {1, 0, 1, 2, false}),
        Status("10.0.0.10", HB_UP, net0, {0, 1, 1, 2, true}),
        Remove("10.0.0.10", 1, net0, {0, 0, 1, 1, true}), Remove("10.0.0.10", 0, net0, {0, 0, 1, 1, true})}},
      {"a machine's records are uncounted under the statuses they had; the tracker stays",
       {Add("10.0.0.2", 'a', 1, net0, {1, 0, 0, 1, true}), Add("10.0.0.10", 'a', 1, net0, {2, 0, 0, 2, true}),
        Add("10.0.0.20", 'b', 1, net0, {3, 0, 0, 3, true}), Add("10.0.1.5", 'a', 1, net1, {1, 0, 0, 1, true}),
        Status("10.0.0.2", HB_UP, net0, {2, 1, 0, 3, true}),
        Status("10.0.0.10", HB_DOWN, net0, {1, 1, 1, 3, true}), RemoveAll('a', net0, {1, 0, 0, 1, true}),
        RemoveAll('a', net1, {0, 0, 0, 0, true}), RemoveAll('b', net0, {0, 0, 0, 0, true})}},
      {"a reset moves every record's count to unknown",
       {Add("10.0.0.2", 'a', 1, net0, {1, 0, 0, 1, true}), Add("10.0.0.10", 'b', 1, net0, {2, 0, 0, 2, true}),
        Add("10.0.1.5", 'a', 1, net1, {1, 0, 0, 1, true}),
        Status("10.0.0.2", HB_UP, net0, {1, 1, 0, 2, true}),
        Status("10.0.0.10", HB_DOWN, net0, {0, 1, 1, 2, true}),
        Status("10.0.1.5", HB_DOWN, net1, {0, 0, 1, 1, false}), Reset(net0, {2, 0, 0, 2, true}),
        // Down until an interface of it comes up again.
        Reset(net1, {1, 0, 0, 1, false}), Status("10.0.1.5", HB_UP, net1, {0, 1, 0, 1, true}),
        // Removed after the reset: uncounted as unknown, as it now is.
        Remove("10.0.0.2", 1, net0, {1, 0, 0, 1, true})}},
      {"an interface without a countable subnet is filed but not counted",
       {Add("10.0.0.2", 'a', 1, "0.0.0.0", kNoTracker, "0.0.0.0"),
        Add("10.0.0.3", 'a', 1, "", kNoTracker, ""), Add("10.0.0.4", 'a', 1, "", kNoTracker, "not a netmask"),
        Status("10.0.0.3", HB_UP, "", kNoTracker), Reset("", kNoTracker),
        Remove("10.0.0.3", 1, "", kNoTracker), RemoveAll('a', "", kNoTracker)}},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.what);
    // A new tree and new counts for each sequence, so trackers, which are never dropped, do not
    // carry over. The two machines are shared by all sequences.
    auto rig = std::make_unique<Rig>();
    int n = 0;
    for (const Step& s : seq.steps) {
      // The step number, counted from 1, and the sequence's text appear in each failure message,
      // since all steps fail on the same source lines.
      SCOPED_TRACE("step " + std::to_string(++n));
      // Steps that name no machine carry 0 and get node-b here, which their operations do not use.
      RegMgrMachine* m = s.machine == 'a' ? a.get() : b.get();
      switch (s.op) {
        case ADD:
          EXPECT_EQ(rig->add(m, s.address, s.netmask), s.rc);
          break;
        case REMOVE:
          EXPECT_EQ(rig->remove(s.address), s.rc);
          break;
        case REMOVE_ALL:
          // Each record has to be uncounted under its own status. In the fourth sequence node-a
          // has one interface up and one down on net0, so {1, 1, 1, 3} must become {1, 0, 0, 1},
          // leaving node-b's unknown one.
          rig->tree.removeAllAdaptersOfMachine(m);
          break;
        case RESET:
          // Moving to unknown does not bring a subnet up: net1 goes from {0, 0, 1, 1, DOWN} to {1,
          // 0, 0, 1, DOWN}, while net0, with one of two interfaces down, was up and stays so.
          rig->tree.resetAllAdaptersHeartbeatStatus();
          break;
        case STATUS:
          rig->change(s.address, s.status);
          break;
      }
      EXPECT_EQ(rig->of(s.subnet), s.want);
      // Catches a step that disturbs a subnet other than the one it names.
      rig->expectCountsFollowTheTree();
    }
  }
}

TEST_F(AdapterStatusTreeTest, SubnetCountsTakeOnlyCountableSubnetsAndLogWhatIsMissing) {
  SubnetCounts c;
  // The cast gives the list one element type; a bare nullptr beside string literals would not let
  // the compiler deduce it.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "0.0.0.0"}) {
    SCOPED_TRACE(bad ? bad : "null");
    EXPECT_EQ(c.addInterfaceToSubnet(bad, HB_UP), -1);
    EXPECT_EQ(c.removeInterfaceFromSubnet(bad, HB_UP), -1);
    c.interfaceStatusChangeOnSubnet(string(bad), HB_UNKNOWN, HB_DOWN);
  }
  // Neither the refused adds nor the removals and status changes may leave a tracker behind.
  EXPECT_TRUE(c.trackers().empty());

  // A status that is none of unknown, up and down counts in the total only.
  EXPECT_EQ(c.addInterfaceToSubnet("10.0.0.0", HB_REGION_DOWN), 1);
  SubnetTracker t;
  ASSERT_TRUE(c.tracker("10.0.0.0", t));
  EXPECT_STREQ(t._subnetId.c_str(), "10.0.0.0");
  EXPECT_EQ(t._unknownInterfaces + t._upInterfaces + t._downInterfaces, 0);
  EXPECT_EQ(t._totalInterfaces, 1);
  EXPECT_TRUE(t._subnetUP);
  EXPECT_EQ(c.removeInterfaceFromSubnet("10.0.0.0", HB_REGION_DOWN), 1);
  // Fetched again because t is a copy and does not follow the map. The tracker is still found with
  // a total of 0.
  ASSERT_TRUE(c.tracker("10.0.0.0", t));
  EXPECT_EQ(t._totalInterfaces, 0);

  // Started only now, so the comparison of the whole text below also proves that the two calls log
  // one line each and nothing more.
  CaptureLog log(D_ALWAYS);
  // A missing subnet still answers 1; -1 is kept for subnets that cannot be counted.
  EXPECT_EQ(c.removeInterfaceFromSubnet("10.9.0.0", HB_UP), 1);
  c.interfaceStatusChangeOnSubnet("10.8.0.0", HB_UP, HB_DOWN);
  EXPECT_EQ(log.text(),
            "HB: Subnet 10.9.0.0 was not found in subnet map\n"
            "HB: interfaceStatusChangeOnSubnet(): Subnet 10.8.0.0 was not found in subnet map\n");
  EXPECT_FALSE(c.tracker("10.9.0.0", t)) << "a missing subnet is not made by its removal";
  EXPECT_FALSE(c.tracker("10.8.0.0", t));
}

TEST_F(AdapterStatusTreeTest, TheTreeHoldsOneReferenceAndARecordGoesWithItsLast) {
  Rig rig;
  // Capture starts before the record is made, so its very first reference is in the log.
  CaptureLog log(D_REFCOUNT);
  {
    Ref<RegMgrAdapter> r = record(a.get(), "10.0.0.2");
    EXPECT_EQ(rig.tree.addAdapterToStatusPath(r.get()), 1);
    // One reference is the caller's and one the tree's.
    EXPECT_EQ(r->display_ref(), 2);
    EXPECT_EQ(rig.remove("10.0.0.2"), 1);
    EXPECT_EQ(r->display_ref(), 1) << "the caller's reference keeps it";
    EXPECT_EQ(log.text().find("count decremented to 0"), std::string::npos) << log.text();
  }
  std::string text = log.text();
  // Position 0 means the captured text opens with this line: the record's first reference is the
  // one taken by the helper.
  EXPECT_EQ(text.find("+REF(RegMgrAdapter): 10.0.0.2: count incremented to 1, label test.\n"), 0u) << text;
  EXPECT_NE(text.find("+REF(RegMgrAdapter): 10.0.0.2: count incremented to 2, label "), std::string::npos);
  // Finding the last match at the size of the text minus the length of the line means the log ends
  // with it, so nothing is counted on the record after it reached 0.
  EXPECT_EQ(text.rfind("-REF(RegMgrAdapter): 10.0.0.2: count decremented to 0, label test.\n"),
            text.size() - strlen("-REF(RegMgrAdapter): 10.0.0.2: count decremented to 0, label test.\n"))
      << text;
  EXPECT_EQ(a->display_ref(), 1) << "the record let its machine go";

  // A refused duplicate is the caller's alone.
  Ref<RegMgrAdapter> first = record(a.get(), "10.0.0.3");
  // Same address on the other machine: the address alone decides what a duplicate is.
  Ref<RegMgrAdapter> second = record(b.get(), "10.0.0.3");
  EXPECT_EQ(rig.tree.addAdapterToStatusPath(first.get()), 1);
  EXPECT_EQ(rig.tree.addAdapterToStatusPath(second.get()), 0);
  EXPECT_EQ(second->display_ref(), 1);
  Ref<RegMgrAdapter> found = rig.tree.findAdapterByIpAddress("10.0.0.3");
  EXPECT_EQ(found.get(), first.get());
  // Held by first, by the tree and by found. The refused second record above stayed at 1.
  EXPECT_EQ(first->display_ref(), 3);
  EXPECT_FALSE(rig.tree.findAdapterByIpAddress("10.0.0.4"));
}

TEST_F(AdapterStatusTreeTest, ARecordCopiesItsInterfaceAndStartsUnknownWhenFiled) {
  Rig rig;
  Ref<CvAdapter> i = interface_of("10.0.0.2", "255.255.255.0");
  // The interface carries both families; the last constructor argument decides under which one a
  // record is filed and counted.
  i->set_interface_address(AfInet6, "2001:db8::2");
  i->set_interface_netmask(AfInet6, "ffff:ffff::");
  i->set_node_number(7);
  // Taken before the record is built, so its heartbeat stamp must lie between this moment and the
  // check below.
  time_t before = time(nullptr);
  Ref<RegMgrAdapter> r(new RegMgrAdapter(*i, a.get(), AfInet), "test");
  EXPECT_STREQ(r->adapterName().c_str(), "en_10.0.0.2");
  EXPECT_STREQ(r->interfaceName().c_str(), "eth0");
  EXPECT_STREQ(r->interfaceAddressIpv6().c_str(), "2001:db8::2");
  EXPECT_STREQ(r->interfaceNetmaskIpv6().c_str(), "ffff:ffff::");
  EXPECT_EQ(r->nodeNumber(), 7);
  EXPECT_EQ(r->adapterHeartbeatStatusValue(), HB_UP) << "a copy until it is filed";
  EXPECT_STREQ(r->subnet().c_str(), "10.0.0.0");
  EXPECT_EQ(r->machine(), a.get());
  {
    TracedLock l(r->lock, TracedLock::READ, "test", __LINE__, "RegMgrAdapter");
    EXPECT_GE(r->lastHeartbeatTime(), before);
    EXPECT_LE(r->lastHeartbeatTime(), time(nullptr));
    EXPECT_EQ(r->missedCount(), 0);
  }
  // Changes the source after the copy. The IPv6 record further down is built from the changed
  // interface, which does not matter there because it is filed by its IPv6 address.
  i->set_interface_address(AfInet, "10.0.0.99");
  EXPECT_STREQ(r->address().c_str(), "10.0.0.2") << "the record is a copy";

  ASSERT_EQ(rig.tree.addAdapterToStatusPath(r.get()), 1);
  EXPECT_EQ(r->adapterHeartbeatStatusValue(), HB_UNKNOWN);

  // An IPv6 record is filed under its IPv6 address and counted on its
  // IPv6 subnet.
  Ref<RegMgrAdapter> v6(new RegMgrAdapter(*i, b.get(), AfInet6), "test");
  ASSERT_EQ(rig.tree.addAdapterToStatusPath(v6.get()), 1);
  EXPECT_EQ(rig.tree.findAdapterByIpAddress("2001:db8::2").get(), v6.get());
  // The mask ffff:ffff:: keeps the first 32 bits of 2001:db8::2, which gives 2001:db8::. The
  // parentheses keep the commas inside the braces from being read as macro arguments.
  EXPECT_EQ(rig.of("2001:db8::"), (Counts{1, 0, 0, 1, true}));
  {
    // Done by hand because the rig's remove passes AfInet.
    TracedLock g(rig.tree.adapterStatusPath.lock, TracedLock::WRITE, "test", __LINE__, "Adapter Status Path");
    EXPECT_EQ(rig.tree.removeAdapterFromStatusPath("2001:db8::2", AfInet6), 1);
  }
  // The tracker stays with zero counts, so this is not kNoTracker.
  EXPECT_EQ(rig.of("2001:db8::"), (Counts{0, 0, 0, 0, true}));
}

// Compares the complete text, so the frame lines, their order and the wording for the empty case
// are all fixed, including the first line, which has its space before the colon.
TEST_F(AdapterStatusTreeTest, AnEmptyTreeAndAnEmptyTableDumpTheirFrames) {
  Rig rig;
  CaptureLog log(D_TRANSACTION);
  rig.tree.dumpAdapterStatusPath();
  rig.counts.dumpSubnets();
  EXPECT_EQ(log.text(),
            "HB:dump :=================================\n"
            "HB:dump: ADAPTER STATUS TREE DUMP\n"
            "HB:dump: =================================\n"
            "HB:dump: No adapters were found in the status path at this time\n"
            "HB:dump: =================================\n"
            "HB:dump: ==========================================================\n"
            "HB:dump:     SUBNET       | UNKNOWN |    UP   |  DOWN   |    TOTAL \n"
            "HB:dump: ==========================================================\n"
            "HB:dump: ===========================================================\n"
            "HB:dump: All subnets of this region are UP\n");
  CaptureLog quiet(D_ALWAYS);
  rig.tree.dumpAdapterStatusPath();
  rig.counts.dumpSubnets();
  EXPECT_EQ(quiet.text(), "") << "the dumps are D_TRANSACTION lines";
}

TEST_F(AdapterStatusTreeTest, TheDumpsListRecordsInByteOrderAndTheSubnetTable) {
  Rig rig;
  ASSERT_EQ(rig.add(a.get(), "10.0.0.2"), 1);
  ASSERT_EQ(rig.add(b.get(), "10.0.0.10"), 1);
  ASSERT_EQ(rig.add(b.get(), "192.168.100.7", "255.255.0.0"), 1);
  rig.change("10.0.0.10", HB_DOWN);
  // A machine's status is set apart from those of its interfaces: node-a prints as UP although its
  // only record is still HB_UNKNOWN.
  a->setMachineHeartbeatStatusValue(HB_UP);
  b->setMachineHeartbeatStatusValue(HB_DOWN);
  // A fixed moment, so that the expected text can be built beforehand.
  const time_t when = 1700000000;
  {
    Ref<RegMgrAdapter> r = rig.tree.findAdapterByIpAddress("10.0.0.10");
    // Released at the end of the block, before the dump reads the records.
    TracedLock l(r->lock, TracedLock::WRITE, "test", __LINE__, "RegMgrAdapter");
    r->setLastHeartbeatTime(when);
    r->setMissedCount(3);
  }
  char stamp[64];
  // The text from ctime_r ends with its own newline, which is why the expected dump below adds
  // none after the stamp.
  ASSERT_TRUE(ctime_r(&when, stamp));

  CaptureLog log(D_TRANSACTION);
  rig.tree.dumpAdapterStatusPath();
  std::string text = log.text();
  // The newline in each search text makes the whole address match and not just the beginning of a
  // longer one.
  size_t ten = text.find("IP Address        : 10.0.0.10\n");
  size_t two = text.find("IP Address        : 10.0.0.2\n");
  size_t other = text.find("IP Address        : 192.168.100.7\n");
  ASSERT_NE(ten, std::string::npos) << text;
  EXPECT_LT(ten, two) << "byte order of the address text";
  EXPECT_LT(two, other);
  // Expects the dump to begin with the complete first record, followed by the opening line of the
  // next. The IPv6 lines are empty because only the IPv4 side was set, and the record that is down
  // shows ErrDown as its connection state.
  EXPECT_EQ(text.find("HB:dump :=================================\n"
                      "HB:dump: ADAPTER STATUS TREE DUMP\n"
                      "HB:dump: =================================\n"
                      "HB:dump: >>>>>>>>>>>>>>>>>>>>>>>>>>\n"
                      "HB:dump: \tAdapter name      : en_10.0.0.10\n"
                      "HB:dump: \tInterface name    : eth0\n"
                      "HB:dump: \tIP Address        : 10.0.0.10\n"
                      "HB:dump: \tNetmask           : 255.255.255.0\n"
                      "HB:dump: \tIPv6 Address      : \n"
                      "HB:dump: \tNetmask v6        : \n"
                      "HB:dump: \tConfig State      : READY\n"
                      "HB:dump: \tConnection State  : ErrDown\n"
                      "HB:dump: \tHeartbeat Status  : HB_DOWN\n"
                      "HB:dump: \tLast Heartbeat at : " +
                      std::string(stamp) +
                      "HB:dump: \tMissed count      : 3\n"
                      "HB:dump: \tMachine           : node-b\n"
                      "HB:dump: \tMachine Status    : DOWN\n"
                      "HB:dump: <<<<<<<<<<<<<<<<<<<<<<<<<<\n"
                      "HB:dump: >>>>>>>>>>>>>>>>>>>>>>>>>>\n"),
            0u)
      << text;
  EXPECT_NE(text.find("HB:dump: \tHeartbeat Status  : HB_UNKNOWN\n"
                      "HB:dump: \tLast Heartbeat at : "),
            std::string::npos);
  EXPECT_NE(text.find("HB:dump: \tMachine           : node-a\n"
                      "HB:dump: \tMachine Status    : UP\n"),
            std::string::npos);
  const std::string tail =
      "HB:dump: <<<<<<<<<<<<<<<<<<<<<<<<<<\nHB:dump: =================================\n";
  // The last record's closing line and the frame line must end the dump.
  EXPECT_EQ(text.rfind(tail), text.size() - tail.size()) << text;

  // Empties the capture so that the next comparison sees the subnet table alone.
  log.clear();
  rig.counts.dumpSubnets();
  EXPECT_EQ(log.text(),
            "HB:dump: ==========================================================\n"
            "HB:dump:     SUBNET       | UNKNOWN |    UP   |  DOWN   |    TOTAL \n"
            "HB:dump: ==========================================================\n"
            "HB:dump:        10.0.0.0         1         0         1         2\n"
            "HB:dump:     192.168.0.0         1         0         0         1\n"
            "HB:dump: ===========================================================\n"
            "HB:dump: All subnets of this region are UP\n");
}
