// Amounts over virtual spaces: the worst value over the interfering spaces
// for both connotations, the fit test and where it stops, the real and
// virtual updates and the ranges they reach, the requirement operations and
// the text form.
#include <gtest/gtest.h>

#include <vector>

#include "config/ResourceAmount.h"

namespace {
// Virtual spaces 0..n-1 mapped to the given slots (identity by default).
struct Spaces {
  // A list of slots needs at least n entries, since slots[i] is read unchecked; entries of vs_map
  // from n on are not set here. With n = 0 the last interfering space is -1, below the current
  // one, so that range is empty.
  explicit Spaces(int n, std::vector<int> slots = {}) {
    vs.numberVirtualSpaces = n;
    for (int i = 0; i < n; i++) vs.vs_map[i] = slots.empty() ? i : slots[i];
    vs.currentVirtualSpace = 0;
    vs.lastInterferingVirtualSpace = n - 1;
  }
  // An amount refers to these spaces instead of copying them, so a Spaces must outlive its
  // amounts, and a test can still change the range after making one.
  VirtualSpaces vs;
};

// An amount with the given values in virtual spaces 0.. and real amount real.
ResourceAmount<int> amount(VirtualSpaces& vs, std::vector<int> values, int real = 0,
                           _amount_connotation c = FREE_CONNOTATION) {
  // Values go straight into the slot each space maps to, past the update methods, so no range or
  // connotation affects the setup. With slots {2, 0, 1} the first value lands in
  // amountResolved[2].
  ResourceAmount<int> a(vs);
  a.setAmountConnotation(c);
  a.amountReal = real;
  for (size_t i = 0; i < values.size(); i++) a.amountResolved[vs.slot(static_cast<int>(i))] = values[i];
  return a;
}

// The form of getVirtual with one argument reads that space alone, whatever the interfering range,
// so changes outside the range show up too.
std::vector<int> values(const ResourceAmount<int>& a, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; i++) out.push_back(a.getVirtual(i));
  return out;
}
}  // namespace

TEST(ResourceAmountTest, VirtualValueIsTheWorstOverTheInterferingSpaces) {
  struct Case {
    _amount_connotation c;
    int current, last;
    int want;
  } cases[] = {
      {FREE_CONNOTATION, 0, 2, 3}, {USED_CONNOTATION, 0, 2, 5}, {FREE_CONNOTATION, 2, 2, 4},
      {USED_CONNOTATION, 1, 2, 4}, {FREE_CONNOTATION, 1, 1, 3}, {USED_CONNOTATION, 0, 0, 5},
  };
  for (const auto& c : cases) {
    Spaces s(3);
    s.vs.currentVirtualSpace = c.current;
    s.vs.lastInterferingVirtualSpace = c.last;
    auto a = amount(s.vs, {5, 3, 4}, 0, c.c);
    EXPECT_EQ(a.getVirtual(), c.want) << c.c << " " << c.current << ".." << c.last;
  }
  Spaces s(3);
  auto a = amount(s.vs, {5, 3, 4});
  // An explicit range replaces current..last: spaces 1..2 hold 3 and 4, so the free minimum is 3.
  // boundByAmountConnotation applies the same choice to two plain numbers, and follows a
  // connotation changed later.
  EXPECT_EQ(a.getVirtual(1, 2), 3);
  EXPECT_EQ(a.getVirtual(2, 2), 4);
  EXPECT_EQ(a.boundByAmountConnotation(2, 7), 2);
  a.setAmountConnotation(USED_CONNOTATION);
  EXPECT_EQ(a.boundByAmountConnotation(2, 7), 7);
}

