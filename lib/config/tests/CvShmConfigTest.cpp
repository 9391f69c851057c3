// The configuration segment handle: a segment written and read back, a
// segment that must grow (never seen published before its write is whole,
// and kept as it was when it cannot grow), a reader of the segment it
// judged, a foreign segment, a write under way seen by a reader, the lock
// of a writer that died, and the up-to-date test. Every
// case runs in an IPC namespace of its own (as root; skipped otherwise), so
// no segment of the machine is seen or touched.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/CvConfig.h"
#include "config/CvConfigStats.h"
#include "config/CvShmConfig.h"
#include "sdo/CvType.h"
#include "util/CvError.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/ShmLimit.h"

namespace {

constexpr key_t kKey = 0x4356ab01;
const int kKinds[6] = {CV_ClassType,    CV_UserType,         CV_GroupType,
                       CV_MClusterType, CV_MachineGroupType, CV_ClusterType};

class CvShmConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of our own: " << strerror(errno);
  }

  static CvConfigStats* stats(const char* master, int64_t mtime) {
    auto* s = new CvConfigStats;
    s->get_ref("test");
    s->master.path = master;
    s->master.mtime = mtime;
    s->master.mtime_ns = 1;
    s->master.size = 10;
    s->master.inode = 7;
    s->db_cluster_id = 3;
    return s;
  }

  static std::vector<std::string> buffers(size_t each) {
    std::vector<std::string> v;
    for (int i = 0; i < 6; ++i) v.push_back(std::string(each + i, static_cast<char>('a' + i)));
    return v;
  }

  // A complete write of stats and bufs, published at 0744.
  static void publish(CvShmConfig& w, CvConfigStats* s, const std::vector<std::string>& bufs) {
    w.lock();
    w.attachShm();
    ASSERT_NE(w.verifyShm(), 0);
    ASSERT_EQ(w.updateConfigSourceData(s, bufs), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(w.writeBuffer(bufs[i], kKinds[i]), 0);
    w.endWrite();
    ASSERT_EQ(w.setShmMode(0744), 0);
    w.detachShm();
    w.unlock();
  }

  static int shm_mode(key_t key) {
    shmid_ds st;
    int id = shmget(key, 0, 0);
    return id >= 0 && shmctl(id, IPC_STAT, &st) == 0 ? st.shm_perm.mode & 0777 : -1;
  }
  static int sem_mode(key_t key) {
    semid_ds st;
    int id = semget(key, 0, 0);
    union {
      int val;
      semid_ds* buf;
    } arg;
    arg.buf = &st;
    return id >= 0 && semctl(id, 0, IPC_STAT, arg) == 0 ? st.sem_perm.mode & 0777 : -1;
  }
};

TEST_F(CvShmConfigTest, WrittenSegmentReadsBackEveryKindAndTheStatistics) {
  // Small buffers and buffers beyond the size a segment starts with (the
  // segment is made anew, same key, and still reads back).
  for (size_t each : {size_t{5}, CvShmConfig::kDefaultSize / 2}) {
    SCOPED_TRACE(each);
    CvConfigStats* s = stats("/etc/master.cfg", 100);
    std::vector<std::string> bufs = buffers(each);
    {
      CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
      EXPECT_EQ(shm_mode(kKey), 0700);
      publish(w, s, bufs);
    }
    EXPECT_EQ(shm_mode(kKey), 0744);
    EXPECT_EQ(sem_mode(kKey), 0744);

    CvShmConfig r(kKey, CvShmConfig::SHM_READ, 0, 0);
    r.attachShm();
    ASSERT_NE(r.verifyShm(), 0);
    for (int i = 0; i < 6; ++i) {
      std::string got;
      ASSERT_TRUE(r.readBuffer(kKinds[i], got)) << i;
      EXPECT_EQ(got, bufs[i]) << i;
    }
    std::string none;
    EXPECT_FALSE(r.readBuffer(CV_ConfigStatsType + 1000, none));
    CvConfigStats* back = r.readStats();
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->equals(*s));
    EXPECT_EQ(CvConfig::isUpToDate(r, *s), 1);
    back->rel_ref("test");
    s->rel_ref("test");
    r.detachShm();
    shmctl(shmget(kKey, 0, 0), IPC_RMID, nullptr);
    semctl(semget(kKey, 0, 0), 0, IPC_RMID);
  }
}

