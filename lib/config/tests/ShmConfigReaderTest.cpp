// The reader of the configuration segment: what it refuses and why, a write
// that overlaps a read, and the choice between the segment and the files.
// Every case runs in an IPC namespace of its own (as root; skipped
// otherwise), so no segment of the machine is seen or touched.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfiguredMachines.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvConfigStats.h"
#include "config/CvMCluster.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "config/CvShmConfig.h"
#include "config/RawConfigBuffers.h"
#include "config/RawConfigReader.h"
#include "config/ShmConfigReader.h"
#include "config/tests/ConfigTestSupport.h"
#include "net/Machine.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/TempDir.h"

namespace {

constexpr key_t kKey = 0x4356cd01;
constexpr uid_t kNobody = 65534;

void reset_tables() {
  CvMachineGroup::initialize();
  Machine::clearRegistry();
  CvConfig::initialize();
  ConfiguredMachines::publish({});
}

// The message of the CvError f throws ("" when it throws none).
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (CvError* e) {
    std::string text = e->text().c_str();
    delete e;
    return text;
  }
  return "";
}

int scheduling_interval() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarScheddInterval) : -1;
}

class ShmConfigReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the segment must be root's: run as root";
    if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of our own: " << strerror(errno);
    reset_tables();
  }
  void TearDown() override {
    reset_tables();
    unsetenv(CvMasterConfig::kPathVariable);
    unsetenv("CORVA_SHM_KEY");
  }

  // The lists of the configuration text (and of the multicluster partners
  // named), as the configurator makes them; the tables are left empty again.
  static std::vector<std::string> lists_of(const std::string& text,
                                           const std::vector<std::string>& partners = {}) {
    return config_test::segment_lists(text, partners);
  }

  // Starts a complete write of lists into the segment of key (made when
  // missing); the caller ends it (endWrite) or leaves it under way.
  static void begin_write(CvShmConfig& w, const std::vector<std::string>& lists) {
    w.lock();
    w.attachShm();
    auto* stats = new CvConfigStats;
    stats->get_ref("test");
    ASSERT_EQ(w.updateConfigSourceData(stats, lists), 0);
    stats->rel_ref("test");
    for (uint32_t i = 0; i < CvShmConfig::kBufferCount; ++i)
      ASSERT_EQ(w.writeBuffer(lists[i], CvShmConfig::kListKinds[i]), 0);
  }

  // A published segment of the configuration text under key.
  static void publish(key_t key, const std::string& text, const std::vector<std::string>& partners = {}) {
    CvShmConfig w(key, CvShmConfig::SHM_WRITE, 0, 0);
    begin_write(w, lists_of(text, partners));
    w.endWrite();
    ASSERT_EQ(w.setShmMode(0744), 0);
  }

  static void set_owner(key_t key, uid_t uid) {
    shmid_ds st;
    int id = shmget(key, 0, 0);
    ASSERT_EQ(shmctl(id, IPC_STAT, &st), 0);
    st.shm_perm.uid = uid;
    ASSERT_EQ(shmctl(id, IPC_SET, &st), 0);
  }

  // A segment of key with a header of the given magic and layout, root's,
  // mode 0744.
  static void raw_segment(key_t key, uint32_t magic, uint32_t layout) {
    int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0744);
    ASSERT_GE(id, 0);
    void* p = shmat(id, nullptr, 0);
    ASSERT_NE(p, reinterpret_cast<void*>(-1));
    uint32_t words[4] = {magic, layout, 208, 6};
    memcpy(p, words, sizeof words);
    shmdt(p);
  }

  // Points the entry of the segment's first buffer past the segment's end.
  static void entry_outside(key_t key) {
    int id = shmget(key, 0, 0);
    ASSERT_GE(id, 0);
    void* p = shmat(id, nullptr, 0);
    ASSERT_NE(p, reinterpret_cast<void*>(-1));
    auto* h = static_cast<CvShmConfig::Header*>(p);
    h->buffers[0].offset = h->segment_size - 8;
    h->buffers[0].length = 64;
    shmdt(p);
  }

  // A segment of key that another user made (a child with that user's
  // identity makes it), mode 0744.
  static void segment_made_by(key_t key, uid_t uid) {
    ScopedChild child(fork());
    ASSERT_GE(child.get(), 0);
    if (child.get() == 0) {
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
      _exit(shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0744) >= 0 ? 0 : 3);
    }
    ASSERT_EQ(child.exit_code(), 0);
  }
};

