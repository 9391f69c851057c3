// The reservation and fair-share queues, and the reading of the spool pairs
// of earlier versions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "FairShare/FairShareData.h"
#include "FairShare/FairShareHashtable.h"
#include "job/Job.h"
#include "job/tests/JobTestSupport.h"
#include "reservation/Reservation.h"
#include "FairShare/FairShareQueue.h"
#include "spool/JobQueue.h"
#include "spool/ReservationQueue.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/TempDir.h"

namespace {

// Failures that the queues report through their error callback. The list is global, so SetUp
// empties it before a test starts.
std::vector<std::string> g_failures;
void record_failure(const char* op) {
  g_failures.push_back(op);
}

// A function-local static in a template gives one list for each type, so jobs and reservations
// handed over by scans never mix.
template <typename T>
std::vector<T*>& got() {
  static std::vector<T*> v;
  return v;
}
// Scan callback. It takes its own reference, so the object is still there when the test looks at
// it after the scan; drop_all gives the reference back under the same label.
template <typename T>
int keep(T* o) {
  o->get_ref("test");
  got<T>().push_back(o);
  return 0;
}
// Gives back the references keep() took. The tests that scan in a loop call it before each scan,
// so that their counts start from zero.
template <typename T>
void drop_all() {
  for (T* o : got<T>()) o->rel_ref("test");
  got<T>().clear();
}

// One record of an old .pag file: key and length (big-endian), then bytes.
std::string old_record(unsigned key, const std::string& bytes) {
  // Key 4 with three bytes of data becomes 00 00 00 04 00 00 00 03 followed by the data. The
  // shifts 24, 16, 8 and 0 put the high byte first whatever the byte order of the machine.
  std::string r;
  for (unsigned v : {key, static_cast<unsigned>(bytes.size())})
    for (int shift = 24; shift >= 0; shift -= 8) r.push_back(static_cast<char>((v >> shift) & 0xff));
  return r + bytes;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. Opening it this way also truncates, so each case of a loop replaces the file of
// the case before.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Old records in these tests carry objects in the encoding of the current queue; only the framing
// around them is made by hand. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
std::string encoded(Element* e) {
  std::string b;
  EXPECT_TRUE(ObjectQueue::encodeObject(e, b));
  return b;
}

class SpoolQueuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    g_failures.clear();
  }
  // Runs after an ASSERT has ended a test early too, so objects passed to hold() are released on
  // that path as well. The references of the scans go first, then the objects the tests made.
  void TearDown() override {
    drop_all<Job>();
    drop_all<Reservation>();
    for (Element* e : held) release_element(e);
  }
  template <typename T>
  T* hold(T* o) {
    held.push_back(o);
    return o;
  }
  const char* spool() const { return dir.path().c_str(); }
  TempDir dir{"spoolqueues"};
  std::vector<Element*> held;
};

TEST_F(SpoolQueuesTest, AReservationsRecurrenceIsReadBackAsStored) {
  Reservation* once = hold(new Reservation(string("h1.1.r")));
  Reservation* hourly = hold(new Reservation(string("h1.2.r")));
  hourly->recurring(RecurringSchedule(1000, 3600), 9000);
  {
    // The inner scope closes the writing queue before another is opened on the same directory, so
    // what the scan returns has come from the spool.
    ReservationQueue q(spool(), 0x42, 0660, record_failure);
    ASSERT_EQ(q.store(*once), 0);
    ASSERT_EQ(q.store(*hourly), 0);
  }
  ReservationQueue q(spool(), 0x42, 0660, record_failure);
  ASSERT_EQ(q.scan(keep<Reservation>), 2);
  auto& r = got<Reservation>();
  ASSERT_EQ(r.size(), 2u);
  // The first reservation never got a schedule. It must come back as not recurring, with -1 as its
  // expiration, and not pick up anything from its neighbour.
  EXPECT_FALSE(r[0]->isRecurring());
  EXPECT_EQ(r[0]->expiration(), -1);
  EXPECT_TRUE(r[1]->isRecurring());
  EXPECT_EQ(r[1]->schedule().firstStart(), 1000);
  EXPECT_EQ(r[1]->schedule().period(), 3600);
  EXPECT_EQ(r[1]->expiration(), 9000);
}