// A call that must throw a CvError: true when it did.
template <class F>
bool throws_cv_error(F f) {
  try {
    f();
  } catch (CvError* e) {
    delete e;
    return true;
  }
  return false;
}

TEST_F(CvShmConfigTest, ForeignSegmentOnTheKeyDoesNotVerifyAndGetsNoSemaphore) {
  int id = shmget(kKey, 4096, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  void* p = shmat(id, nullptr, 0);
  ASSERT_NE(p, reinterpret_cast<void*>(-1));
  memset(p, 0x5a, 4096);
  shmdt(p);
  // A writer is refused; the key keeps no semaphore of ours.
  EXPECT_TRUE(throws_cv_error([] { CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0); }));
  EXPECT_LT(semget(kKey, 0, 0), 0);
  // With a semaphore of its own it is found, and still does not verify, and
  // nothing can be written into it.
  ASSERT_GE(semget(kKey, 1, IPC_CREAT | 0600), 0);
  CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
  EXPECT_FALSE(w.created());
  w.lock();
  w.attachShm();
  EXPECT_EQ(w.verifyShm(), 0);
  EXPECT_EQ(w.writeBuffer("x", CV_ClassType), -1);
  w.unlock();
  // A reader of a key with no segment at all is told so.
  EXPECT_TRUE(throws_cv_error([] { CvShmConfig r(kKey + 1, CvShmConfig::SHM_READ, 0, 0); }));
}

TEST_F(CvShmConfigTest, SegmentThatLostItsSemaphoreGetsANewOne) {
  { CvShmConfig make(kKey, CvShmConfig::SHM_WRITE, 0, 0); }
  ASSERT_EQ(semctl(semget(kKey, 0, 0), 0, IPC_RMID), 0);
  CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
  EXPECT_FALSE(w.created());
  EXPECT_GE(semget(kKey, 0, 0), 0);
  w.lock();
  EXPECT_TRUE(w.isLocked());
}