// The third argument receives the number of the virtual space that failed, not its offset in the
// range, and -1 when all fit. Free {5, 3, 4} with required 2 and limit 2: space 0 leaves 3 and
// passes, space 1 leaves 1 and stops the test. Used {1, 2, 6} with limit 6 gives 3, 4, then 8, so
// it stops at 2.
TEST(ResourceAmountTest, FitTestStopsAtTheFirstSpaceThatDoesNotFit) {
  struct Case {
    _amount_connotation c;
    std::vector<int> values;
    int current, last;
    int required, limit;
    int want, interrupted;
  } cases[] = {
      // free: value - required >= limit, the running minimum.
      {FREE_CONNOTATION, {5, 3, 4}, 0, 2, 2, 2, 0, 1},
      {FREE_CONNOTATION, {5, 3, 4}, 0, 2, 1, 2, 1, -1},
      {FREE_CONNOTATION, {5, 3, 4}, 0, 2, 4, 2, 0, 0},
      {FREE_CONNOTATION, {5, 3, 4}, 2, 2, 2, 2, 1, -1},
      {FREE_CONNOTATION, {5, 3, 4}, 1, 1, 2, 2, 0, 1},
      // used: value + required <= limit, the running maximum.
      {USED_CONNOTATION, {1, 2, 6}, 0, 2, 2, 6, 0, 2},
      {USED_CONNOTATION, {1, 2, 4}, 0, 2, 2, 6, 1, -1},
      {USED_CONNOTATION, {7, 2, 4}, 0, 2, 0, 6, 0, 0},
      {USED_CONNOTATION, {1, 2, 6}, 2, 2, 0, 6, 1, -1},
  };
  for (const auto& c : cases) {
    Spaces s(3);
    s.vs.currentVirtualSpace = c.current;
    s.vs.lastInterferingVirtualSpace = c.last;
    auto a = amount(s.vs, c.values, 0, c.c);
    // 99 is neither a space nor -1, so the check below also proves that a successful test writes
    // the argument.
    int interrupted = 99;
    EXPECT_EQ(a.testVirtual(c.required, c.limit, interrupted), c.want)
        << c.c << " req " << c.required << " limit " << c.limit;
    EXPECT_EQ(interrupted, c.interrupted) << c.c << " req " << c.required << " limit " << c.limit;
    EXPECT_EQ(a.testVirtual(c.required, c.limit), c.want);
  }
}

// Each case starts from real 10 and {5, 3, 4}. Real updates reach from space 0, not from the
// current one, up to the last interfering space or the one given: increaseReal(2) with current 1
// and last 1 still raises space 0 to 7. Virtual updates cover current..last unless given a range,
// and leave the real amount alone. resetVirtual(0) takes the real amount, 10; resetVirtual(2)
// takes the value of space 1, 3.
TEST(ResourceAmountTest, RealAndVirtualUpdatesReachTheirRanges) {
  using Op = void (*)(ResourceAmount<int>&);
  struct Case {
    const char* name;
    int current, last;
    Op op;
    int real;
    std::vector<int> want;
  } cases[] = {
      {"setReal to last interfering", 0, 1, [](ResourceAmount<int>& a) { a.setReal(7); }, 7, {7, 7, 4}},
      {"setReal to 2", 1, 1, [](ResourceAmount<int>& a) { a.setReal(7, 2); }, 7, {7, 7, 7}},
      {"increaseReal", 1, 1, [](ResourceAmount<int>& a) { a.increaseReal(2); }, 12, {7, 5, 4}},
      {"increaseReal to 0", 1, 2, [](ResourceAmount<int>& a) { a.increaseReal(2, 0); }, 12, {7, 3, 4}},
      {"decreaseReal", 0, 2, [](ResourceAmount<int>& a) { a.decreaseReal(3); }, 7, {2, 0, 1}},
      {"decreaseReal to 1", 0, 2, [](ResourceAmount<int>& a) { a.decreaseReal(3, 1); }, 7, {2, 0, 4}},
      {"increaseVirtual", 1, 2, [](ResourceAmount<int>& a) { a.increaseVirtual(1); }, 10, {5, 4, 5}},
      {"increaseVirtual 0..0",
       1,
       2,
       [](ResourceAmount<int>& a) { a.increaseVirtual(1, 0, 0); },
       10,
       {6, 3, 4}},
      {"decreaseVirtual", 0, 1, [](ResourceAmount<int>& a) { a.decreaseVirtual(2); }, 10, {3, 1, 4}},
      {"decreaseVirtual 2..2",
       0,
       1,
       [](ResourceAmount<int>& a) { a.decreaseVirtual(2, 2, 2); },
       10,
       {5, 3, 2}},
      {"resetVirtual 0", 0, 2, [](ResourceAmount<int>& a) { a.resetVirtual(0); }, 10, {10, 3, 4}},
      {"resetVirtual 2", 0, 2, [](ResourceAmount<int>& a) { a.resetVirtual(2); }, 10, {5, 3, 3}},
  };
  for (const auto& c : cases) {
    Spaces s(3);
    s.vs.currentVirtualSpace = c.current;
    s.vs.lastInterferingVirtualSpace = c.last;
    auto a = amount(s.vs, {5, 3, 4}, 10);
    c.op(a);
    EXPECT_EQ(a.getReal(), c.real) << c.name;
    EXPECT_EQ(values(a, 3), c.want) << c.name;
  }
}