TEST_F(SpoolQueuesTest, ReservationsGetDistinctRecordsAndScanBackWithUpdatesAndRemovals) {
  Reservation* a = hold(new Reservation(string("h1.1.r")));
  Reservation* b = hold(new Reservation(string("h1.2.r")));
  Reservation* c = hold(new Reservation(string("h1.3.r")));
  {
    ReservationQueue q(spool(), 0x42, 0660, record_failure);
    EXPECT_LT(q.update(*a), 0) << "a reservation never stored has no record to rewrite";
    for (Reservation* r : {a, b, c}) ASSERT_EQ(q.store(*r), 0);
    EXPECT_GT(a->queueRecord(), 0);
    EXPECT_NE(a->queueRecord(), b->queueRecord());
    EXPECT_NE(b->queueRecord(), c->queueRecord());
    a->actualEndTime(5000);
    EXPECT_EQ(q.update(*a), 0);
    EXPECT_EQ(q.remove(*b), 0);
    // A second object taking over c's record replaces it rather than adding one.
    Reservation* c2 = hold(new Reservation(string("h1.3.r")));
    // With the record number copied before the store, both objects name the same record, and the
    // store overwrites it.
    c2->queueRecord(c->queueRecord());
    c2->actualEndTime(77);
    EXPECT_EQ(q.store(*c2), 0);
  }
  ReservationQueue q(spool(), 0x42, 0660, record_failure);
  // Three were stored, b was removed and c was replaced in place, which leaves two.
  ASSERT_EQ(q.scan(keep<Reservation>), 2);
  auto& r = got<Reservation>();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]->id(), string("h1.1.r"));
  EXPECT_EQ(r[0]->actualEndTime(), 5000);
  // The scan puts the record number back into the object, so a later update or remove finds the
  // right record.
  EXPECT_EQ(r[0]->queueRecord(), a->queueRecord());
  EXPECT_EQ(r[1]->id(), string("h1.3.r"));
  EXPECT_EQ(r[1]->actualEndTime(), 77);
  EXPECT_EQ(r[1]->queueRecord(), c->queueRecord());
  // The next record goes above every one used, even after removals.
  Reservation* d = hold(new Reservation(string("h1.4.r")));
  // This queue was opened after the others were stored, so its numbering has to continue from the
  // spool and not from a counter in memory.
  ASSERT_EQ(q.store(*d), 0);
  EXPECT_GT(d->queueRecord(), c->queueRecord());
  // The refused update at the top returned a negative value without reaching the callback.
  EXPECT_TRUE(g_failures.empty());
}

TEST_F(SpoolQueuesTest, FairShareRecordsAreKeptByNameAndReadBackIntoTheTable) {
  // The tables below are given the address of this pointer, so the variable has to outlive them;
  // the queue is deleted after the last table is gone.
  FairShareQueue* q = new FairShareQueue(spool(), 0x42, 0660, record_failure);
  {
    FairShareHashtable table("t");
    EXPECT_FALSE(table.readFairShareQueue()) << "a table without a queue has nothing to read";
    table.setFairShareQueue(&q);
    FairShareHashtable src("src");
    {
      // The test has src to itself.
      src.do_insert(new FairShareData("alice", 1.5, 10));
      src.do_insert(new FairShareData("bob", 2.5, 10));
    }
    // src has no queue of its own. The records reach the spool through table, which has one.
    table.add(&src, "test");
    table.update_all("test", 1234);
  }
  FairShareData changed("alice", 9.0, 99);
  EXPECT_EQ(q->store(changed), 0) << "a second store of a name replaces its record";
  {
    FairShareHashtable table("again");
    table.setFairShareQueue(&q);
    ASSERT_TRUE(table.readFairShareQueue());
    // alice was stored twice, once through the table and once directly, yet counts once because
    // the name is the key.
    EXPECT_EQ(table.size(), 2);
    FairShareData* alice = table.find("alice");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->getUsedShares(), 9.0);
    FairShareData* bob = table.find("bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->getUsedShares(), 2.5);
    // bob was inserted with time 10; 1234 comes from update_all, which shows that the update
    // reached the spool too.
    EXPECT_EQ(bob->getTimeStamp(), 1234);
    table.clear_db("test");
    EXPECT_EQ(table.size(), 0);
  }
  EXPECT_EQ(q->scan(nullptr), 0) << "clear_db empties the spool as well";
  // Removing a name that has no record counts as success.
  EXPECT_EQ(q->remove(string("nobody")), 0);
  delete q;
  EXPECT_TRUE(g_failures.empty());
}

