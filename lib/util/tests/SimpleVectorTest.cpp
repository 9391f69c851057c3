/*
 * Pins down how SimpleVector and Vector manage their slots. The capacity is the number of slots
 * that exist; the count is raised to index + 1 by an access past it, so even reading v[i] can
 * change size(). With an increment other than 0 a vector grows to double its capacity, or to index
 * + 1 if that is larger; with increment 0 it is fixed, and an index past the end lands on the last
 * slot. Tracked counts live instances to check construction and destruction.
 */
#include <gtest/gtest.h>

#include "util/SimpleVector.h"
#include "util/String.h"

namespace {

// Counts live instances, to show which slots hold constructed elements.
struct Tracked {
  Tracked() { ++live; }
  // Copies count as well, so those made while a vector grows must be matched by destructions.
  Tracked(const Tracked& o) : v(o.v) { ++live; }
  Tracked& operator=(const Tracked& o) = default;
  ~Tracked() { --live; }
  int v = 0;
  static int live;
};
int Tracked::live = 0;

// Fills slots 0..n-1 with 10, 11, ...
template <class V>
void fill(V& v, int n) {
  // Each write goes through operator[], so filling an empty vector also brings its count to n.
  for (int i = 0; i < n; i++) v[i] = 10 + i;
}

TEST(SimpleVectorTest, IndexingGrowsByTheRule) {
  struct Case {
    int capacity;
    int filled;
    int index;
    int want_max;
    int want_count;
  } cases[] = {
      {0, 0, 0, 1, 1},                      // nothing to double: index + 1
      {4, 0, 5, 8, 6},                      // doubling holds the index
      {4, 0, 20, 21, 21},                   // doubling is not enough
      {2, 2, 2, 4, 3},    {8, 2, 5, 8, 6},  // inside the capacity: only count moves
      {8, 7, 3, 8, 7},                      // inside the count: nothing moves
  };
  for (const auto& c : cases) {
    SimpleVector<int> v(c.capacity, 5);
    fill(v, c.filled);
    // The one access under test. From capacity 4, index 5 fits into 2 * 4 = 8 slots, while index
    // 20 does not and gives 20 + 1 = 21. The increment of 5 is never added.
    v[c.index] = 99;
    EXPECT_EQ(v.capacity(), c.want_max) << c.capacity << "/" << c.index;
    EXPECT_EQ(v.size(), c.want_count) << c.capacity << "/" << c.index;
    for (int i = 0; i < c.filled; i++) {
      if (i != c.index) {
        EXPECT_EQ(v[i], 10 + i);
      }
    }
    EXPECT_EQ(v[c.index], 99);
  }
}

TEST(SimpleVectorTest, GrowthKeepsClassElements) {
  Vector<string> v(2, 5);
  v[0] = "alpha";
  v[1] = "beta";
  v[2] = "gamma";
  EXPECT_EQ(v.capacity(), 4);
  v[10] = "kappa";
  // Doubling 4 gives 8, still too few for slot 10, so the capacity becomes 11.
  EXPECT_EQ(v.capacity(), 11);
  EXPECT_EQ(v.size(), 11);
  EXPECT_STREQ(v[0].c_str(), "alpha");
  EXPECT_STREQ(v[1].c_str(), "beta");
  EXPECT_STREQ(v[2].c_str(), "gamma");
  // The jump from slot 2 to slot 10 leaves default-constructed strings in between.
  EXPECT_STREQ(v[5].c_str(), "");
  EXPECT_STREQ(v[10].c_str(), "kappa");
}

TEST(SimpleVectorTest, NegativeIndexGivesSlotZeroAndKeepsCount) {
  SimpleVector<int> v(4, 5);
  v[0] = 7;
  v[1] = 8;
  // Comparing addresses shows that the negative index answers slot 0 itself, not a copy of its
  // value.
  EXPECT_EQ(&v[-3], &v[0]);
  EXPECT_EQ(v[-3], 7);
  EXPECT_EQ(v.size(), 2);
  EXPECT_EQ(v.capacity(), 4);
}

TEST(SimpleVectorTest, FixedVectorAnswersPastTheEndWithTheLastSlot) {
  SimpleVector<int> v(3, 0);
  fill(v, 2);
  // Writes slot 2 but leaves the count at 2. The access v[2] below is in range and raises it to 3,
  // so the size has to be checked before it.
  v[7] = 42;
  EXPECT_EQ(v.capacity(), 3);
  EXPECT_EQ(v.size(), 2);
  EXPECT_EQ(v[2], 42);  // that was the last slot
  EXPECT_EQ(v.size(), 3);
  // Full: insert overwrites the last slot and answers the old count.
  EXPECT_EQ(v.insert(5), 3);
  EXPECT_EQ(v.size(), 3);
  EXPECT_EQ(v[2], 5);
  EXPECT_EQ(v.capacity(), 3);
}

TEST(SimpleVectorTest, VectorWithoutAnySlotDoesNotCrash) {
  SimpleVector<int> fixed(0, 0);
  fixed[3] = 1;
  // The answer is the unchanged count, so 0 does not mean here that the element was stored in slot
  // 0.
  EXPECT_EQ(fixed.insert(2), 0);
  EXPECT_EQ(fixed.size(), 0);
  EXPECT_EQ(fixed.capacity(), 0);
  SimpleVector<string> empty(0, 5);
  empty[-1] = "lost";
  EXPECT_EQ(empty.size(), 0);
  // What was written through the index above is not kept: the next access gives an empty string
  // again.
  EXPECT_STREQ(empty[-1].c_str(), "");
}

TEST(SimpleVectorTest, InsertAppendsAndAnswersTheIndex) {
  Vector<string> v;
  EXPECT_EQ(v.capacity(), 0);
  EXPECT_EQ(v.get_increment(), 5);
  EXPECT_EQ(v.insert("a"), 0);
  EXPECT_EQ(v.insert("b"), 1);
  EXPECT_EQ(v.insert("c"), 2);
  EXPECT_EQ(v.size(), 3);
  // The inserts take the capacity from 0 to 1, 2 and then 4.
  EXPECT_EQ(v.capacity(), 4);
  EXPECT_STREQ(v[2].c_str(), "c");
}

TEST(SimpleVectorTest, ResizeMovesCountAndRefusesWhatItCannot) {
  struct Case {
    int capacity;
    int increment;
    int n;
    int want;
    int want_max;
    int want_count;
  } cases[] = {
      {4, 5, 1, 1, 4, 1},    // shrink: only the count
      {4, 5, -1, -1, 4, 3},  // negative
      {4, 0, 4, -1, 4, 3},   // fixed cannot grow
      {4, 5, 4, 4, 8, 4},    // at the capacity: grows
      {4, 5, 9, 9, 10, 9},   // beyond double
      {0, 5, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SimpleVector<string> v(c.capacity, c.increment);
    // Only vectors with room for three strings are filled; writing to the one of capacity 0 would
    // already grow it.
    if (c.capacity >= 3)
      for (int i = 0; i < 3; i++) v[i] = string::format("s%d", i);
    // Growth starts when n equals the capacity, as if slot n were being indexed: 4 of 4 gives 8, 9
    // gives 10, and 0 of 0 gives 1. A refused call answers -1 and leaves capacity and count alone.
    EXPECT_EQ(v.resize(c.n), c.want) << c.capacity << " " << c.n;
    EXPECT_EQ(v.capacity(), c.want_max) << c.capacity << " " << c.n;
    EXPECT_EQ(v.size(), c.want_count) << c.capacity << " " << c.n;
  }
}

TEST(SimpleVectorTest, ShrinkingResizeKeepsSlotsBeyondTheCountAlive) {
  SimpleVector<string> v(4, 5);
  v[0] = "zero";
  v[1] = "one";
  v[2] = "two";
  ASSERT_EQ(v.resize(1), 1);
  EXPECT_EQ(v.size(), 1);
  EXPECT_STREQ(v[1].c_str(), "one");
  EXPECT_STREQ(v[2].c_str(), "two");
  // Reading v[1] and v[2] raised the count from 1 to 2 and then to 3.
  EXPECT_EQ(v.size(), 3);
}

TEST(SimpleVectorTest, EverySlotOfClassElementsIsConstructedAndDestroyedOnce) {
  // The counter is static, so it is set to 0 before the first vector is made.
  Tracked::live = 0;
  {
    SimpleVector<Tracked> v(3, 5);
    // All slots are constructed up front, although the count is still 0.
    EXPECT_EQ(Tracked::live, 3);
    v[0].v = 1;
    v[5].v = 6;  // grows to 6 slots
    EXPECT_EQ(v.capacity(), 6);
    EXPECT_EQ(Tracked::live, 6);
    EXPECT_EQ(v[0].v, 1);
    // Destroys the elements and gives up the slots but keeps the increment, so the next access can
    // grow the vector from 0 to 1 slot.
    v.clear();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(v.get_increment(), 5);
    v[0].v = 2;
    EXPECT_EQ(Tracked::live, 1);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(SimpleVectorTest, NestedVectorsDefaultToCapacityZeroIncrementFive) {
  SimpleVector<Vector<string>> vv(2, 5);
  EXPECT_EQ(vv[1].capacity(), 0);
  EXPECT_EQ(vv[1].get_increment(), 5);
  vv[0].insert("x");
  // Index 3 is past the two slots, so the outer vector doubles to 4; "x" in vv[0] has to survive
  // that.
  vv[3].insert("y");  // growth copies the nested vectors
  EXPECT_EQ(vv[0].size(), 1);
  EXPECT_STREQ(vv[0][0].c_str(), "x");
  EXPECT_STREQ(vv[3][0].c_str(), "y");
}

TEST(SimpleVectorTest, AssignMovesStorageAndKeepsSourceIncrement) {
  SimpleVector<string> src(4, 7);
  src[0] = "a";
  src[1] = "b";
  SimpleVector<string> dest(2, 3);
  dest[0] = "old";
  // The argument is the destination: dest loses its own elements and its increment of 3, and src
  // is left empty with its increment of 7.
  src.assign(&dest);
  EXPECT_EQ(src.size(), 0);
  EXPECT_EQ(src.capacity(), 0);
  EXPECT_EQ(src.get_increment(), 7);
  EXPECT_EQ(dest.size(), 2);
  EXPECT_EQ(dest.capacity(), 4);
  EXPECT_EQ(dest.get_increment(), 7);
  EXPECT_STREQ(dest[1].c_str(), "b");
  // The emptied source is still usable.
  src[0] = "again";
  EXPECT_EQ(src.size(), 1);
}

TEST(SimpleVectorTest, AssignToItselfOrAnotherTypeChangesNothing) {
  SimpleVector<int> v(2, 5);
  v[0] = 3;
  v.assign(&v);
  EXPECT_EQ(v.size(), 1);
  EXPECT_EQ(v[0], 3);
  SimpleVector<string> other;
  // The element types differ, yet the call compiles; the mismatch shows only in that neither
  // vector changes.
  v.assign(&other);
  EXPECT_EQ(v.size(), 1);
  EXPECT_EQ(other.size(), 0);
}

TEST(SimpleVectorTest, CopiesAreIndependentAndKeepShape) {
  Vector<string> v(6, 2);
  v[0] = "a";
  v[1] = "b";
  Vector<string> copy(v);
  EXPECT_EQ(copy.capacity(), 6);
  EXPECT_EQ(copy.get_increment(), 2);
  EXPECT_EQ(copy.size(), 2);
  copy[0] = "changed";
  EXPECT_STREQ(v[0].c_str(), "a");

  Vector<string> target(1, 0);
  target[0] = "gone";
  // The target is fixed at one slot, but assignment replaces capacity and increment along with the
  // elements, so both strings fit.
  target = v;
  EXPECT_EQ(target.capacity(), 6);
  EXPECT_EQ(target.get_increment(), 2);
  EXPECT_EQ(target.size(), 2);
  EXPECT_STREQ(target[1].c_str(), "b");
}

TEST(SimpleVectorTest, SelfAssignmentLeavesVectorUnchanged) {
  Vector<string> v(3, 4);
  v[0] = "keep";
  v[1] = "me";
  Vector<string>& alias = v;
  // Freeing the old elements before copying would lose them here, since source and target are the
  // same.
  v = alias;
  EXPECT_EQ(v.size(), 2);
  EXPECT_EQ(v.capacity(), 3);
  EXPECT_EQ(v.get_increment(), 4);
  EXPECT_STREQ(v[0].c_str(), "keep");
  EXPECT_STREQ(v[1].c_str(), "me");
}

// Comparison function for find and locate, where 0 means a match: 3 and 13 give 3 - 3 = 0.
int by_last_digit(const int& a, const int& b) {
  return a % 10 - b % 10;
}

TEST(SimpleVectorTest, FindAndLocate) {
  Vector<string> names;
  // find answers 1 or 0 for present or absent, while locate answers an index or -1; a 0 from
  // locate is therefore a hit.
  EXPECT_EQ(names.find("x"), 0);
  EXPECT_EQ(names.locate("x", 0), -1);
  names.insert("alpha");
  names.insert("beta");
  names.insert("alpha");
  struct Case {
    const char* text;
    int start;
    int want;
  } cases[] = {
      {"alpha", 0, 0}, {"alpha", 1, 2}, {"beta", 0, 1}, {"beta", 2, -1}, {"alpha", 3, -1}, {"gamma", 0, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(names.locate(c.text, c.start), c.want) << c.text << " " << c.start;
  EXPECT_EQ(names.find("beta"), 1);
  EXPECT_EQ(names.find("gamma"), 0);
  // Slots past the count are not searched.
  names.resize(1);
  // "beta" still sits in slot 1, but the count is now 1.
  EXPECT_EQ(names.find("beta"), 0);

  Vector<int> nums;
  nums.insert(13);
  nums.insert(25);
  EXPECT_EQ(nums.find(3), 0);
  EXPECT_EQ(nums.find(3, by_last_digit), 1);
  // 45 matches 25 at index 1, as both end in 5; 13 ends in 3 and is passed over.
  EXPECT_EQ(nums.locate(45, 0, by_last_digit), 1);
}

}  // namespace
