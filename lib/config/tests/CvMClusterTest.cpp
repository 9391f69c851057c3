/*
 * Tests the flag word of a CvMCluster, its negotiator queue calls, its wire forms and its lookup
 * by name. Flag tests set a starting word, make one call and compare both the answer and the lock
 * trace. The queue calls are tried with and without a queue, since without one they log a message
 * and return. Encoded clusters are decoded again singly and as a list, and the final test has
 * threads read and write the flags of one object together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvMCluster.h"
#include "config/CvMachine.h"
#include "config/tests/ConfigTestSupport.h"
#include "net/MachineQueue.h"
#include "sdo/ContextList.h"
#include "util/testing/CaptureLog.h"

using namespace config_test;

namespace {
// The search resumes one character after each hit, so overlapping matches count too.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
}  // namespace

TEST(CvMClusterTest, FlagIsSetTestsAnyBitUnderTheTracedLock) {
  struct Case {
    int word;
    // One common bit is enough, and the answer is 1 instead of the masked value: 12 & 8 is 8, yet
    // 1 is expected, and 1 & 3 passes with only one of the two bits set.
    int test;
    int set;
  } cases[] = {{6, 4, 1}, {3, 4, 0}, {0, 4, 0}, {12, 8, 1}, {1, 3, 1}};
  for (const auto& c : cases) {
    CvMCluster m;
    m.set_flags(c.word, 0);
    // The word is set before the capture starts, so the single lock, grant and release counted
    // below belong to flagIsSet.
    CaptureLog log(D_LOCKING);
    EXPECT_EQ(m.flagIsSet(c.test), c.set) << c.word << " & " << c.test;
    std::string text = log.text();
    EXPECT_EQ(count_of(text, "Attempting to lock cluster_cm_lock for read."), 1) << text;
    EXPECT_EQ(count_of(text, "Got cluster_cm_lock read lock."), 1) << text;
    EXPECT_EQ(count_of(text, "Releasing lock on cluster_cm_lock."), 1) << text;
  }
}

TEST(CvMClusterTest, SetClusterUpAnswersWhetherTheWordChangedAndAlwaysMarksTheFlags) {
  struct Case {
    int word;
    int up;
    int answer;
    // The up bit is worth 4. Any nonzero argument sets it and the other bits stay: 9 with up = 7
    // becomes 13, and 6 with up = 0 becomes 2. Setting 4 again changes nothing and answers 0.
    int after;
  } cases[] = {{0, 1, 1, 4}, {4, 1, 0, 4}, {6, 0, 1, 2}, {2, 0, 0, 2}, {9, 7, 1, 13}};
  for (const auto& c : cases) {
    CvMCluster m;
    m.set_flags(c.word, 0);
    // Cleared first, so the mark found below was made by set_cluster_up, including in the cases
    // where the word stayed the same.
    m.changeBits()->resetAllChangeBits();
    CaptureLog log(D_LOCKING);
    EXPECT_EQ(m.set_cluster_up(c.up), c.answer);
    EXPECT_EQ(m.flags(), c.after);
    EXPECT_TRUE(m.isChangeBitSet(CV_VarClusterFlags));
    EXPECT_EQ(m.changeBits()->bit(CV_VarClusterFlags), 9);
    std::string text = log.text();
    EXPECT_NE(
        text.find(
            "LOCK: (bool_t CvMCluster::set_cluster_up(Boolean), 189) Attempting to lock cluster_cm_lock "
            "for write."),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "LOCK: (bool_t CvMCluster::set_cluster_up(Boolean), 198) Releasing lock on cluster_cm_lock."),
        std::string::npos)
        << text;
  }
}

TEST(CvMClusterTest, NegotiatorQueueOperationsWithoutAQueueLogAndDoNothingElse) {
  CvMCluster m;
  // The name is part of both expected messages, so it is set before the calls.
  m.setMyName("east");
  CaptureLog log(D_ALWAYS);
  m.drainNegotiator();
  m.unBlockNegotiator();
  EXPECT_EQ(log.text(),
            "void CvMCluster::drainNegotiator(): An attempt was made to use the NULL cluster_cm_queue data "
            "member, for "
            "cluster east, to drain negotiator transactions. There is likely to be an error in the CV "
            "configuration. "
            "The function call is bypassed.\n"
            "void CvMCluster::unBlockNegotiator(): An attempt was made to use the NULL cluster_cm_queue data "
            "member, "
            "for cluster east, to unblock negotiator transactions. There is likely to be an error in the CV "
            "configuration. The function call is bypassed.\n");
}

TEST(CvMClusterTest, NegotiatorQueueIsDrainedAndUnblocked) {
  CvMCluster m;
  auto* q = new MachineQueue("cm.example", 9614, SockStream, AfInet);
  m.setCmQueue(q);
  // The creator's reference can go because the cluster holds its own; that one keeps q valid until
  // shutdown at the end.
  q->rel_ref();
  CaptureLog log(D_ALWAYS);
  m.drainNegotiator();  // an empty queue drains at once
  m.unBlockNegotiator();
  EXPECT_EQ(log.text(), "");
  q->shutdown();
}

TEST(CvMClusterTest, RoundTripsAndLocatesKnownClusters) {
  CvMCluster sent;
  sent.setMyName("west");
  // The two flags are 4 and 8, which gives the 12 expected after decoding.
  sent.set_flags(CvMCluster::CLUSTER_UP | CvMCluster::CM_READY, 0);
  auto s = decoder(encode_element(&sent));
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*s, e));
  auto* got = dynamic_cast<CvMCluster*>(e);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->getMyName().c_str(), "west");
  EXPECT_EQ(got->flags(), 12);
  release_element(e);

  auto* local = new CvCluster;
  // locate searches the list kept by this cluster, so one has to be installed before the lookups.
  CvConfig::set_this_cluster(local);
  auto* west = new CvMCluster;
  west->setMyName("west");
  // This reference stands for the entry in the vector; a successful locate hands out a further
  // one, released below.
  west->get_ref(nullptr);
  local->getMClusterVector().insert(west);
  Element* key = Element::allocate_string("west");
  CvMCluster* found = CvMCluster::locate(*key);
  EXPECT_EQ(found, west);
  if (found) found->rel_ref(nullptr);
  release_element(key);
  key = Element::allocate_string("north");
  EXPECT_EQ(CvMCluster::locate(*key), nullptr);
  release_element(key);
  // There is no fixture here to clean up, so the static pointer is cleared by hand before the next
  // test.
  CvConfig::set_this_cluster(nullptr);
}

TEST(CvMClusterTest, ClusterListsTravelInTheFastPathForm) {
  ContextList<CvMCluster> sent;
  ContextList<CvMCluster>::cursor_t c = nullptr;
  for (const char* n : {"east", "west"}) {
    auto* m = new CvMCluster;
    m->setMyName(n);
    m->set_flags(CvMCluster::CLUSTER_UP, 0);
    sent.insert_last(m, c);
  }
  std::string record = encode_record([&](CvStream& s) { return sent.routeFastPath(s); });
  ContextList<CvMCluster> got;
  got.donotLocate();
  auto s = decoder(record);
  ASSERT_TRUE(got.routeFastPath(*s));
  ASSERT_EQ(got.size(), 2);
  EXPECT_STREQ(got.first()->getMyName().c_str(), "east");
  EXPECT_STREQ(got.last()->getMyName().c_str(), "west");
  EXPECT_EQ(got.last()->flags(), CvMCluster::CLUSTER_UP);
}

TEST(CvMClusterConcurrencyTest, FlagReadersAndWritersShareTheClusterLock) {
  CvMCluster m;
  std::atomic<int> seen_up{0};
  std::vector<std::thread> threads;
  // Odd threads switch the up bit on and off while even ones read it. How often they see it set
  // depends on scheduling, so seen_up is not checked.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2)
          m.set_cluster_up(i % 2);
        else if (m.flagIsSet(CvMCluster::CLUSTER_UP))
          ++seen_up;
      }
    });
  }
  for (auto& th : threads) th.join();
  // The up bit is masked out, which leaves the check that concurrent updates set no other bit.
  EXPECT_EQ(m.flags() & ~CvMCluster::CLUSTER_UP, 0);
}