TEST_F(SpoolQueuesTest, OldJobSpoolIsHandedOverAndNumbersContinueAfterIt) {
  Job* j1 = hold(jobtest::make_job(1, 1, 1));
  j1->queueKey(4);
  j1->id(string("h1.4"));
  Job* j2 = hold(jobtest::make_job(2, 1, 1));
  j2->queueKey(11);
  j2->id(string("h1.11"));
  struct Case {
    const char* name;
    std::string dir_text;
    // The highest key is 11, so a counter of 3 or none at all gives 12, while a counter of 40 is
    // already past the keys and stays. The scan sets id one higher than this number.
    int expected_next;  // what setNextID(id - 1) gives
  } cases[] = {
      {"counter below the keys", "3\n", 12},
      {"counter above the keys", "40\n", 40},
      {"no counter file", "", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("job_queue.pag"), old_record(4, encoded(j1)) + old_record(11, encoded(j2)));
    // The case before may have left a counter file behind, and this case needs it gone.
    if (c.dir_text.empty()) {
      ::remove(dir.file("job_queue.dir").c_str());
    } else {
      write_file(dir.file("job_queue.dir"), c.dir_text);
    }
    JobQueue q(spool(), 0x42, 0660, record_failure);
    int id = 0;
    drop_all<Job>();
    EXPECT_EQ(q.scan_old_spool(keep<Job>, id), 0);
    ASSERT_EQ(got<Job>().size(), 2u);
    EXPECT_EQ(got<Job>()[0]->id(), string("h1.4"));
    EXPECT_EQ(got<Job>()[1]->id(), string("h1.11"));
    EXPECT_EQ(id - 1, c.expected_next);
    struct stat st;
    EXPECT_EQ(stat(dir.file("job_queue.pag").c_str(), &st), 0) << "the caller removes the old files";
  }
}

TEST_F(SpoolQueuesTest, DamagedOldSpoolsHandOverWhatCanBeReadAndSayNotAll) {
  Reservation* r = hold(new Reservation(string("h1.1.r")));
  // The object has a record number when it is encoded, which makes the check for 0 below
  // meaningful.
  r->queueRecord(6);
  std::string good = old_record(6, encoded(r));
  struct Case {
    const char* name;
    std::string pag;
    // In the first case the 8-byte header is whole but only 12 bytes of data follow; in the
    // second, 2 bytes of a header are left. In the third the bad record comes first and has a
    // correct length, so the reader can step over it and still reach the good one.
    int handed;
  } cases[] = {
      {"record cut short", good + old_record(7, encoded(r)).substr(0, 20), 1},
      {"header cut short", good + std::string("\x00\x00", 2), 1},
      {"record that is no reservation", old_record(2, "garbage!") + good, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("reservation_queue.pag"), c.pag);
    ReservationQueue q(spool(), 0x42, 0660, record_failure);
    drop_all<Reservation>();
    int id = 0;
    // The result is negative although a record was handed over, so a caller can tell a partial
    // reading from a full one.
    EXPECT_LT(q.scan_old_spool(keep<Reservation>, id), 0);
    ASSERT_EQ(static_cast<int>(got<Reservation>().size()), c.handed);
    EXPECT_EQ(got<Reservation>()[0]->id(), string("h1.1.r"));
    EXPECT_EQ(got<Reservation>()[0]->queueRecord(), 0) << "old records get a record of the current queue";
    // Key 6 was read in each case, so the next number is at least 7. The cut record has key 7 and
    // may push it higher, hence a lower bound.
    EXPECT_GE(id - 1, 7);
  }
}

