/*
 * Checks how JobKeys hands out, records and frees keys within one range. The range starts at the
 * base, which must be set before createJobKey gives anything but -1. A key recorded for two steps
 * stays in use until it has been returned twice.
 */
#include <gtest/gtest.h>

#include "job/JobKeys.h"
#include "job/Step.h"

namespace {

TEST(JobKeysTest, NoKeyIsGivenBeforeTheBaseIsSet) {
  JobKeys keys;
  Step s;
  EXPECT_FALSE(keys.jobKeyBaseSet());
  EXPECT_EQ(keys.createJobKey(&s), -1);
  EXPECT_EQ(s.jobKey(), -1);
}

TEST(JobKeysTest, KeysAreHandedOutOnceAndComeBack) {
  JobKeys keys;
  keys.setJobKeyBase(0x10000);
  Step a, b;
  EXPECT_EQ(keys.createJobKey(&a), 0x10000);
  EXPECT_EQ(a.jobKey(), 0x10000);
  EXPECT_EQ(keys.createJobKey(&b), 0x10001);
  EXPECT_EQ(keys.returnJobKey(0x10000), 0);
  EXPECT_FALSE(keys.keyInUse(0x10000));
  EXPECT_EQ(keys.returnJobKey(0x10000), -1) << "a free key cannot be returned";
  EXPECT_EQ(keys.createJobKey(nullptr), 0x10002) << "keys go round before reuse";
}

TEST(JobKeysTest, RecordedDuplicatesAreFreedByTheirLastHolder) {
  JobKeys keys;
  keys.setJobKeyBase(0x20000);
  Step a, b;
  EXPECT_EQ(keys.recordJobKey(&a, 0x20005), 0);
  EXPECT_EQ(keys.recordJobKey(&b, 0x20005), 0);
  EXPECT_EQ(keys.duplicateCount(0x20005), 1);
  EXPECT_EQ(keys.recordJobKey(&b, 0x30000), -1) << "outside the range";
  EXPECT_EQ(keys.returnJobKey(0x20005), 0);
  EXPECT_TRUE(keys.keyInUse(0x20005));
  EXPECT_EQ(keys.returnJobKey(0x20005), 0);
  EXPECT_FALSE(keys.keyInUse(0x20005));
}

TEST(JobKeysTest, AFullRangeGivesNoMoreKeys) {
  JobKeys keys;
  keys.setJobKeyBase(0);
  // With base 0 the key equals the loop index. Once all are taken, returning 300 makes it the one
  // free key, so the next call must find it wherever the search stands.
  for (int i = 0; i < JobKeys::kKeys; ++i) ASSERT_EQ(keys.createJobKey(nullptr), i);
  EXPECT_EQ(keys.createJobKey(nullptr), -1);
  keys.returnJobKey(300);
  EXPECT_EQ(keys.createJobKey(nullptr), 300);
}

}  // namespace
