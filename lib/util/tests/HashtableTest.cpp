/*
 * Tests Hashtable: its bucket counts, the moment it grows, where keys land, and what happens to
 * duplicates and stored values. The tests work out a key's place as its hash modulo the bucket
 * count and look into that bucket directly. The number of entries, set against max_count, decides
 * when an insert moves the table to the next size. Key comparison is a template argument, and the
 * last test puts in one that ignores case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "util/Hashtable.h"
#include "util/MachineName.h"

namespace {

typedef Hashtable<string, int, hashfunction<string>, std::equal_to<string>> IntTable;

string key(int i) {
  return string::format("key%d", i);
}

TEST(HashtableTest, BucketCountIsFirstPrimeNotBelowRequest) {
  // A request is rounded up to the next size in the table: 18 is past 17 and gives 47. max_count
  // is three quarters of the buckets, rounded down: 47 * 3 / 4 = 35 and 17 * 3 / 4 = 12.
  struct Case {
    size_t requested;
    size_t buckets;
    size_t max_count;
  } cases[] = {
      {19, 47, 35}, {17, 17, 12}, {18, 47, 35}, {0, 17, 12}, {48, 113, 84}, {3191, 3191, 2393},
  };
  for (const auto& c : cases) {
    IntTable t(c.requested);
    EXPECT_EQ(t.bucket_count(), c.buckets) << c.requested;
    EXPECT_EQ(t.max_count(), c.max_count) << c.requested;
    EXPECT_EQ(t.size(), 0u);
  }
}

TEST(HashtableTest, OnlyTheLastBucketExistsBeforeUse) {
  IntTable t(19);
  for (size_t i = 0; i + 1 < t.bucket_count(); i++) EXPECT_EQ(t.bucket(i), nullptr) << i;
  // Index 46 is the last of 47. The other buckets are null at this point, so a caller of bucket()
  // has to check before using the result.
  ASSERT_NE(t.bucket(46), nullptr);
  EXPECT_EQ(t.bucket(46)->size(), 0u);
  EXPECT_TRUE(t.begin() == t.end());
  EXPECT_EQ(t.find("absent"), nullptr);
}

TEST(HashtableTest, KeysLandInBucketOfHashModuloCount) {
  struct Case {
    const char* text;
    unsigned long hash;
    size_t bucket;
  } cases[] = {
      {"ab", 583, 19},  // 583 = 12 * 47 + 19
      {"", 0, 0},
      {"\xff", 255, 255 % 47},  // bytes are taken unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hashfunction<string>()(c.text), c.hash) << c.text;
    IntTable t(19);
    ASSERT_EQ(t.insert(c.text, 1, 0), 1);
    const IntTable::Bucket* b = t.bucket(c.bucket);
    ASSERT_NE(b, nullptr) << c.text;
    ASSERT_EQ(b->size(), 1u);
    EXPECT_STREQ(b->node(0)->key().c_str(), c.text);
    EXPECT_EQ(b->node(0)->hash(), c.hash);
  }
}

TEST(HashtableTest, ThirtyFifthInsertGrowsBeforeAdding) {
  IntTable t(19);
  // With 34 entries the table is still below its threshold of 35. One more would reach it, so the
  // table goes to 113 buckets first; the lookups below show that the move lost no entry.
  for (int i = 0; i < 34; i++) ASSERT_EQ(t.insert(key(i), i, 0), 1);
  EXPECT_EQ(t.bucket_count(), 47u);
  EXPECT_EQ(t.size(), 34u);
  ASSERT_EQ(t.insert(key(34), 34, 0), 1);
  EXPECT_EQ(t.bucket_count(), 113u);
  EXPECT_EQ(t.max_count(), 84u);
  EXPECT_EQ(t.size(), 35u);
  for (int i = 0; i < 35; i++) {
    const int* v = t.find(key(i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(*v, i);
  }
}

TEST(HashtableTest, GrowthFollowsThePrimeTable) {
  // Each step starts one entry short of the threshold of the current size. The thresholds are 35,
  // 84 and 287, hence 34, 83 and 286 entries before the insert that grows the table.
  struct Step {
    size_t entries_before;
    size_t buckets_after;
    size_t max_after;
  } steps[] = {{34, 113, 84}, {83, 383, 287}, {286, 743, 557}};  // count + 1 reaches the threshold
  IntTable t(19);
  int next = 0;
  for (const auto& s : steps) {
    // next runs on across the steps, so no key repeats and each insert adds one entry.
    for (; t.size() < s.entries_before; next++) t.insert(key(next), next, 0);
    size_t before = t.bucket_count();
    t.insert(key(next), next, 0);
    next++;
    EXPECT_NE(t.bucket_count(), before);
    EXPECT_EQ(t.bucket_count(), s.buckets_after);
    EXPECT_EQ(t.max_count(), s.max_after);
    ASSERT_NE(t.bucket(s.buckets_after - 1), nullptr);  // the end bucket moves along
  }
  for (int i = 0; i < next; i++) ASSERT_NE(t.find(key(i)), nullptr) << i;
}

TEST(HashtableTest, DuplicateInsertAtThresholdStillGrows) {
  IntTable t(19);
  for (int i = 0; i < 34; i++) t.insert(key(i), i, 0);
  // The threshold is tested before the key is searched: 34 + 1 reaches 35, so the table grows
  // although nothing is added. Even an insert that changes no value can therefore rearrange the
  // buckets.
  EXPECT_EQ(t.insert(key(3), 100, 0), 0);
  EXPECT_EQ(t.bucket_count(), 113u);
  EXPECT_EQ(t.size(), 34u);
  EXPECT_EQ(*t.find(key(3)), 3);
}

TEST(HashtableTest, ReplaceExistingDecidesWhetherAPresentKeyChanges) {
  IntTable t(19);
  // The third argument says whether a present key may be overwritten. The result is 1 when the
  // value was stored, including over an old one, and 0 when the old value stayed, so 1 doesn't
  // prove that the key was new.
  ASSERT_EQ(t.insert("node1", 1, 0), 1);
  EXPECT_EQ(t.insert("node1", 2, 0), 0);
  EXPECT_EQ(*t.find("node1"), 1);
  EXPECT_EQ(t.insert("node1", 3, 1), 1);
  EXPECT_EQ(*t.find("node1"), 3);
  EXPECT_EQ(t.size(), 1u);
}

TEST(HashtableTest, GrowthKeepsInsertionOrderWithinABucket) {
  // Three keys with the same full hash (583) share a bucket at every size.
  const char* same[] = {"ab", "Z\x85", "Y\x8a"};
  IntTable t(19);
  for (const char* k : same) {
    // Five times the first byte plus the second gives 583 for each of them: 97 * 5 + 98, 90 * 5 +
    // 133 and 89 * 5 + 138.
    ASSERT_EQ(hashfunction<string>()(k), 583u);
    t.insert(k, 0, 0);
  }
  for (int i = 0; t.bucket_count() == 47; i++) t.insert(key(i), i, 0);
  // At 113 buckets this is index 583 - 5 * 113 = 18. Filler keys may land there too, so the size
  // is checked as at least 3.
  const IntTable::Bucket* b = t.bucket(583 % t.bucket_count());
  ASSERT_NE(b, nullptr);
  ASSERT_GE(b->size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_STREQ(b->node(i)->key().c_str(), same[i]);
  // A lookup compares keys, not only hashes.
  EXPECT_EQ(t.find("Y\x8a"), &b->node(2)->_value);
}

TEST(HashtableTest, IterationVisitsEveryEntryOnce) {
  IntTable t(17);
  std::set<std::string> want;
  for (int i = 0; i < 40; i++) {
    t.insert(key(i), i, 0);
    want.insert(key(i).c_str());
  }
  std::set<std::string> seen;
  // The set alone would hide a node visited twice; the count of visits exposes it.
  size_t visits = 0;
  for (auto& node : t) {
    seen.insert(node.key().c_str());
    EXPECT_EQ(key(node.value()), node.key());
    visits++;
  }
  EXPECT_EQ(visits, 40u);
  EXPECT_EQ(seen, want);
  const IntTable& ct = t;
  size_t const_visits = 0;
  for (const auto& node : ct) const_visits += node.key().length() > 0;
  EXPECT_EQ(const_visits, 40u);
}

// Counts live values, to show that nodes destroy their values exactly once.
struct Counted {
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  // Assignment neither creates nor destroys an object, so it leaves live alone.
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
  static int live;
};
int Counted::live = 0;

TEST(HashtableTest, ClearAndDestructionDestroyEveryValue) {
  typedef Hashtable<string, Counted, hashfunction<string>, std::equal_to<string>> CountedTable;
  Counted::live = 0;
  {
    CountedTable t(19);
    Counted c;
    for (int i = 0; i < 50; i++) t.insert(key(i), c, 0);
    // Overwriting must not change the number of live values: 50 stored copies and c itself make
    // 51. After the clear c alone remains.
    t.insert(key(1), c, 1);
    EXPECT_EQ(Counted::live, 51);
    t.clear();
    EXPECT_EQ(Counted::live, 1);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.bucket_count(), 113u);  // the buckets stay
    EXPECT_TRUE(t.begin() == t.end());
    EXPECT_EQ(t.find(key(1)), nullptr);
    t.insert(key(1), c, 0);
    EXPECT_EQ(Counted::live, 2);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(HashtableTest, PointerValuesAreNotDeleted) {
  typedef Hashtable<string, Counted*, hashfunction<string>, std::equal_to<string>> PtrTable;
  Counted::live = 0;
  Counted owned;
  {
    // The table holds just the address. Its end must leave the object alone, which lives on the
    // stack and belongs to the test.
    PtrTable t(19);
    t.insert("p", &owned, 0);
  }
  EXPECT_EQ(Counted::live, 1);
}

TEST(HashtableTest, MachineNameKeysCompareWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"node1", "node1", true}, {"node1", "NODE1", true},    {"node1", "node2", false},
      {"", "", true},           {"node1", "node1.x", false},
  };
  keyNameEquals<string> eq;
  for (const auto& c : cases) {
    EXPECT_EQ(eq(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(machine_name_compare(c.a, c.b) == 0, c.same) << c.a << " vs " << c.b;
  }
  // A null name counts as the empty one.
  EXPECT_EQ(machine_name_compare(nullptr, ""), 0);
  EXPECT_NE(machine_name_compare(nullptr, "a"), 0);

  // keyNameEquals settles which keys are equal, while the hash that picks the bucket still works
  // on the bytes as they are. The test therefore uses one spelling throughout.
  Hashtable<string, int, hashfunction<string>, keyNameEquals<string>> t(19);
  t.insert("node1", 1, 0);
  EXPECT_EQ(t.insert("node1", 2, 0), 0);
  ASSERT_NE(t.find("node1"), nullptr);
}

}  // namespace