TEST_F(CvShmConfigTest, ReaderRefusesAWriteUnderWayAndTheUpToDateTestFollowsState) {
  CvConfigStats* s = stats("/etc/master.cfg", 100);
  CvConfigStats* other = stats("/etc/master.cfg", 101);
  std::vector<std::string> bufs = buffers(8);
  CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
  CvShmConfig r(kKey, CvShmConfig::SHM_READ, 0, 0);
  r.attachShm();
  // New (0700): not current, whatever it holds.
  EXPECT_EQ(CvConfig::isUpToDate(r, *s), 0);
  publish(w, s, bufs);
  EXPECT_EQ(CvConfig::isUpToDate(r, *s), 1);
  EXPECT_EQ(CvConfig::isUpToDate(r, *other), 0);

  // A rewrite begun and not ended: the reader gets nothing.
  w.lock();
  w.attachShm();
  ASSERT_EQ(w.updateConfigSourceData(other, bufs), 0);
  std::string got;
  EXPECT_FALSE(r.readBuffer(CV_ClassType, got));
  EXPECT_EQ(r.readStats(), nullptr);
  EXPECT_EQ(CvConfig::isUpToDate(r, *other), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(w.writeBuffer(bufs[i], kKinds[i]), 0);
  for (uint32_t i = 6; i < CvShmConfig::kBufferCount; ++i)
    ASSERT_EQ(w.writeBuffer(bufs[0], CvShmConfig::kListKinds[i]), 0);
  // A buffer past the last entry has none.
  EXPECT_EQ(w.writeBuffer(bufs[0], CV_ClassType), -1);
  w.endWrite();
  w.unlock();
  EXPECT_TRUE(r.readBuffer(CV_ClassType, got));
  EXPECT_EQ(CvConfig::isUpToDate(r, *other), 1);
  s->rel_ref("test");
  other->rel_ref("test");
}

TEST_F(CvShmConfigTest, SegmentOfTheOlderLayoutIsNotCurrentAndItsWriterRenewsIt) {
  // A published segment as the six-list layout left it.
  int id = shmget(kKey, 4096, IPC_CREAT | IPC_EXCL | 0744);
  ASSERT_GE(id, 0);
  void* p = shmat(id, nullptr, 0);
  ASSERT_NE(p, reinterpret_cast<void*>(-1));
  const uint32_t old_header[4] = {CvShmConfig::kMagic, 1, 208, 6};
  memcpy(p, old_header, sizeof old_header);
  shmdt(p);
  CvConfigStats* s = stats("/etc/master.cfg", 100);
  {
    CvShmConfig r(kKey, CvShmConfig::SHM_READ, 0, 0);
    r.attachShm();
    EXPECT_EQ(r.verifyShm(), 0);
    EXPECT_TRUE(r.olderLayout());
    EXPECT_EQ(CvConfig::isUpToDate(r, *s), 0);
  }
  {
    CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    EXPECT_FALSE(w.created());
    EXPECT_EQ(w.shmId(), id) << "renewed in place";
    EXPECT_EQ(shm_mode(kKey), 0700) << "new again until written";
    publish(w, s, buffers(4));
  }
  CvShmConfig r(kKey, CvShmConfig::SHM_READ, 0, 0);
  r.attachShm();
  EXPECT_FALSE(r.olderLayout());
  EXPECT_EQ(CvConfig::isUpToDate(r, *s), 1);
  s->rel_ref("test");
}

TEST_F(CvShmConfigTest, LockOfAWriterThatDiedIsReleased) {
  { CvShmConfig make(kKey, CvShmConfig::SHM_WRITE, 0, 0); }
  fflush(nullptr);
  ScopedChild child(fork());
  if (child.get() == 0) {
    try {
      CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
      w.lock();
    } catch (CvError*) {
      _exit(1);
    }
    _exit(0);  // no unlock, no destructor: the kernel undoes the lock
  }
  ASSERT_GT(child.get(), 0);
  int status = 0;
  ASSERT_TRUE(child.wait(&status, 30000));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
  w.lock();  // would wait its bound and throw when still held
  EXPECT_TRUE(w.isLocked());
}

// The header of the segment of key as a reader that attaches it by its id
// sees it, when the segment is published and not being written: 1 when it
// holds a whole write (statistics and six buffers), 0 when it does not, -1
// when there is nothing published and stable to judge.
int judge_published(key_t key) {
  int id = shmget(key, 0, 0);
  shmid_ds st;
  if (id < 0 || shmctl(id, IPC_STAT, &st) != 0 || (st.shm_perm.mode & 0777) != 0744) return -1;
  void* p = shmat(id, nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void*>(-1)) return -1;
  auto* live = static_cast<CvShmConfig::Header*>(p);
  uint64_t before = __atomic_load_n(&live->sequence, __ATOMIC_ACQUIRE);
  CvShmConfig::Header h;
  memcpy(&h, p, sizeof h);
  __sync_synchronize();
  uint64_t after = __atomic_load_n(&live->sequence, __ATOMIC_ACQUIRE);
  shmdt(p);
  if (before != after || (before & 1)) return -1;
  bool whole = h.magic == CvShmConfig::kMagic && h.stats.length > 0 && h.data_size > 0;
  for (int i = 0; i < 6; ++i) whole = whole && h.buffers[i].length > 0;
  return whole ? 1 : 0;
}

uint64_t sequence_of(key_t key) {
  uint64_t seq = 0;
  void* p = shmat(shmget(key, 0, 0), nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void*>(-1)) return 0;
  seq = static_cast<CvShmConfig::Header*>(p)->sequence;
  shmdt(p);
  return seq;
}

// A write too big for the segment makes it anew: the new segment is
// unpublished (0700) and odd until the write is whole and published, so a
// reader that looks at it all the while (another process, attaching
// whatever the key names, as often as it can) never finds it published
// with an empty or half header.
TEST_F(CvShmConfigTest, AGrownSegmentIsNeverSeenPublishedBeforeItsWriteIsWhole) {
  CvConfigStats* s = stats("/etc/master.cfg", 100);
  const std::vector<std::string> small = buffers(8), big = buffers(CvShmConfig::kDefaultSize / 4);
  int go[2], stop[2], result[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(result), 0);
  fflush(nullptr);
  ScopedChild reader(fork());
  if (reader.get() == 0) {
    close(stop[1]);
    long judged = 0, half = 0;
    bool told = false;
    for (;;) {
      int j = judge_published(kKey);
      if (j >= 0) ++judged;
      if (j == 0) ++half;
      if (judged > 0 && !told) told = write(go[1], "g", 1) == 1;
      pollfd p{stop[0], POLLIN, 0};
      if (poll(&p, 1, 0) != 0) break;  // the writer is done (or gone)
    }
    std::string line = std::to_string(judged) + " " + std::to_string(half);
    _exit(write(result[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  ASSERT_GT(reader.get(), 0);
  close(stop[0]);
  close(result[1]);

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    {
      CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
      EXPECT_EQ(sequence_of(kKey) % 2, 1u) << "a new segment is odd until written";
      publish(w, s, small);
    }
    if (round == 0) {
      // The reader has looked at a published segment before the first grow.
      pollfd p{go[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 30000), 1) << "the reader never saw the segment";
    }
    const int small_id = shmget(kKey, 0, 0);
    const uint64_t published = sequence_of(kKey);
    CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    w.lock();
    w.attachShm();
    ASSERT_EQ(w.updateConfigSourceData(s, big), 0) << w.lastError();
    EXPECT_NE(w.shmId(), small_id) << "made anew";
    EXPECT_EQ(shm_mode(kKey), 0700) << "published before it was written";
    EXPECT_EQ(sequence_of(kKey), published + 1);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(w.writeBuffer(big[i], kKinds[i]), 0) << w.lastError();
    w.endWrite();
    EXPECT_EQ(sequence_of(kKey), published + 2);
    EXPECT_EQ(shm_mode(kKey), 0700) << "published by the configurator, not by the write";
    ASSERT_EQ(w.setShmMode(0744), 0);
    w.detachShm();
    w.unlock();
    std::string got;
    CvShmConfig r(kKey, CvShmConfig::SHM_READ, 0, 0);
    r.attachShm();
    ASSERT_TRUE(r.readBuffer(CV_ClusterType, got));
    EXPECT_EQ(got, big[5]);
    // Small again for the next round (the key free, the semaphore kept).
    ASSERT_EQ(shmctl(w.shmId(), IPC_RMID, nullptr), 0);
  }
  close(stop[1]);
  std::string line;
  char buf[64];
  for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(reader.exit_code(30000), 0);
  long judged = -1, half = -1;
  ASSERT_EQ(sscanf(line.c_str(), "%ld %ld", &judged, &half), 2) << line;
  EXPECT_GT(judged, 0);
  EXPECT_EQ(half, 0) << "of " << judged << " looks at a published segment";
  close(go[0]);
  close(go[1]);
  close(result[0]);
  s->rel_ref("test");
}

// What a grow's steps do in the test below: the segment limit set once the
// old segment is removed (0: left), and what the segment made again looks
// like before it is whole (its sequence, mode and what a reader of it
// gets), -1 until seen.
size_t g_limit_after_removal = 0;
struct RestoreSeen {
  long long sequence_odd = -1;
  int mode = -1;
  int read = -1;
} g_restore;

void grow_steps(CvShmConfig::GrowStep step, CvShmConfig& shm) {
  if (step == CvShmConfig::kOldRemoved && g_limit_after_removal) set_shmmax(g_limit_after_removal);
  if (step != CvShmConfig::kRestoreCopied) return;
  shmid_ds st;
  if (shmctl(shm.shmId(), IPC_STAT, &st) == 0) g_restore.mode = st.shm_perm.mode & 0777;
  void* p = shmat(shm.shmId(), nullptr, SHM_RDONLY);
  if (p != reinterpret_cast<void*>(-1)) {
    g_restore.sequence_odd = static_cast<CvShmConfig::Header*>(p)->sequence & 1;
    shmdt(p);
  }
  // Root may attach it unpublished: the content still reads as a write
  // under way.
  CvShmConfig r(shm.key(), shm.shmId());
  try {
    r.attachShm();
    std::string stats;
    std::vector<std::string> lists;
    g_restore.read = r.readAll(stats, lists);
  } catch (CvError* e) {
    delete e;
  }
}

// A write that needs a segment the system will not make: the write fails
// with a reason, the semaphore and its lock stay, and the old segment keeps
// what it held (same bytes, still published). Refused before anything is
// removed, the old segment stays itself; refused only once the old one is
// removed, the old one is made again, its sequence odd until it is whole
// and published again, whenever it fits. When not even that fits, the error
// says so and the next writer makes the segment anew under the same
// semaphore.
TEST_F(CvShmConfigTest, AGrowThatCannotMakeTheLargerSegmentKeepsWhatTheOldHeld) {
  struct Case {
    const char* what;
    size_t limit;                // before the write
    size_t limit_after_removal;  // 0: unchanged
    bool same_segment;
    bool kept;
  } cases[] = {
      {"refused at once: the old segment is not touched", CvShmConfig::kDefaultSize, 0, true, true},
      {"refused once the old is removed, the old size still fits", size_t{1} << 30, CvShmConfig::kDefaultSize,
       false, true},
      {"refused once the old is removed, nothing fits", size_t{1} << 30, 4096, false, false},
  };
  CvShmConfig::growStepHook = grow_steps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(set_shmmax(size_t{1} << 30));
    g_limit_after_removal = c.limit_after_removal;
    g_restore = RestoreSeen{};
    CvConfigStats* s = stats("/etc/master.cfg", 100);
    CvConfigStats* other = stats("/etc/master.cfg", 101);
    const std::vector<std::string> small = buffers(8), big = buffers(CvShmConfig::kDefaultSize / 4);
    CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    publish(w, s, small);
    const int sem = semget(kKey, 0, 0);
    const int old_id = shmget(kKey, 0, 0);
    const uint64_t published = sequence_of(kKey);
    if (!set_shmmax(c.limit)) GTEST_SKIP() << "the namespace's segment limit cannot be set";

    w.lock();
    w.attachShm();
    EXPECT_EQ(w.updateConfigSourceData(other, big), -1);
    EXPECT_NE(w.lastError().find("cannot grow"), std::string::npos) << w.lastError();
    EXPECT_NE(w.lastError().find("shmget"), std::string::npos) << w.lastError();
    EXPECT_FALSE(w.writeUnderWay());
    EXPECT_TRUE(w.isLocked());
    EXPECT_EQ(semget(kKey, 0, 0), sem) << "the semaphore is kept";
    if (c.same_segment) {
      EXPECT_EQ(shmget(kKey, 0, 0), old_id) << "the old segment was removed";
      EXPECT_EQ(g_restore.mode, -1) << "nothing was made again";
    } else if (c.kept) {
      // Seen before it was whole: odd, unpublished, and read as a write
      // under way by a reader that attaches it all the same.
      EXPECT_EQ(g_restore.sequence_odd, 1);
      EXPECT_EQ(g_restore.mode, 0700);
      EXPECT_EQ(g_restore.read, CvShmConfig::kChanged);
    }
    if (c.kept) {
      EXPECT_NE(w.lastError().find("it keeps what it held"), std::string::npos) << w.lastError();
      EXPECT_EQ(shm_mode(kKey), 0744);
      EXPECT_EQ(sequence_of(kKey), published);
      {
        CvShmConfig r(kKey, CvShmConfig::SHM_READ, 0, 0);
        r.attachShm();
        ASSERT_NE(r.verifyShm(), 0);
        for (int i = 0; i < 6; ++i) {
          std::string got;
          ASSERT_TRUE(r.readBuffer(kKinds[i], got)) << i;
          EXPECT_EQ(got, small[i]) << i;
        }
        EXPECT_EQ(CvConfig::isUpToDate(r, *s), 1);
      }
      // The handle goes on with the segment as it was: a write that fits.
      ASSERT_EQ(w.updateConfigSourceData(other, small), 0) << w.lastError();
      for (int i = 0; i < 6; ++i) ASSERT_EQ(w.writeBuffer(small[i], kKinds[i]), 0);
      w.endWrite();
      CvShmConfig r(kKey, CvShmConfig::SHM_READ, 0, 0);
      r.attachShm();
      EXPECT_EQ(CvConfig::isUpToDate(r, *other), 1);
    } else {
      EXPECT_NE(w.lastError().find("cannot be kept"), std::string::npos) << w.lastError();
      EXPECT_LT(shmget(kKey, 0, 0), 0);
      w.detachShm();
      w.unlock();
      ASSERT_TRUE(set_shmmax(size_t{1} << 30));
      CvShmConfig again(kKey, CvShmConfig::SHM_WRITE, 0, 0);
      EXPECT_TRUE(again.created());
      EXPECT_EQ(again.semId(), sem);
      publish(again, s, small);
    }
    w.detachShm();
    w.unlock();
    shmctl(shmget(kKey, 0, 0), IPC_RMID, nullptr);
    semctl(semget(kKey, 0, 0), 0, IPC_RMID);
    s->rel_ref("test");
    other->rel_ref("test");
  }
  CvShmConfig::growStepHook = nullptr;
  g_limit_after_removal = 0;
}

// A reader handle made for a segment's identifier reads that segment, even
// once the key names another (the configurator made it anew meanwhile):
// what a reader judged is what it reads.
TEST_F(CvShmConfigTest, AReaderOfAnIdentifierReadsThatSegmentWhateverTheKeyNamesNow) {
  CvConfigStats* s = stats("/etc/master.cfg", 100);
  const std::vector<std::string> bufs = buffers(8);
  {
    CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    publish(w, s, bufs);
  }
  const int judged = shmget(kKey, 0, 0);
  // Another process still has it attached, so it outlives its removal.
  void* kept = shmat(judged, nullptr, SHM_RDONLY);
  ASSERT_NE(kept, reinterpret_cast<void*>(-1));
  ASSERT_EQ(shmctl(judged, IPC_RMID, nullptr), 0);
  // The key's new segment: another header, its sequence even.
  const int now = shmget(kKey, 4096, IPC_CREAT | IPC_EXCL | 0700);
  ASSERT_GE(now, 0);
  void* p = shmat(now, nullptr, 0);
  ASSERT_NE(p, reinterpret_cast<void*>(-1));
  memcpy(p, kept, sizeof(CvShmConfig::Header));
  shmdt(p);

  CvShmConfig r(kKey, judged);
  EXPECT_EQ(r.shmId(), judged);
  r.attachShm();
  ASSERT_NE(r.verifyShm(), 0);
  std::string got;
  ASSERT_TRUE(r.readBuffer(kKinds[5], got));
  EXPECT_EQ(got, bufs[5]);
  shmdt(kept);
  s->rel_ref("test");
}

TEST_F(CvShmConfigTest, GeneratedKeysDifferByTryAndAreNeverPrivate) {
  std::vector<key_t> seen;
  for (int n : {1, 2, 255}) {
    key_t k = CvConfig::generateShmKey(n, "/");
    EXPECT_NE(k, IPC_PRIVATE);
    for (key_t s : seen) EXPECT_NE(k, s);
    seen.push_back(k);
  }
  EXPECT_EQ(CvConfig::generateShmKey(3, "/no/such/file"), static_cast<key_t>(0x43560003));
}

}  // namespace
