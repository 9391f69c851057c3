// Who a master tells of a new manager: the sets of each step of the fan-out
// over one cluster of two regions, the edge cases of short and long names,
// a resource-manager list of the announcer alone, and regions whose
// managers are all candidates of the other roles.
#include <gtest/gtest.h>

#include <functional>

#include "NoticeFanOut.h"

namespace {

using Names = NoticeFanOut::Names;

// Short and long names of one machine are one ("a" and "a.example").
bool same_machine(const std::string& x, const std::string& y) {
  // Without a dot, find gives npos and substr returns the whole name, so "a" stays "a" while
  // "a.example" becomes "a".
  auto shortName = [](const std::string& s) { return s.substr(0, s.find('.')); };
  return shortName(x) == shortName(y);
}

// The cluster: central managers cm0 (this machine), cm1, rs1; resource
// managers rs0, rs1 (rs1 is also a central-manager alternate); regions
// east (managers e0, e1, cm1) and west (managers w0 and rs0); machines in
// list order.
NoticeFanOut::Input cluster() {
  NoticeFanOut::Input in;
  in.self = "cm0";
  // The first entry is the long name of this machine while self is the short one, so it is
  // recognised only through same_machine.
  in.cm_list = {"cm0.example", "cm1", "rs1"};
  in.resd_list = {"rs0", "rs1"};
  // The index of this machine in cm_list. It has to change together with self, as the case of the
  // alternate does.
  in.my_cm = 0;
  // Already the index of rs0 in resd_list, so the case run at rs0 only has to change self.
  in.my_resd = 0;
  // n0 belongs to no region: it shows up in a fan-out over all machines but in none that names a
  // region.
  in.machines = {{"cm0", "east"}, {"cm1", "east"}, {"rs0", "west"}, {"rs1", "west"}, {"e0", "east"},
                 {"e1", "east"},  {"e2", "east"},  {"w0", "west"},  {"w1", "west"},  {"n0", ""}};
  // cm1 and rs0 manage a region and also stand on another role's list. They are the names that
  // show whether a set leaves those lists out.
  in.regions = {{"east", {"e0", "e1", "cm1"}}, {"west", {"w0", "rs0"}}};
  in.my_region = "east";
  // The candidates of this machine's own region, the same names as the managers of east above.
  in.regmgr_list = {"e0", "e1", "cm1"};
  return in;
}

// One query on one variant of the cluster. change may be null, which leaves the cluster as it is;
// set picks the method or the combination of methods under test, and want is its full result, so
// an extra name fails as much as a missing one.
struct Case {
  const char* what;
  std::function<void(NoticeFanOut::Input&)> change;
  std::function<Names(const NoticeFanOut&)> set;
  Names want;
};

// The cases cover single sets and also the unions that are passed to direct() as names to leave
// out. direct() with an empty region name covers all machines, otherwise just those of the region
// named. The flag of regionReceivers says whether central-manager nodes are left out too: for
// east, true gives e0 and e1, false adds cm1.
TEST(NoticeFanOutTest, EachStepReachesItsMachinesOnce) {
  const std::vector<Case> cases = {
      {"the central manager's resource-manager receivers: the list but this machine",
       nullptr,
       [](const NoticeFanOut& f) { return f.cmResdReceivers(); },
       {"rs0", "rs1"}},
      {"a resource-manager list of this machine alone tells no one with a version report",
       [](NoticeFanOut::Input& in) { in.resd_list = {"cm0"}; },
       [](const NoticeFanOut& f) { return f.cmResdReceivers(); },
       {}},
      {"the central manager's lower candidates leave out the resource-manager nodes",
       nullptr,
       [](const NoticeFanOut& f) { return f.cmLowerCandidates(); },
       {"cm1"}},
      {"the candidates at and above this machine are told nothing (its long name is it)",
       nullptr,
       [](const NoticeFanOut& f) { return f.cmOtherCandidates(); },
       {"cm0.example"}},
      {"an alternate at index 1 tells only those below it",
       [](NoticeFanOut::Input& in) {
         // Below index 1 stands only rs1, which is dropped as a resource-manager node, so the
         // lower set is empty. The union is then the candidates at and above: cm0.example and cm1.
         in.self = "cm1";
         in.my_cm = 1;
       },
       [](const NoticeFanOut& f) { return f.unite(f.cmLowerCandidates(), f.cmOtherCandidates()); },
       {"cm0.example", "cm1"}},
      {"old resource-manager masters: the announcer tells every machine but both lists",
       nullptr,
       [](const NoticeFanOut& f) {
         // The union holds cm0.example, rs0, rs1 and cm1. Taken from the ten machines it leaves
         // six, and cm0 goes out although it is excluded by its long name.
         return f.direct(f.unite(f.unite(f.cmOtherCandidates(), f.cmResdReceivers()), f.cmLowerCandidates()),
                         "");
       },
       {"e0", "e1", "e2", "w0", "w1", "n0"}},
      {"the resource manager's lower candidates",
       [](NoticeFanOut::Input& in) { in.self = "rs0"; },
       [](const NoticeFanOut& f) { return f.resdLowerCandidates(); },
       {"rs1"}},
      {"a region's receivers of a central-manager notice leave out both lists",
       nullptr,
       [](const NoticeFanOut& f) { return f.regionReceivers("east", true); },
       {"e0", "e1"}},
      {"a region's receivers of a resource-manager notice keep the central-manager nodes",
       nullptr,
       [](const NoticeFanOut& f) { return f.regionReceivers("east", false); },
       {"e0", "e1", "cm1"}},
      {"a region whose managers are all candidates of the other roles gets no notice",
       [](NoticeFanOut::Input& in) {
         // cm1 is on the central-manager list and rs0 on the resource-manager list, so nobody is
         // left to receive the notice.
         in.regions.push_back({"south", {"cm1", "rs0"}});
       },
       [](const NoticeFanOut& f) { return f.regionReceivers("south", true); },
       {}},
      {"an unknown region has no receivers",
       nullptr,
       [](const NoticeFanOut& f) { return f.regionReceivers("north", true); },
       {}},
      {"a region-manager holder forwards to its region but the three lists",
       nullptr,
       [](const NoticeFanOut& f) {
         // East has cm0, cm1, e0, e1 and e2. The region's managers take out e0, e1 and cm1, the
         // central-manager nodes take out cm0, and e2 remains.
         return f.direct(f.unite(f.unite(f.regmgrNodes("east"), f.resdNodes()), f.cmNodes()), "east");
       },
       {"e2"}},
      {"the direct fan-out of a region never leaves it",
       nullptr,
       [](const NoticeFanOut& f) { return f.direct({}, "west"); },
       {"rs0", "rs1", "w0", "w1"}},
      {"the direct fan-out tells this machine unless it is excluded",
       nullptr,
       [](const NoticeFanOut& f) {
         // direct() does not drop this machine by itself. A caller that must not tell itself has
         // to put its own name into the excluded set.
         return f.direct({"cm1", "e0", "e1", "e2"}, "east");
       },
       {"cm0"}},
      {"a machine listed twice is told once",
       [](NoticeFanOut::Input& in) {
         // The long name matches w1 through same_machine, and the result keeps the spelling that
         // was listed first.
         in.machines.push_back({"w1.example", "west"});
       },
       [](const NoticeFanOut& f) { return f.direct({}, "west"); },
       {"rs0", "rs1", "w0", "w1"}},
      {"the region manager's lower candidates",
       [](NoticeFanOut::Input& in) { in.self = "e0"; },
       [](const NoticeFanOut& f) { return f.regmgrLowerCandidates(); },
       {"e1", "cm1"}},
      {"the region manager's own region but its candidates",
       nullptr,
       [](const NoticeFanOut& f) { return f.regmgrRegionMachines(); },
       {"cm0", "e2"}},
      {"no region: the region manager tells no machine",
       [](NoticeFanOut::Input& in) { in.my_region = ""; },
       [](const NoticeFanOut& f) { return f.regmgrRegionMachines(); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh cluster for each case, so a region or machine added by one case does not reach the
    // next.
    NoticeFanOut::Input in = cluster();
    // Calling an empty std::function throws, hence the test for null.
    if (c.change) c.change(in);
    // Built after the change, and declared after the input, so the input outlives it.
    NoticeFanOut f(in, same_machine);
    EXPECT_EQ(c.set(f), c.want);
  }
}

}  // namespace
