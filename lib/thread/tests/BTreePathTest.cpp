/*
 * Checks a typed path over a tree of jobs ordered by id. One group of checks settles who owns the
 * path's semaphore, the other follows lookups, walks and removals that build on the position the
 * previous call left. The tree hands back the caller's own Job pointers, so results are compared
 * by address.
 */
#include <gtest/gtest.h>

#include <vector>

#include "thread/BTreePath.h"
#include "util/String.h"

namespace {

struct Job {
  string id;
};

// The key is a bare id rather than a Job, which is why lookups pass the address of a string.
int job_id_compare(void* element, void* key) {
  return strcmpx(static_cast<Job*>(element)->id.c_str(), static_cast<string*>(key)->c_str());
}

// The daemons' insertion: refuse a duplicate id, otherwise insert where the
// lookup left the path.
bool insert_unique(BTreePath<Job, string>& path, Job* job) {
  BT_Path::Levels v(0, 5);
  if (path.locate_value(v, &job->id)) return false;
  return path.insert_element(v, job) == 0;
}

}  // namespace

TEST(BTreePathTest, OverATreeAloneItMakesAndOwnsAnUnlockedSemaphore) {
  BTree tree(job_id_compare);
  auto* path = new BTreePath<Job, string>(tree);
  ASSERT_NE(path->_lock, nullptr);
  EXPECT_EQ(&path->lock, path->_lock);
  EXPECT_EQ(path->depth, -1);
  EXPECT_EQ(path->_current_level.size(), 0);
  EXPECT_STREQ(path->lock.state(), "Unlocked");
  path->lock.p();
  EXPECT_STREQ(path->lock.state(), "Locked Exclusive");
  path->lock.v();
  delete path;  // frees the semaphore it made (leak checkers see it otherwise)
}

TEST(BTreePathTest, WithACallersLockItOnlyRefersToIt) {
  BTree tree(job_id_compare);
  Semaphore guard(1, 0, Semaphore::SEM_DEFAULT);
  {
    BTreePath<Job, string> path(tree, guard);
    EXPECT_EQ(path._lock, nullptr);
    EXPECT_EQ(&path.lock, &guard);
  }
  guard.p();  // still alive after the path went
  guard.v();
}

TEST(BTreePathTest, TypedOperationsFindWalkAndRemoveByKey) {
  BTree tree(job_id_compare);
  BTreePath<Job, string> path(tree);
  // Complete before the first insertion and not resized afterwards, because growth could move the
  // jobs the tree points to.
  std::vector<Job> jobs = {{"hostb.7"}, {"hosta.12"}, {"hosta.3"}, {"hostc.1"}};
  for (auto& j : jobs) ASSERT_TRUE(insert_unique(path, &j));
  Job again{"hosta.3"};
  EXPECT_FALSE(insert_unique(path, &again)) << "a duplicate id is refused by the lookup";

  std::vector<std::string> order;
  BT_Path::Levels v(0, 5);
  for (Job* j = path.locate_first(v); j; j = path.locate_next(v)) order.push_back(j->id.c_str());
  // Ids compare as text, not by number: "hosta.12" precedes "hosta.3" because '1' sorts before
  // '3'.
  EXPECT_EQ(order, (std::vector<std::string>{"hosta.12", "hosta.3", "hostb.7", "hostc.1"}));
  EXPECT_EQ(path.locate_last(v), &jobs[3]);
  EXPECT_EQ(path.locate_previous(v), &jobs[0]);

  const string key("hostb.7");
  EXPECT_EQ(path.locate_value(&key), &jobs[0]);
  // Takes no key: it removes what the lookup just before it found. After the failed lookup below,
  // the same call answers -1 and three of the four jobs remain.
  EXPECT_EQ(path.delete_element(), 0);
  EXPECT_EQ(path.locate_value(&key), nullptr);
  EXPECT_EQ(path.delete_element(), -1);
  EXPECT_EQ(tree.count, 3);
}