const char kConfig[] = "SCHEDD_INTERVAL = 45\n[machine node1]\n[class small]\n";

TEST_F(ShmConfigReaderTest, RefusedSegmentSaysWhyAndLeavesTheTablesAlone) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* says;
    bool retried;  // tried again until the tries run out
  } cases[] = {
      {"no segment", [] {}, "no configuration segment for the key 0x4356cd01", true},
      {"unpublished (0700)",
       [] {
         publish(kKey, kConfig);
         CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
         ASSERT_EQ(w.setShmMode(0700), 0);
       },
       "the configuration segment 0x4356cd01 is not published", true},
      {"owned by another user",
       [] {
         publish(kKey, kConfig);
         set_owner(kKey, kNobody);
       },
       "the shared memory segment 0x4356cd01 is not a configuration segment", false},
      {"made by another user", [] { segment_made_by(kKey, kNobody); },
       "the shared memory segment 0x4356cd01 is not a configuration segment", false},
      {"root's, not ours", [] { raw_segment(kKey, 0x12345678u, CvShmConfig::kLayout); },
       "the shared memory segment 0x4356cd01 is not a configuration segment", false},
      {"our older layout", [] { raw_segment(kKey, CvShmConfig::kMagic, 1); },
       "the configuration segment 0x4356cd01 has an older layout", false},
      {"an entry outside the segment",
       [] {
         publish(kKey, kConfig);
         entry_outside(kKey);
       },
       "the configuration segment 0x4356cd01 does not decode (its header or statistics)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    reset_tables();
    int reads = CvConfig::global_config_count;
    int retries = 0;
    auto began = std::chrono::steady_clock::now();
    std::string error = error_of([&] { ShmConfigReader::read(kKey, [&](int) { ++retries, usleep(1000); }); });
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    if (c.retried) {
      EXPECT_GT(retries, 0);
      EXPECT_GE(std::chrono::steady_clock::now() - began, ShmConfigReader::kRetryFor);
    } else {
      EXPECT_EQ(retries, 0) << "refused at first sight";
    }
    EXPECT_EQ(CvConfig::global_config_count, reads);
    EXPECT_EQ(CvConfig::this_cluster, nullptr);
    EXPECT_TRUE(ConfiguredMachines::current()->empty());
    shmctl(shmget(kKey, 0, 0), IPC_RMID, nullptr);
    semctl(semget(kKey, 0, 0), 0, IPC_RMID);
  }
}