TEST_F(SpoolQueuesTest, WithoutOldFilesNothingIsHandedAndNothingIsMade) {
  JobQueue jq(spool(), 0x42, 0660, record_failure);
  FairShareQueue fq(spool(), 0x42, 0660, record_failure);
  int id = 0;
  EXPECT_EQ(jq.scan_old_spool(keep<Job>, id), 0);
  // With nothing to continue from, numbering starts at 1.
  EXPECT_EQ(id - 1, 1);
  EXPECT_EQ(fq.scan_old_spool(nullptr, nullptr, id), 0);
  EXPECT_TRUE(got<Job>().empty());
  struct stat st;
  for (const char* f : {"job_queue.pag", "job_queue.dir", "fair_share_queue.pag", "fair_share_queue.dir"})
    EXPECT_NE(stat(dir.file(f).c_str(), &st), 0) << f;
}

int g_migrated = 0;
// The callback owns the record it is given and deletes it.
int migrate(FairShareData* d, FairShareHashtable* t) {
  EXPECT_NE(t, nullptr);
  EXPECT_EQ(d->getName(), string("carol"));
  ++g_migrated;
  delete d;
  return 0;
}

TEST_F(SpoolQueuesTest, OldFairShareRecordsReachTheCallbackWithTheTable) {
  std::string bytes;
  ASSERT_TRUE(FairShareQueue::encodeData(FairShareData("carol", 3.0, 5), bytes));
  write_file(dir.file("fair_share_queue.pag"), old_record(1, bytes));
  FairShareQueue q(spool(), 0x42, 0660, record_failure);
  FairShareHashtable table("t");
  int id = 0;
  g_migrated = 0;
  EXPECT_EQ(q.scan_old_spool(migrate, &table, id), 0);
  EXPECT_EQ(g_migrated, 1);
}

}  // namespace

namespace {
TEST_F(SpoolQueuesTest, NumbersHandedOutBeforeACrashAreNeverHandedOutAgain) {
  // Empties the stdio buffers, so the child does not start with a copy of output still waiting to
  // be written.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies without closing its queue.
    auto* q = new JobQueue(spool(), 0x42, 0660, nullptr);
    int a = q->getNextID(), b = q->getNextID();
    // _exit runs no destructors or exit handlers, so the queue gets no chance to save its counter
    // on the way out. The exit code carries the child's result to the parent.
    _exit(a == 1 && b == 2 ? 0 : 1);
  }
  ASSERT_EQ(child_exit_code(child), 0);
  JobQueue q(spool(), 0x42, 0660, record_failure);
  // Greater than 2, not equal to 3: numbers may be skipped after a crash, but not repeated.
  EXPECT_GT(q.getNextID(), 2);
}
}  // namespace

namespace {
TEST_F(SpoolQueuesTest, ANewJobNeverReplacesTheStoredJobOfItsKey) {
  Job* first = hold(jobtest::make_job(1, 1, 1));
  first->queueKey(5);
  first->id(string("h1.5"));
  Job* other = hold(jobtest::make_job(1, 1, 1));
  other->queueKey(5);
  other->id(string("h1.999"));
  JobQueue q(spool(), 0x42, 0660, record_failure);
  EXPECT_EQ(q.storeNew(*first), 0);
  // The result 1 means that the key is taken, apart from 0 for stored. The two jobs share key 5
  // and differ in id, so the scan below shows which one was kept.
  EXPECT_EQ(q.storeNew(*other), 1);
  ASSERT_EQ(q.scan(keep<Job>), 1);
  EXPECT_EQ(got<Job>()[0]->id(), string("h1.5"));
  EXPECT_TRUE(g_failures.empty()) << "a taken key is no spool failure";
}
}  // namespace
