/*
 * Covers machine groups: walking their members under a chosen lock mode, membership and its
 * references, encoding with region and machines, and the static registry of groups. Traversal is
 * checked mainly through its lock trace, with expected lines built by small helpers from one
 * function signature. Most member machines come from the machine registry, which keeps them alive
 * while tests hold plain pointers. The fixture therefore clears groups and machines after each
 * test.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <vector>

#include "config/CvMachineGroup.h"
#include "config/MachineListFunctorSchedd.h"
#include "config/tests/ConfigTestSupport.h"
#include "thread/FileDesc.h"
#include "util/testing/CaptureLog.h"

using namespace config_test;

namespace {
// The signature as it appears in the trace, including the functor type, so the lines built from it
// match traversals with MachineListFunctorSchedd and no other.
const char kTraverse[] =
    "void CvMachineGroup::traverseMemberMachines(CvMachineFunctor&, CvMachineGroup::LockingType_t) const "
    "[with "
    "CvMachineFunctor = MachineListFunctorSchedd]";

class CvMachineGroupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CvMachineGroup::initialize();
    Machine::clearRegistry();
  }
  // A registered machine (the registry keeps it).
  CvMachine* machine(const char* n) {
    // The handed-out reference is given back at once. The pointer stays usable because the
    // registry holds its own, until clearRegistry runs in TearDown.
    Machine* m = Machine::get_machine(n);
    m->rel_ref(nullptr);
    return dynamic_cast<CvMachine*>(m);
  }
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Builds one full trace line up to its final period: 870, \"a.host\" and \"read\" give a line that
// ends in \", 870) Attempting to lock a.host for read.\"
std::string lock_line(int line, const char* label, const char* mode) {
  return std::string("LOCK: (") + kTraverse + ", " + std::to_string(line) + ") Attempting to lock " + label +
         " for " + mode + ".";
}
std::string release_line(int line, const char* label) {
  return std::string("LOCK: (") + kTraverse + ", " + std::to_string(line) + ") Releasing lock on " + label +
         ".";
}
}  // namespace

TEST_F(CvMachineGroupTest, TraversalOfAnEmptyGroupLocksOnceAndCallsNothing) {
  CvMachineGroup group;
  group.setMyName("empty");
  ContextList<CvMachine> list;
  MachineListFunctorSchedd f(&list);
  CaptureLog log(D_LOCKING);
  group.traverseMemberMachines(f, CvMachineGroup::READ);
  std::string text = log.text();
  EXPECT_EQ(list.size(), 0);
  // With no members, the single lock and release are the group's own, labelled with its name.
  EXPECT_EQ(count_of(text, "Attempting to lock"), 1) << text;
  EXPECT_EQ(count_of(text, "Releasing lock"), 1) << text;
  EXPECT_NE(text.find(lock_line(863, "empty", "read")), std::string::npos) << text;
  EXPECT_NE(text.find(release_line(881, "empty")), std::string::npos) << text;
}

TEST_F(CvMachineGroupTest, TraversalLocksEachMachineAsAskedAndCollectsItWithAReference) {
  CvMachineGroup group;
  group.setMyName("rack");
  CvMachine* a = machine("a.host");
  CvMachine* b = machine("b.host");
  group.add_member(a);
  group.add_member(b);
  struct Case {
    CvMachineGroup::LockingType_t type;
    // Zero stands for no machine lock, which sends the NONE case to the opposite check below.
    int lock_line_no;
    const char* mode;
  } cases[] = {{CvMachineGroup::READ, 870, "read"},
               {CvMachineGroup::WRITE, 872, "write"},
               {CvMachineGroup::NONE, 0, ""}};
  for (const auto& c : cases) {
    ContextList<CvMachine> list;
    list.notOwner();
    MachineListFunctorSchedd f(&list);
    // Read after add_member, so the group's reference is already included and the difference is
    // the list's alone.
    int before = a->display_ref();
    CaptureLog log(D_LOCKING);
    group.traverseMemberMachines(f, c.type);
    std::string text = log.text();
    ASSERT_EQ(list.size(), 2);
    // A set, because the order in which members are visited is not part of the check.
    std::set<std::string> seen;
    ContextList<CvMachine>::cursor_t cur = nullptr;
    for (CvMachine* m = list.next(cur); m; m = list.next(cur)) seen.insert(m->name());
    EXPECT_EQ(seen, (std::set<std::string>{"a.host", "b.host"}));
    EXPECT_EQ(a->display_ref(), before + 1) << "the list took a reference";
    for (const char* n : {"a.host", "b.host"}) {
      if (c.lock_line_no) {
        EXPECT_NE(text.find(lock_line(c.lock_line_no, n, c.mode)), std::string::npos) << text;
        EXPECT_NE(text.find(release_line(876, n)), std::string::npos) << text;
      } else {
        // The label follows \"lock \" directly in an attempt line, so its absence shows that the
        // machine was not locked, although the group still was.
        EXPECT_EQ(text.find(std::string("lock ") + n), std::string::npos) << text;
      }
    }
    // Clearing gives back the list's reference, so each case starts from the same count.
    list.clearList();
    EXPECT_EQ(a->display_ref(), before);
  }
}

TEST_F(CvMachineGroupTest, MembersAreReplacedFoundRemovedAndNamed) {
  CvMachineGroup group;
  group.setMyName("+generated");
  EXPECT_EQ(group.is_generated_machine_group(), 1);
  CvMachine* a = machine("a.host");
  int before = a->display_ref();
  group.add_member(a);
  // Adding the same machine again replaces its entry: there is still one member and one extra
  // reference.
  group.add_member(a);
  EXPECT_EQ(group.member_count(), 1);
  EXPECT_EQ(a->display_ref(), before + 1);
  // The lookup ignores case, and it hands out a reference that has to be released.
  CvMachine* found = group.find_member("A.HOST");
  EXPECT_EQ(found, a);
  found->rel_ref(nullptr);
  std::vector<std::string> names;
  auto collect = [&](const string& n) { names.push_back(n.c_str()); };
  group.traverseMemberMachineNames(collect);
  EXPECT_EQ(names, std::vector<std::string>{"a.host"});

  a->changeBits()->resetAllChangeBits();
  {
    // The caller takes the group's write lock around setAllMachineChangeBits. The inner scope ends
    // it before delete_member is called on the same group.
    TracedLock g(group.group_lock, TracedLock::WRITE, "test", __LINE__, "group");
    group.setAllMachineChangeBits();
  }
  // Every bit is expected to be set, so the number of changed specifications equals the size of
  // the bit set.
  EXPECT_EQ(a->changeBits()->changedSpecifications().size(), static_cast<size_t>(a->changeBits()->size()));

  group.delete_member("a.host");
  EXPECT_EQ(group.member_count(), 0);
  EXPECT_EQ(a->display_ref(), before);
  CvMachineGroup plain;
  plain.setMyName("rack");
  EXPECT_EQ(plain.is_generated_machine_group(), 0);
}

TEST_F(CvMachineGroupTest, GroupRoundTripsWithItsRegionAndMachines) {
  CvMachineGroup sent;
  sent.setMyName("rack1");
  sent.set_region("north");
  CvMachine* a = machine("a.host");
  a->set_cpus(12);
  sent.add_member(a);
  CvMachine detached("b.host");
  detached.set_cpus(3);
  detached.get_ref(nullptr);  // the stack object outlives the group's reference
  sent.add_member(&detached);
  std::string record = encode_element(&sent);

  // Through memory, into a fresh group: a known machine is decoded in place.
  a->set_cpus(1);
  auto s = decoder(record);
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*s, e));
  auto* got = dynamic_cast<CvMachineGroup*>(e);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->getMyName().c_str(), "rack1");
  EXPECT_STREQ(got->get_region().c_str(), "north");
  EXPECT_EQ(got->member_count(), 2);
  EXPECT_EQ(a->get_cpus(), 12);
  CvMachine* b = got->find_member("b.host");
  ASSERT_NE(b, nullptr);
  // b.host was built on the stack and never registered, so decoding cannot find it and makes
  // another machine with the same 3 cpus.
  EXPECT_NE(b, &detached);
  EXPECT_EQ(b->get_cpus(), 3);
  b->rel_ref(nullptr);
  release_element(e);

  // Through a socket pair, into a known group.
  int sv[2];
  // One thread writes the whole record and then reads it, so the record has to fit in the socket's
  // buffer or the write would wait forever.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CvStream out(new FileDesc(sv[0]));
  CvStream in(new FileDesc(sv[1]));
  out.encode();
  in.decode();
  Element* body = &sent;
  ASSERT_TRUE(out.route(body) && out.endofrecord(1));
  CvMachineGroup known;
  known.setMyName("rack1");
  // Passing a non-null element makes route_decode fill the existing group, where the null pointer
  // earlier had it create one.
  Element* into = &known;
  ASSERT_TRUE(Element::route_decode(in, into));
  EXPECT_EQ(known.member_count(), 2);
  EXPECT_STREQ(known.get_region().c_str(), "north");
  // detached is destroyed before sent, being declared later, so it must leave the group while it
  // still exists.
  sent.delete_member("b.host");
}

TEST_F(CvMachineGroupTest, RegistryFindsAddsKeepsTheDefaultApartAndWalksInNameOrder) {
  EXPECT_EQ(CvMachineGroup::find_machine_group("rack2"), nullptr);
  CvMachineGroup* r2 = CvMachineGroup::add_machine_group("rack2");
  CvMachineGroup* r1 = CvMachineGroup::add_machine_group("rack1");
  // Adding a name that is already there answers the existing group.
  EXPECT_EQ(CvMachineGroup::add_machine_group("rack2"), r2);
  CvMachineGroup* found = CvMachineGroup::find_machine_group("rack1");
  EXPECT_EQ(found, r1);
  found->rel_ref(nullptr);

  CvMachineGroup* def = CvMachineGroup::add_machine_group("default");
  EXPECT_EQ(CvMachineGroup::default_values, def);
  std::vector<std::string> names;
  // The registry's read lock covers the whole walk, since v holds a position in the tree between
  // steps.
  CvMachineGroup::CvMachineGroupSync.pr();
  BT_Path::Levels v(0, 5);
  for (CvMachineGroup* g = CvMachineGroup::machinegroupNamePath().locate_first(v); g;
       g = CvMachineGroup::machinegroupNamePath().locate_next(v))
    names.push_back(g->getMyName().c_str());
  CvMachineGroup::CvMachineGroupSync.v();
  EXPECT_EQ(names, (std::vector<std::string>{"rack1", "rack2"})) << "the default group is kept apart";

  // Static, so the lambda can count without capturing anything.
  static int made = 0;
  CvMachineGroup::_allocFcn = [] {
    ++made;
    return new CvMachineGroup;
  };
  CvMachineGroup::add_machine_group("rack3");
  // The hook is static too. It is reset right after use, so later additions do not go through this
  // lambda.
  CvMachineGroup::_allocFcn = nullptr;
  EXPECT_EQ(made, 1);
  CvMachineGroup::initialize();
  EXPECT_EQ(CvMachineGroup::default_values, nullptr);
  EXPECT_EQ(CvMachineGroup::find_machine_group("rack1"), nullptr);
}