// What a user who is not root (a command) gets from the segment: read in a
// child with that user's identity, the error text back through a pipe.
std::string read_as(uid_t uid, key_t key) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  ScopedChild child(fork());
  if (child.get() == 0) {
    close(fds[0]);
    std::string text = "cannot become the user";
    if (setgid(uid) == 0 && setuid(uid) == 0) {
      text = error_of([key] { ShmConfigReader::read(key); });
      if (text.empty()) text = "read " + std::to_string(scheduling_interval());
    }
    ssize_t n = write(fds[1], text.data(), text.size());
    _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(fds[1]);
  // The child ends first (bounded; the text fits the pipe), then its text
  // is read to the end the child's exit closed.
  int code = child.exit_code();
  std::string got;
  char buf[512];
  for (ssize_t n; code >= 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (code != 0) return "the child failed: " + got;
  return got;
}

TEST_F(ShmConfigReaderTest, UserWhoIsNotRootReadsOnlyAPublishedSegment) {
  publish(kKey, kConfig);
  EXPECT_EQ(read_as(kNobody, kKey), "read 45");
  {
    CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    ASSERT_EQ(w.setShmMode(0700), 0);
  }
  std::string unpublished = read_as(kNobody, kKey);
  EXPECT_EQ(unpublished.rfind("the configuration segment 0x4356cd01 is not published", 0), 0u) << unpublished;
}

TEST_F(ShmConfigReaderTest, WriteOverlappingTheReadIsRetriedUntilItEnds) {
  publish(kKey, "SCHEDD_INTERVAL = 45\n");
  std::vector<std::string> next = lists_of("SCHEDD_INTERVAL = 90\n[machine node2]\n");
  CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
  begin_write(w, next);

  // The write ends while the reader waits for its third try.
  std::vector<int> tries;
  ShmConfigReader::read(kKey, [&](int n) {
    tries.push_back(n);
    if (n == 2) w.endWrite();
  });
  EXPECT_EQ(tries, (std::vector<int>{1, 2}));
  EXPECT_EQ(scheduling_interval(), 90);
  EXPECT_TRUE(ConfiguredMachines::contains("node2"));

  // A write that never ends: bounded by the steady clock, and refused.
  reset_tables();
  begin_write(w, next);
  int waited = 0;
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { ShmConfigReader::read(kKey, [&](int) { ++waited, usleep(1000); }); }),
            "the configuration segment 0x4356cd01 kept changing while it was read");
  EXPECT_GE(std::chrono::steady_clock::now() - began, ShmConfigReader::kRetryFor);
  EXPECT_GT(waited, 1);
  EXPECT_EQ(CvConfig::this_cluster, nullptr);
  w.endWrite();
}

