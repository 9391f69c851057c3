/*
 * Exercises the stanza registry: adding, finding and falling back to defaults, the trees behind
 * it, the cluster kept as this one, and the hooks that a stanza class inherits. Most of this state
 * is static, so the fixture clears it after each test. Lookups hand out a reference that the
 * caller must release, while add_stanza returns a pointer the tests use without releasing. Log
 * captures check the lock trace as text, and the closing test runs lookups and additions from
 * several threads against one tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/CvAdapter.h"
#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {
class CvConfigTest : public ::testing::Test {
 protected:
  // Stanzas, groups, machines and the global count outlive a test object. Clearing them here also
  // covers a test that stopped early at a failed ASSERT.
  void TearDown() override {
    CvConfig::initialize();
    CvMachineGroup::initialize();
    Machine::clearRegistry();
    CvConfig::global_config_count = 0;
  }
};

// Counts its lives and refuses every field, to show insert's release.
class RefusingStanza : public CvClass {
 public:
  static int live;
  RefusingStanza() { ++live; }
  ~RefusingStanza() override { --live; }
  // Answering 0 for every field drives insert down its refusal path.
  int do_insert(CV_Specification, Element*) override { return 0; }
};
int RefusingStanza::live = 0;

// A value that counts its releases.
class CountedInt : public IntElement {
 public:
  static int released;
  explicit CountedInt(int v) : IntElement(v) {}
  // Counts the release and then frees the object, so a test can see that insert gave up the
  // element without touching it afterwards.
  void deallocate() override {
    ++released;
    delete this;
  }
};
int CountedInt::released = 0;
}  // namespace

TEST_F(CvConfigTest, FindStanzaAnswersNullForNoneAndGetStanzaFallsBackToTheDefault) {
  struct Kind {
    int kind;
    const char* type;
  } kinds[] = {{CV_ClassType, "CvClass"},
               {CV_ClusterType, "CvCluster"},
               {CV_AdapterType, "CvAdapter"},
               {CV_MachineType, "CvMachine"},
               {CV_MachineGroupType, "CvMachineGroup"}};
  for (const auto& k : kinds) {
    EXPECT_EQ(CvConfig::find_stanza("small", k.kind), nullptr) << k.type;
    EXPECT_EQ(CvConfig::get_stanza("small", k.kind), nullptr) << k.type << ": no default yet";

    // The name is absent until this call; neither lookup above created it as a side effect.
    CvConfig* added = CvConfig::add_stanza("small", k.kind);
    ASSERT_NE(added, nullptr) << k.type;
    EXPECT_STREQ(added->type_name(), k.type);
    EXPECT_EQ(CvConfig::add_stanza("small", k.kind), added) << "a second add answers the stanza there";
    CvConfig* found = CvConfig::find_stanza("small", k.kind);
    EXPECT_EQ(found, added);
    // found and added are the same object, so after found's reference is given up the count can
    // still be read through added.
    int held = found->display_ref();
    found->rel_ref(nullptr);
    EXPECT_EQ(added->display_ref(), held - 1) << "find handed out one reference";
  }
  // From here on a missing name has something to fall back to: \"small\" still answers itself,
  // while \"large\" answers the default stanza.
  CvConfig::initialize_default();
  for (const auto& k : kinds) {
    CvConfig* fallback = CvConfig::get_stanza("large", k.kind);
    ASSERT_NE(fallback, nullptr) << k.type;
    EXPECT_STREQ(fallback->getMyName().c_str(), "default");
    fallback->rel_ref(nullptr);
    // The fallback did not register the name, so a strict lookup still fails.
    EXPECT_EQ(CvConfig::find_stanza("large", k.kind), nullptr);
    CvConfig* named = CvConfig::get_stanza("small", k.kind);
    EXPECT_STREQ(named->getMyName().c_str(), "small");
    named->rel_ref(nullptr);
  }
  EXPECT_EQ(CvConfig::add_stanza("nobody", CV_UserType), nullptr) << "user stanzas have no class yet";
}

// The registry makes a machine record for a peer's connection; with every
// value at 0 it must not pass for that machine's stanza (for this machine's
// it would want no daemon here) until the configuration reads one.
TEST_F(CvConfigTest, APeersMachineRecordIsNoStanzaUntilTheConfigurationMakesIt) {
  CvConfig::initialize_default();
  // The reference handed out by get_machine is adopted, not added to, and peer keeps the record
  // alive for the pointer comparison below.
  auto peer = Ref<Machine>::adopt(Machine::get_machine("peer.example"), nullptr);
  ASSERT_TRUE(peer);
  EXPECT_EQ(CvConfig::find_stanza("peer.example", CV_MachineType), nullptr);
  CvConfig* fallback = CvConfig::get_stanza("peer.example", CV_MachineType);
  ASSERT_NE(fallback, nullptr);
  EXPECT_STREQ(fallback->getMyName().c_str(), "default");
  fallback->rel_ref(nullptr);
  // The configuration takes the same record as its stanza.
  CvConfig* added = CvConfig::add_stanza("peer.example", CV_MachineType);
  EXPECT_EQ(added, dynamic_cast<CvMachine*>(peer.get()));
  CvConfig* found = CvConfig::find_stanza("peer.example", CV_MachineType);
  EXPECT_EQ(found, added);
  if (found) found->rel_ref(nullptr);
}

TEST_F(CvConfigTest, StanzaTreesWalkInNameOrderUnderTheirLock) {
  // The names go in out of order, so the sorted result has to come from the tree.
  for (const char* n : {"medium", "batch", "interactive"}) CvConfig::add_stanza(n, CV_ClassType);
  BTreePath<CvConfig, string>* path = CvConfig::select_tree(CV_ClassType);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(CvConfig::select_tree(CV_MachineType), nullptr);
  std::vector<std::string> names;
  // The read lock is held from the first step to the last, because v remembers a position inside
  // the tree and an addition in between could make it stale.
  path->lock.pr();
  BT_Path::Levels v(0, 5);
  for (CvConfig* c = path->locate_first(v); c; c = path->locate_next(v))
    names.push_back(c->getMyName().c_str());
  path->lock.v();
  EXPECT_EQ(names, (std::vector<std::string>{"batch", "interactive", "medium"}));

  // The capture starts after the walk, so the text comes from the lookup alone. The lock's label
  // is the stanza's type name.
  CaptureLog log(D_LOCKING);
  CvConfig* c = CvConfig::find_stanza("batch", CV_ClassType);
  c->rel_ref(nullptr);
  EXPECT_NE(log.text().find("Attempting to lock CvClass for read."), std::string::npos) << log.text();
}

TEST_F(CvConfigTest, ThisClusterHoldsItsReference) {
  CvConfig::add_stanza("cv_cluster", CV_ClusterType);
  auto* found = static_cast<CvCluster*>(CvConfig::find_stanza("cv_cluster", CV_ClusterType));
  CvConfig::set_this_cluster(found);
  // The lookup's reference is dropped after set_this_cluster has taken its own. Adding the tree's
  // gives the two expected below.
  found->rel_ref(nullptr);
  ASSERT_EQ(CvConfig::this_cluster, found);
  EXPECT_EQ(found->display_ref(), 2) << "the tree's and this_cluster's";
  CvConfig::initialize();
  EXPECT_EQ(CvConfig::this_cluster, nullptr);
}

TEST_F(CvConfigTest, InitTakesTheDefaultStanzasValues) {
  CvConfig::initialize_default();
  auto* def = static_cast<CvClass*>(CvConfig::find_stanza("default", CV_ClassType));
  // The value is set on the shared default stanza, so the 5 read from c later can only have come
  // through init.
  def->set_int(CV_VarClassNice, 5);
  def->rel_ref(nullptr);
  CvClass c;
  EXPECT_EQ(c.default_is_initialized(), 1);
  c.init("short");
  EXPECT_STREQ(c.getMyName().c_str(), "short");
  EXPECT_EQ(c.get_nice(), 5);
  EXPECT_EQ(c.reInit(), 1);
  // Once the defaults are gone, reInit has nothing to take values from and answers 0 instead of 1.
  CvConfig::initialize();
  EXPECT_EQ(c.default_is_initialized(), 0);
  EXPECT_EQ(c.reInit(), 0);
}

TEST_F(CvConfigTest, IsCurrentComparesWithTheGlobalCountUnderTheTracedLock) {
  CvClass c;
  // With the global count at 3, a stanza stamped 2 is out of date and one stamped 3 is current.
  CvConfig::global_config_count = 3;
  c.set_config_count(2);
  EXPECT_FALSE(c.isCurrent());
  c.set_config_count(3);
  // Started after the first isCurrent call, so the trace belongs to one call. The signature and
  // numbers are compared as literal text, so a change to either in the trace breaks the test.
  CaptureLog log(D_LOCKING);
  EXPECT_TRUE(c.isCurrent());
  std::string text = log.text();
  EXPECT_NE(
      text.find("LOCK: (virtual bool_t CvConfig::isCurrent(), 1287) Attempting to lock config_count_lock for "
                "read."),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("LOCK: (virtual bool_t CvConfig::isCurrent(), 1289) Releasing lock on config_count_lock."),
      std::string::npos)
      << text;
}

TEST_F(CvConfigTest, HookDefaults) {
  CvClass c;
  Element* e = Element::allocate_int(1);
  EXPECT_EQ(c.append(CV_VarClassNice, e), 0);
  // append refused the element and left it with the caller, unlike insert, which releases what it
  // is given.
  release_element(e);
  EXPECT_EQ(c.merge(nullptr), 1);
  EXPECT_EQ(c.isUptoDate(), 0);
  EXPECT_EQ(c.select_substanza_list(CV_ClassType), nullptr);
  // Comparing addresses shows that the hook returns one lasting vector and not a new one per call.
  EXPECT_EQ(&c.getMClusterVector(), &c.getMClusterVector());
  EXPECT_FALSE(c.inUse());
  // A single reference does not count as use: two make inUse true, and going back to one makes it
  // false.
  c.get_ref(nullptr);
  c.get_ref(nullptr);
  EXPECT_TRUE(c.inUse());
  c.rel_ref(nullptr);
  EXPECT_FALSE(c.inUse());
  // The last reference stays: dropping it would delete the stack object.
}

TEST_F(CvConfigTest, InsertReleasesTheElementEvenWhenTheFieldIsRefused) {
  RefusingStanza stanza;
  // The counter is static, so it is reset before the refused insert brings it to 1 and the
  // accepted one to 2.
  CountedInt::released = 0;
  EXPECT_EQ(stanza.insert(CV_VarClassNice, new CountedInt(4)), 0);
  EXPECT_EQ(CountedInt::released, 1);
  CvClass plain;
  EXPECT_EQ(plain.insert(CV_VarClassNice, new CountedInt(4)), 1);
  EXPECT_EQ(CountedInt::released, 2);
  EXPECT_EQ(plain.get_nice(), 4);
}

TEST_F(CvConfigTest, StringListsRegisterEachNameOnce) {
  Vector<string> names(0, 5);
  names.insert("alpha_feature");
  names.insert("beta_feature");
  Element* e = make_strings(names);
  // The registered list is static and may already hold names, so growth is measured against this
  // size.
  int before = CvConfig::stringlist(CV_FeatureType).size();
  int added = CvConfig::add_stringlist(e, CV_FeatureType);
  EXPECT_EQ(added, 2);
  EXPECT_EQ(CvConfig::stringlist(CV_FeatureType).size(), before + 2);
  // Both names are known by now, so nothing is added. The result is the number of new names,
  // whereas insert_stringlist below answers 1 for success.
  EXPECT_EQ(CvConfig::add_stringlist(e, CV_FeatureType), 0);
  Vector<string> list(0, 5);
  EXPECT_EQ(CvConfig::insert_stringlist(e, list), 1);
  EXPECT_EQ(list.size(), 2);
  release_element(e);
  // A single string is accepted as well as a list of them; the integer further down is refused by
  // both functions.
  Element* one = Element::allocate_string("gamma_feature");
  EXPECT_EQ(CvConfig::insert_stringlist(one, list), 1);
  EXPECT_EQ(list.size(), 3);
  release_element(one);
  Element* number = Element::allocate_int(3);
  EXPECT_EQ(CvConfig::insert_stringlist(number, list), 0);
  EXPECT_EQ(CvConfig::add_stringlist(number, CV_FeatureType), 0);
  release_element(number);
}

class CvConfigConcurrencyTest : public CvConfigTest {};

TEST_F(CvConfigConcurrencyTest, StanzaLookupsAndAdditionsShareTheTreeLock) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // 7 and 50 share no factor, so any 50 consecutive values of i reach all 50 names, and 200
        // rounds pass over them four times. Thread 1, for example, starts at class1 and reaches
        // class0 at i = 7.
        string n = string::format("class%d", (i * 7 + t) % 50);
        // Threads 1 and 3 add while 0 and 2 look up. No default is set, so a lookup may answer
        // null, and only a found stanza is released.
        if (t % 2) {
          CvConfig::add_stanza(n, CV_ClassType);
        } else if (CvConfig* c = CvConfig::get_stanza(n, CV_ClassType)) {
          c->rel_ref(nullptr);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  BTreePath<CvConfig, string>* path = CvConfig::select_tree(CV_ClassType);
  path->lock.pr();
  // Both adding threads offered every name, so a count of 50 means that no duplicate slipped in
  // and none was lost.
  EXPECT_EQ(path->tree.count, 50);
  path->lock.v();
}