// The connotation sets the direction: giving resources back raises a free amount but lowers a used
// one. With requirement 2, "up" turns spaces 1..2 from 3, 4 into 5, 6 when free and into 1, 2 when
// used. The virtual forms leave space 0 and the real amount alone; the real forms move both, since
// they start at space 0.
TEST(ResourceAmountTest, RequirementsMoveResourcesByConnotation) {
  using Op = void (*)(ResourceAmount<int>&);
  struct Case {
    const char* name;
    _amount_connotation c;
    Op op;
    int real;
    std::vector<int> want;  // virtual spaces 0..2; current 1, last 2
  } cases[] = {
      {"free, virtual up",
       FREE_CONNOTATION,
       [](ResourceAmount<int>& a) { a.increaseVirtualResourcesByRequirements(); },
       10,
       {5, 5, 6}},
      {"used, virtual up",
       USED_CONNOTATION,
       [](ResourceAmount<int>& a) { a.increaseVirtualResourcesByRequirements(); },
       10,
       {5, 1, 2}},
      {"free, virtual down",
       FREE_CONNOTATION,
       [](ResourceAmount<int>& a) { a.decreaseVirtualResourcesByRequirements(); },
       10,
       {5, 1, 2}},
      {"used, virtual down",
       USED_CONNOTATION,
       [](ResourceAmount<int>& a) { a.decreaseVirtualResourcesByRequirements(); },
       10,
       {5, 5, 6}},
      {"free, real up",
       FREE_CONNOTATION,
       [](ResourceAmount<int>& a) { a.increaseRealResourcesByRequirements(); },
       12,
       {7, 5, 6}},
      {"used, real up",
       USED_CONNOTATION,
       [](ResourceAmount<int>& a) { a.increaseRealResourcesByRequirements(); },
       8,
       {3, 1, 2}},
      {"free, real down",
       FREE_CONNOTATION,
       [](ResourceAmount<int>& a) { a.decreaseRealResourcesByRequirements(); },
       8,
       {3, 1, 2}},
      {"used, real down",
       USED_CONNOTATION,
       [](ResourceAmount<int>& a) { a.decreaseRealResourcesByRequirements(); },
       12,
       {7, 5, 6}},
  };
  for (const auto& c : cases) {
    Spaces s(3);
    s.vs.currentVirtualSpace = 1;
    s.vs.lastInterferingVirtualSpace = 2;
    auto a = amount(s.vs, {5, 3, 4}, 10, c.c);
    a.increaseRequirement(2);
    c.op(a);
    EXPECT_EQ(a.getReal(), c.real) << c.name;
    EXPECT_EQ(values(a, 3), c.want) << c.name;
  }
}