// The configurator makes the segment anew, larger, when the configuration
// outgrows it: for a moment the key has no segment, then one that is not
// written or not published yet. A reader that meets any of these waits for
// the new segment instead of failing its read.
TEST_F(ShmConfigReaderTest, SegmentMadeAnewWhileItIsReadIsWaitedFor) {
  const std::vector<std::string> lists = lists_of("SCHEDD_INTERVAL = 90\n[machine node2]\n");
  std::unique_ptr<CvShmConfig> w;
  auto make = [&](int mode) {
    w = std::make_unique<CvShmConfig>(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    ASSERT_EQ(w->setShmMode(mode), 0);
  };
  auto write_and_publish = [&] {
    if (!w) w = std::make_unique<CvShmConfig>(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    begin_write(*w, lists);
    w->endWrite();
    ASSERT_EQ(w->setShmMode(0744), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> before;                     // the segment the first try meets
    std::vector<std::function<void()>> before_retry;  // what happens before retry 1, 2, ...
  } cases[] = {
      {"no segment, then the published one", [] {}, {write_and_publish}},
      {"no segment, then one not published yet, then published",
       [] {},
       {[&] { make(0700); }, write_and_publish}},
      {"published but not written yet", [&] { make(0744); }, {write_and_publish}},
      {"a write under way, then none",
       [&] {
         make(0744);
         begin_write(*w, lists);
       },
       {[&] { w->endWrite(); }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tables();
    c.before();
    int retries = 0;
    std::string error = error_of([&] {
      ShmConfigReader::read(kKey, [&](int n) {
        retries = n;
        if (static_cast<size_t>(n) <= c.before_retry.size()) c.before_retry[n - 1]();
      });
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(retries, static_cast<int>(c.before_retry.size()));
    EXPECT_EQ(scheduling_interval(), 90);
    EXPECT_TRUE(ConfiguredMachines::contains("node2"));
    w.reset();
    shmctl(shmget(kKey, 0, 0), IPC_RMID, nullptr);
    semctl(semget(kKey, 0, 0), 0, IPC_RMID);
  }
}

// The same with the configurator's own growth: a write that needs more
// than the segment holds removes it and makes a larger one, which the
// reader finds with the write under way.
TEST_F(ShmConfigReaderTest, ReadOverlappingTheGrowthOfTheSegmentReadsTheLargerOne) {
  publish(kKey, "SCHEDD_INTERVAL = 45\n");
  std::string text = "SCHEDD_INTERVAL = 90\n";
  for (int i = 0; i < 2500; ++i) text += "[machine node" + std::to_string(i) + "]\narch = x86_64\n";
  std::vector<std::string> big = lists_of(text);
  size_t bytes = 0;
  for (const std::string& l : big) bytes += l.size();
  ASSERT_GT(bytes, CvShmConfig::kDefaultSize) << "the lists must outgrow the segment";
  const int old_id = shmget(kKey, 0, 0);

  CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
  begin_write(w, big);
  EXPECT_NE(shmget(kKey, 0, 0), old_id) << "the segment was not made anew";
  std::vector<int> tries;
  ShmConfigReader::read(kKey, [&](int n) {
    tries.push_back(n);
    if (n == 1) {
      // The configurator publishes the larger segment once it is written.
      w.endWrite();
      ASSERT_EQ(w.setShmMode(0744), 0);
    }
  });
  EXPECT_EQ(tries, (std::vector<int>{1}));
  EXPECT_EQ(scheduling_interval(), 90);
  EXPECT_TRUE(ConfiguredMachines::contains("node2499"));
}

bool is_current_class(const char* name) {
  auto c = Ref<CvConfig>::adopt(CvConfig::find_stanza(name, CV_ClassType), "test");
  return c && c->isCurrent();
}

// A program that reads again (a daemon's reconfiguration) reads the
// rewritten segment over what it holds, as it would read changed files:
// the values are the new ones, a stanza gone from the configuration stays
// but is no longer current, the machines are the new set and the
// multicluster partners are the segment's, not added again.
TEST_F(ShmConfigReaderTest, ReadingAgainFollowsTheRewrittenSegment) {
  // Both configurations are encoded before the program reads anything.
  std::vector<std::string> second =
      lists_of("SCHEDD_INTERVAL = 90\n[machine node2]\n[class large]\n", {"far", "near"});
  publish(kKey, "SCHEDD_INTERVAL = 45\n[machine node1]\n[class small]\n", {"far"});
  ShmConfigReader::read(kKey);
  ASSERT_EQ(scheduling_interval(), 45);
  EXPECT_TRUE(is_current_class("small"));
  EXPECT_EQ(CvConfig::this_cluster->getMClusterVector().size(), 1);
  const int reads = CvConfig::global_config_count;

  {
    CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    begin_write(w, second);
    w.endWrite();
  }
  ShmConfigReader::read(kKey);
  EXPECT_EQ(CvConfig::global_config_count, reads + 1);
  EXPECT_EQ(scheduling_interval(), 90);
  EXPECT_TRUE(is_current_class("large"));
  EXPECT_FALSE(is_current_class("small"));
  EXPECT_FALSE(ConfiguredMachines::contains("node1"));
  EXPECT_TRUE(ConfiguredMachines::contains("node2"));
  SimpleVector<CvMCluster*>& partners = CvConfig::this_cluster->getMClusterVector();
  ASSERT_EQ(partners.size(), 2);
  EXPECT_EQ(std::string(partners[0]->getMyName().c_str()), "far");
  EXPECT_EQ(std::string(partners[1]->getMyName().c_str()), "near");
}

TEST_F(ShmConfigReaderTest, KeyLineChoosesTheSegmentAndNoKeyTheFiles) {
  TempDir dir("shmreader");
  std::string cluster = dir.file("cluster.cfg");
  { std::ofstream(cluster) << "SCHEDD_INTERVAL = 30\n"; }
  publish(kKey, "SCHEDD_INTERVAL = 45\n");
  publish(kKey + 1, "SCHEDD_INTERVAL = 60\n");
  const std::string gone = dir.file("missing.cfg");
  const std::string key_line = "CorvaConfigShmKey = " + std::to_string(kKey) + "\n";
  struct Case {
    const char* name;
    std::string master;
    const char* shm_key_env;
    int interval;       // -1: the read fails
    const char* error;  // its message begins so
  } cases[] = {
      {"no key: the files", "CorvaConfig = " + cluster + "\n", nullptr, 30, ""},
      {"no key: CORVA_SHM_KEY is not read", "CorvaConfig = " + cluster + "\n", "0x4356cd02", 30, ""},
      {"key: the segment, the files never opened", "CorvaConfig = " + gone + "\n" + key_line, nullptr, 45,
       ""},
      {"key 0: CORVA_SHM_KEY", "CorvaConfig = " + gone + "\nCorvaConfigShmKey = 0\n", "0x4356cd02", 60, ""},
      {"key without a segment", "CorvaConfig = " + cluster + "\nCorvaConfigShmKey = 17\n", nullptr, -1,
       "no configuration segment for the key 0x00000011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tables();
    std::string master = dir.file("Corva.cfg");
    { std::ofstream(master) << c.master; }
    setenv(CvMasterConfig::kPathVariable, master.c_str(), 1);
    if (c.shm_key_env)
      setenv("CORVA_SHM_KEY", c.shm_key_env, 1);
    else
      unsetenv("CORVA_SHM_KEY");
    CvMasterConfig m;
    CvConfigParser p;
    std::string error = error_of([&] { p.read_configuration(m); });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(scheduling_interval(), c.interval);
  }
}

// A given-fields list of the elements made by each entry (an int or a
// string), closed by the end marker when closed.
std::string given_list(const std::vector<std::function<Element*()>>& items, bool closed) {
  return config_test::encode_record(
      [&](CvStream& s) {
        bool ok = true;
        for (const auto& make : items) {
          Element* e = make();
          ok = s.route(e) && ok;
          e->deallocate();
        }
        if (closed) {
          Element* end = Element::allocate_int(-1);
          ok = s.route(end) && ok;
          end->deallocate();
        }
        return ok;
      },
      CvShmConfig::kRouteFlag);
}

TEST(GivenFieldsListTest, DecodesOntoKnownStanzasAndFailsClosed) {
  reset_tables();
  CvConfig::initialize_default();
  auto text = [](const char* t) { return [t] { return Element::allocate_string(t); }; };
  auto number = [](int v) { return [v] { return Element::allocate_int(v); }; };
  struct Case {
    const char* name;
    std::vector<std::function<Element*()>> items;
    bool closed;
    int result;
    bool interval_given;
  } cases[] = {
      {"one field",
       {text("default"), number(CV_ClusterType), number(1), number(CV_VarScheddInterval)},
       true,
       1,
       true},
      {"a stanza the lists did not bring, and a field of no stanza",
       {text("nowhere"), number(CV_ClusterType), number(1), number(CV_VarScheddInterval), text("default"),
        number(CV_ClusterType), number(1), number(424242)},
       true,
       1,
       false},
      {"a count above the cap",
       {text("default"), number(CV_ClusterType), number(RawConfigReader::kMaxGivenFields + 1)},
       true,
       0,
       false},
      {"a negative count", {text("default"), number(CV_ClusterType), number(-2)}, true, 0, false},
      {"a kind that is text", {text("default"), text("cluster"), number(0)}, true, 0, false},
      // Read whole before anything is marked: nothing is.
      {"cut short",
       {text("default"), number(CV_ClusterType), number(2), number(CV_VarScheddInterval)},
       false,
       0,
       false},
      {"empty", {}, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tables();
    CvConfig::initialize_default();
    EXPECT_EQ(
        RawConfigReader::readGivenFieldsFromRawBuffer(given_list(c.items, c.closed), CvShmConfig::kRouteFlag),
        c.result);
    auto cluster = Ref<CvConfig>::adopt(CvConfig::find_stanza("default", CV_ClusterType), "test");
    ASSERT_NE(cluster.get(), nullptr);
    EXPECT_EQ(cluster->is_given(CV_VarScheddInterval) != 0, c.interval_given);
  }
  reset_tables();
}

}  // namespace
