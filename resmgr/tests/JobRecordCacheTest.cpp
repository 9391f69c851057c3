// The job record cache's rule: records offered back after a lookup are kept
// only when nothing happened to the job's entry in between, so that records
// encoded before a change never answer a listing after it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "job/Job.h"
#include "JobRecordCache.h"
#include "thread/Thread.h"

namespace {
using Form = JobRecordCache::Form;

JobRecordCache::Records bytes(const char* text) {
  return std::make_shared<const std::string>(text);
}

// Both jobs are filed before each test. The fixture holds its own reference on each until
// TearDown, so a test may take a job out of the cache and go on using the pointer.
struct CacheFixture : ::testing::Test {
  void SetUp() override {
    Thread::initialize();
    job = Job::createNew();
    other = Job::createNew();
    job->get_ref("test");
    other->get_ref("test");
    cache.enter(job);
    cache.enter(other);
  }
  void TearDown() override {
    job->rel_ref("test");
    other->rel_ref("test");
  }
  JobRecordCache cache;
  Job* job = nullptr;
  Job* other = nullptr;
  // older_peer in the forms test differs from this form in the third number alone, and that is
  // enough for its lookup to miss.
  const Form user{0xC100001Fu, 230, 230};
};
}  // namespace

TEST_F(CacheFixture, RecordsAreKeptOnlyWhenTheJobsEntryDidNotChangeSinceTheLookup) {
  struct Case {
    const char* what;
    std::function<void()> between;
    bool kept;
  } cases[] = {
      {"nothing in between", [] {}, true},
      {"another job changed", [&] { cache.invalidate(other); }, true},
      {"the job changed", [&] { cache.invalidate(job); }, false},
      {"the job left the table", [&] { cache.forget(job); }, false},
      {"the job left and was filed again", [&] { cache.forget(job); cache.enter(job); }, false},
      {"the job filed again", [&] { cache.enter(job); }, false},
  };
  for (const Case& c : cases) {
    // Earlier cases leave records behind or the job outside the table. Filing it again gives each
    // case an entry without records, which the missed lookup below confirms.
    cache.enter(job);
    JobRecordCache::Stamp stamp = 0;
    EXPECT_EQ(cache.lookup(job, user, &stamp), nullptr) << c.what;
    c.between();
    // The stamp comes from the lookup before the change, so store can tell whether the entry moved
    // on. Invalidating the other job leaves this stamp good; forgetting and filing again does not
    // bring it back.
    EXPECT_EQ(cache.store(job, user, stamp, bytes("old")), c.kept) << c.what;
    JobRecordCache::Stamp again = 0;
    JobRecordCache::Records got = cache.lookup(job, user, &again);
    EXPECT_EQ(got != nullptr, c.kept) << c.what;
    if (got) {
      EXPECT_EQ(*got, "old") << c.what;
    }
  }
}

TEST_F(CacheFixture, FormsAreKeptApartAndAChangeDropsThemAll) {
  const Form schedd{0xC1000093u, 230, 230}, older_peer{0xC100001Fu, 230, 199};
  for (const Form& f : {user, schedd}) {
    JobRecordCache::Stamp stamp = 0;
    ASSERT_EQ(cache.lookup(job, f, &stamp), nullptr);
    ASSERT_TRUE(cache.store(job, f, stamp, bytes(f.route_flag == user.route_flag ? "user" : "schedd")));
  }
  JobRecordCache::Stamp stamp = 0;
  EXPECT_EQ(*cache.lookup(job, user, &stamp), "user");
  EXPECT_EQ(*cache.lookup(job, schedd, &stamp), "schedd");
  EXPECT_EQ(cache.lookup(job, older_peer, &stamp), nullptr) << "another peer version is another form";
  EXPECT_EQ(cache.records(), 2u);

  // The shared pointer taken here outlives the cache's own copy, so a sender can finish with it
  // after the invalidate.
  JobRecordCache::Records held = cache.lookup(job, user, &stamp);
  cache.invalidate(job);
  EXPECT_EQ(cache.lookup(job, user, &stamp), nullptr);
  EXPECT_EQ(cache.lookup(job, schedd, &stamp), nullptr);
  EXPECT_EQ(*held, "user") << "records being sent stay whole";
  EXPECT_EQ(cache.records(), 0u);
}

TEST_F(CacheFixture, NothingIsKeptForAJobOutsideTheTable) {
  Job* stranger = Job::createNew();
  stranger->get_ref("test");
  // Starts at 1 so that the 0 checked below must have been written by the lookup.
  JobRecordCache::Stamp stamp = 1;
  EXPECT_EQ(cache.lookup(stranger, user, &stamp), nullptr);
  EXPECT_EQ(stamp, 0u);
  EXPECT_FALSE(cache.store(stranger, user, stamp, bytes("x")));
  // Invalidating an unknown job must not file it: the count stays at the fixture's two.
  cache.invalidate(stranger);
  EXPECT_EQ(cache.entries(), 2u);
  stranger->rel_ref("test");
}