// The requirement itself may go negative; only the moves treat it as zero, otherwise -3 would take
// the real amount from 10 to 7. The stored -3 is kept, so adding 5 gives 2 and not 5.
TEST(ResourceAmountTest, NegativeRequirementIsBoundedToZeroWhereItMovesResources) {
  Spaces s(2);
  auto a = amount(s.vs, {5, 3}, 10);
  a.decreaseRequirement(3);
  EXPECT_EQ(a.getAmountRequirement(), -3);
  EXPECT_EQ(a.getBoundedAmountRequirement(), 0);
  a.decreaseVirtualResourcesByRequirements();
  a.increaseRealResourcesByRequirements();
  EXPECT_EQ(a.getReal(), 10);
  EXPECT_EQ(values(a, 2), (std::vector<int>{5, 3}));
  a.increaseRequirement(5);
  EXPECT_EQ(a.getAmountRequirement(), 2);
  EXPECT_EQ(a.getBoundedAmountRequirement(), 2);
  a.resetRequirement();
  EXPECT_EQ(a.getAmountRequirement(), 0);
}

// Entries follow the order of the virtual spaces but carry slot numbers: with slots {2, 0, 1}
// space 0 is printed first, as V2. Without spaces the text ends after the requirement.
TEST(ResourceAmountTest, TextFormNamesEachSpaceBySlot) {
  struct Case {
    int n;
    std::vector<int> slots;
    std::vector<int> values;  // by virtual space
    int current, real, req;
    const char* want;
  } cases[] = {
      {1, {0}, {4}, 0, 4, 1, "cVS:0 Real:4 Req:1 V0:4"},
      {3, {2, 0, 1}, {7, -1, 5}, 1, 12, -2, "cVS:1 Real:12 Req:-2 V2:7 V0:-1 V1:5"},
      {0, {}, {}, 0, 3, 0, "cVS:0 Real:3 Req:0"},
  };
  for (const auto& c : cases) {
    Spaces s(c.n, c.slots);
    s.vs.currentVirtualSpace = c.current;
    auto a = amount(s.vs, c.values, c.real);
    a.increaseRequirement(c.req);
    EXPECT_STREQ(static_cast<string>(a).c_str(), c.want);
  }
}

TEST(ResourceAmountTest, SlotsNeverWrittenOrOutOfReachReadZeroOrSlotZero) {
  Spaces s(3, {0, 6, -4});
  ResourceAmount<int> a(s.vs);
  EXPECT_EQ(a.getVirtual(0), 0);
  EXPECT_EQ(a.getVirtual(1), 0);
  // Slot 6 is beyond the capacity and reads slot 0; writing it grows the
  // vector past the slots between, which read 0.
  a.amountResolved[0] = 9;
  // Space 1 reads 9 through slot 0, but the sum 10 is written to its own slot 6; slot 0 keeps its
  // 9, as the read of space 2 shows.
  a.increaseVirtual(1, 1, 1);
  EXPECT_EQ(a.getVirtual(1), 10);
  for (int slot = 1; slot < 6; slot++) EXPECT_EQ(a.amountResolved[slot], 0) << slot;
  // A negative slot and a virtual space beyond the map read slot 0.
  EXPECT_EQ(a.getVirtual(2), 9);
  EXPECT_EQ(a.getVirtual(40), 9);
  a.resetVirtual(2);  // writes slot 0 with the value of space 1
  EXPECT_EQ(a.amountResolved[0], 10);
}

TEST(ResourceAmountTest, AssignmentCopiesTheNumbersOverTheSameSpaces) {
  Spaces s(2);
  auto a = amount(s.vs, {5, 3}, 10, USED_CONNOTATION);
  a.increaseRequirement(4);
  ResourceAmount<int> b(s.vs);
  ResourceAmount<int>& base = b;
  base = a;
  EXPECT_EQ(&b.vs, &s.vs);
  EXPECT_STREQ(static_cast<string>(b).c_str(), "cVS:0 Real:10 Req:4 V0:5 V1:3");
  // The connotation is copied too: a free amount would answer 3 here.
  EXPECT_EQ(b.getVirtual(), 5);  // used: the larger
  a.setReal(1);
  // Both amounts share the spaces but not the numbers, so setting a to 1 leaves the 5 in b.
  EXPECT_EQ(b.getVirtual(0), 5);
}
