/*
 * Sends jobs through the record encoder and back and compares their fields, links, reference
 * counts and re-encoded bytes. Other tests change the peer's version, filter steps through a
 * transaction, cut or alter the record, or ask for the job's lock from several threads. The
 * fixture notes the number of live steps and jobs before a test and compares it afterwards, so
 * what a test creates must be gone by then. The Ref holders in the test bodies do much of that by
 * releasing their job when they go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/Machine.h"
#include "net/TransAction.h"
#include "job/Job.h"
#include "job/tests/JobTestSupport.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {
using jobtest::CountingFactory;
using jobtest::live_jobs;
using jobtest::live_steps;

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    steps_before = live_steps();
    jobs_before = live_jobs();
  }
  // Runs after the locals of the test body are destroyed, so jobs still held by a Ref at the end
  // of the body are already released when the counts are compared.
  void TearDown() override {
    EXPECT_EQ(live_steps(), steps_before) << "steps leaked or freed twice";
    EXPECT_EQ(live_jobs(), jobs_before) << "jobs leaked or freed twice";
  }
  CountingFactory counting;
  int steps_before = 0;
  int jobs_before = 0;
};

// Counts by walking the list with a cursor that starts out null. The walk ends at the first null
// step, so a job without steps gives 0.
int step_count(Job* j) {
  Job::cursor_t c = nullptr;
  int n = 0;
  for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c)) ++n;
  return n;
}

TEST_F(JobTest, AJobOfThreeStepsRoundTripsUnchangedThroughMemoryAndASocketPair) {
  Ref<Job> sent(jobtest::make_job(3, 2, 4), "test");
  std::string bytes = jobtest::encode_framed(sent.get());
  for (int pass = 0; pass < 2; ++pass) {
    Element* e = pass == 0 ? jobtest::decode_framed(bytes) : jobtest::socketpair_round_trip(sent.get());
    auto* got = dynamic_cast<Job*>(e);
    ASSERT_NE(got, nullptr) << (pass == 0 ? "memory" : "socket pair");
    Ref<Job> back(got, "test");
    // Equal encodings cover whatever travels without naming each field. The checks below add what
    // bytes cannot show, such as a step pointing back to its job and a node to its step.
    EXPECT_EQ(jobtest::encode_framed(got), bytes) << "the decoded job encodes as the sent one";
    EXPECT_EQ(step_count(got), 3);
    Job::cursor_t c = nullptr;
    Step* first = got->getFirstJobStep(c);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->job(), got);
    EXPECT_TRUE(first->id() == "h1.42.0");
    EXPECT_EQ(first->state(), Step::STATE_RUNNING);
    EXPECT_EQ(first->nodeCount(), 2);
    EXPECT_EQ(first->getNode(1)->taskCount(), 4);
    EXPECT_EQ(first->getNode(1)->step(), first);
    // Two nodes with four tasks each make 8 tasks, and two instances for each task make 16.
    EXPECT_EQ(first->taskInstanceCount(), 2 * 4 * 2);
    string msg;
    EXPECT_TRUE(first->getMessages(msg) == "hello from the step");
    EXPECT_EQ(first->stepVars().wallClockLimit().hard(), 7200);
    ASSERT_NE(got->credential(), nullptr);
    EXPECT_TRUE(got->credential()->userName() == "alice");
    EXPECT_EQ(got->credential()->display_ref(), 1);
    EXPECT_TRUE(got->resmgrjobid() == "h1.42@h1");
  }
}

// The cluster input list travels only when the job has one: a job without
// it keeps its form byte for byte.
TEST_F(JobTest, ClusterInputFilesTravelOnlyWhenTheJobHasSome) {
  Ref<Job> plain(jobtest::make_job(1, 1, 1), "test");
  std::string without = jobtest::encode_framed(plain.get());
  // Built with the same arguments as plain, so that its bytes can be compared with those of plain
  // once its list has been emptied again.
  Ref<Job> sent(jobtest::make_job(1, 1, 1), "test");
  Vector<string> names;
  names.insert(string("/home/a/in"));
  names.insert(string("/scratch/a/in"));
  sent->clusterInput(names);
  std::string bytes = jobtest::encode_framed(sent.get());
  EXPECT_GT(bytes.size(), without.size());
  auto* got = dynamic_cast<Job*>(jobtest::decode_framed(bytes));
  ASSERT_NE(got, nullptr);
  Ref<Job> back(got, "test");
  ASSERT_EQ(got->clusterInput().size(), 2);
  EXPECT_TRUE(const_cast<Vector<string>&>(got->clusterInput())[1] == "/scratch/a/in");
  EXPECT_EQ(jobtest::encode_framed(got), bytes);
  // An emptied list must leave nothing in the record, not even a count of zero, or the bytes would
  // differ from those of a job that never had one.
  sent->clusterInput(Vector<string>());
  EXPECT_EQ(jobtest::encode_framed(sent.get()), without);
}

TEST_F(JobTest, AReceiverAtVersion99ReadsTheFormWithoutListLocateFields) {
  Ref<Job> sent(jobtest::make_job(2, 1, 1), "test");
  std::string current = jobtest::encode_framed(sent.get());
  Machine peer("peer99");
  peer.setVersion(99);
  // The version of the peer is found through the current thread, so the machine has to be set
  // while the old form is written and also while it is read. It is cleared before the first
  // assertion that could leave the test, because peer is a local, and before got is encoded,
  // because that must give the current form.
  Thread::getThread()->remoteMachine(&peer);
  std::string old_form = jobtest::encode_framed(sent.get());
  Element* e = jobtest::decode_framed(old_form);
  Thread::getThread()->remoteMachine(nullptr);
  EXPECT_LT(old_form.size(), current.size());
  auto* got = dynamic_cast<Job*>(e);
  ASSERT_NE(got, nullptr);
  Ref<Job> back(got, "test");
  // Equality with the current form shows that the fields left out for the old peer ended up with
  // the same values as in the sent job, though they did not travel.
  EXPECT_EQ(jobtest::encode_framed(got), current);
}

// Admits every element but the steps whose id differs from the one it holds.
class OneStepOnly : public TransAction {
 public:
  explicit OneStepOnly(const char* id) : id_(id) {}
  int enableRoute(Element* e) override {
    auto* s = dynamic_cast<Step*>(e);
    // Anything that is not a Step leaves s null and is admitted by the first test, which also
    // keeps id() from being called on null.
    return !s || s->id() == id_.c_str();
  }
  void do_command() override {}

 private:
  std::string id_;
};

TEST_F(JobTest, TheThreadsRouteTransactionKeepsOtherStepsOutOfTheRecord) {
  Ref<Job> sent(jobtest::make_job(3, 1, 1), "test");
  OneStepOnly only("h1.42.1");
  // The transaction set before is put back right after the encoding, so the filter touches this
  // one record only and the thread does not keep a pointer to a local.
  TransAction* before = set_current_route_transaction(&only);
  std::string bytes = jobtest::encode_framed(sent.get());
  EXPECT_EQ(set_current_route_transaction(before), &only);
  auto* got = dynamic_cast<Job*>(jobtest::decode_framed(bytes));
  ASSERT_NE(got, nullptr);
  Ref<Job> back(got, "test");
  Job::cursor_t c = nullptr;
  ASSERT_EQ(step_count(got), 1);
  EXPECT_TRUE(got->getFirstJobStep(c)->id() == "h1.42.1");
}

TEST_F(JobTest, HistoryRecordsAreWrittenWithoutTakingStepLocks) {
  Ref<Job> sent(jobtest::make_job(2, 1, 1), "test");
  struct Case {
    unsigned route_flag;
    bool locks;
  } cases[] = {{0x27000000u, false}, {0x26000000u, true}};
  for (const Case& c : cases) {
    // A new capture for each case keeps the lines of the first out of the second. The case that
    // does lock shows that the text searched for really appears, without which its absence in the
    // other would prove nothing.
    CaptureLog log(D_LOCKING);
    jobtest::encode_framed(sent.get(), c.route_flag);
    EXPECT_EQ(log.text().find("Attempting to lock Step") != std::string::npos, c.locks)
        << std::hex << c.route_flag;
  }
}

TEST_F(JobTest, ReferenceCountsAreTracedWithTheJobsAddress) {
  Job* j = Job::createNew();
  j->id(string("h1.5"));
  // The expected prefix is built while the job exists, since the last rel_ref below ends it and
  // its id can no longer be asked for.
  std::string who = std::string("h1.5") + string::format("(%p)", static_cast<void*>(j)).c_str();
  CaptureLog log(D_REFCOUNT);
  EXPECT_EQ(j->get_ref("ScheddJob::ScheddJob(KmJob*)"), 1);
  EXPECT_EQ(j->get_ref(nullptr), 2);
  EXPECT_EQ(j->rel_ref(nullptr), 1);
  EXPECT_EQ(j->rel_ref("ScheddJob::~ScheddJob()"), 0);
  EXPECT_EQ(log.text(),
            "+REF(JOB): " + who + ": count incremented to 1, label ScheddJob::ScheddJob(KmJob*).\n" +
                "+REF(JOB): " + who + ": count incremented to 2, label NULL.\n" + "-REF(JOB): " + who +
                ": count decremented to 1, label NULL.\n" + "-REF(JOB): " + who +
                ": count decremented to 0, label ScheddJob::~ScheddJob().\n");
}

// Without an id, the call joins host and number into "h1.42", keeps that as the job's id and adds
// "@h1". An id that was set is used as it stands, so "other.7" gives "other.7@h1" although the
// number is still 42.
TEST_F(JobTest, ResourceManagerIdBuildsAMissingJobId) {
  Ref<Job> h(Job::createNew(), "test");
  h.get()->number(42);
  h.get()->scheddHost(string("h1"));
  EXPECT_TRUE(h.get()->resmgrjobid() == "h1.42@h1");
  EXPECT_TRUE(h.get()->id() == "h1.42");
  h.get()->id(string("other.7"));
  EXPECT_TRUE(h.get()->resmgrjobid() == "other.7@h1");
}

// A job without steps must answer false, and a scale-across step in second place must not change
// the answer of a local first one.
TEST_F(JobTest, OnlyTheFirstStepDecidesScaleAcross) {
  struct Case {
    std::vector<bool> scale_across;
    bool want;
  } cases[] = {{{}, false}, {{true}, true}, {{false, true}, false}, {{true, false}, true}};
  for (const Case& c : cases) {
    Ref<Job> h(Job::createNew(), "test");
    int i = 0;
    for (bool sa : c.scale_across) {
      Step* s = Step::createNew();
      s->_id = string::format("h1.1.%d", i++);
      s->stepVars().clusterOption(string(sa ? "scale_across" : "local"));
      h.get()->addStep(s);
    }
    EXPECT_EQ(h.get()->containScaleAcrossStep(), c.want);
  }
}

TEST_F(JobTest, CoscheduledStepsAreWalkedInOrder) {
  Ref<Job> h(Job::createNew(), "test");
  for (int i = 0; i < 4; ++i) {
    Step* s = Step::createNew();
    s->_id = string::format("h1.1.%d", i);
    // Steps 1 and 3 get the flag, so the walk has to pass over an unflagged step both before the
    // first match and between the two.
    if (i % 2) s->stepVars().setFlag(STEPVARS_FLAG_COSCHEDULE);
    h.get()->addStep(s);
  }
  Job::cursor_t c = nullptr;
  std::vector<std::string> ids;
  for (Step* s = h.get()->getFirstCoscheduleStep(c); s; s = h.get()->getNextCoscheduleStep(c))
    ids.push_back(s->id().c_str());
  EXPECT_EQ(ids, (std::vector<std::string>{"h1.1.1", "h1.1.3"}));
}

TEST_F(JobTest, CredentialSettersTakeTheNewReferenceBeforeDroppingTheOld) {
  Ref<Job> h(Job::createNew(), "test");
  Credential* a = jobtest::make_credential("a", 1);
  // This reference is the 1 in the counts below: one field holding the credential makes 2, both
  // make 3, and clearing both brings it back to 1.
  a->get_ref("test");
  h.get()->credential(a);
  EXPECT_EQ(a->display_ref(), 2);
  h.get()->credential(a);  // the same one again stays valid
  EXPECT_EQ(a->display_ref(), 2);
  h.get()->submittingCredential(a);
  EXPECT_EQ(a->display_ref(), 3);
  h.get()->credential(nullptr);
  h.get()->submittingCredential(nullptr);
  EXPECT_EQ(a->display_ref(), 1);
  a->rel_ref("test");
}

TEST_F(JobTest, TheStepListReleasesItsStepsButKeepsStepsOthersHold) {
  Step* kept = nullptr;
  {
    Ref<Job> h(jobtest::make_job(2, 1, 1), "test");
    Job::cursor_t c = nullptr;
    kept = h.get()->getFirstJobStep(c);
    // Taken while the job still exists. At the end of the block h lets the job go, and with it the
    // other step, which has no further holder; this one survives with the test's reference alone.
    kept->get_ref("test");
  }
  EXPECT_EQ(kept->job(), nullptr) << "the step is detached from its deleted job";
  EXPECT_EQ(kept->display_ref(), 1);
  kept->rel_ref("test");
}

// Every prefix of a job record, and the record with bytes changed, decodes
// to nothing or to a whole job, and leaves no object behind.
TEST_F(JobTest, TruncatedJobsFailClosedWithoutLeaks) {
  Ref<Job> sent(jobtest::make_job(3, 2, 2), "test");
  std::string bytes = jobtest::encode_framed(sent.get());
  // Spreads at most 400 cuts over the record. With 1000 bytes the step is 1000 / 400 + 1 = 3,
  // which gives 334 cuts; the added 1 keeps the step from being 0 for a record under 400 bytes,
  // where the loop would never end.
  size_t step = bytes.size() / 400 + 1;
  for (size_t n = 0; n < bytes.size(); n += step) {
    Element* e = jobtest::decode_framed(bytes.substr(0, n));
    EXPECT_EQ(e, nullptr) << "prefix of " << n << " bytes";
    if (e) release_element(e);
  }
  // Only sent and its three steps may be alive here. A decode that fails halfway must therefore
  // have freed the steps it had already built.
  EXPECT_EQ(live_steps(), steps_before + 3);
  EXPECT_EQ(live_jobs(), jobs_before + 1);
}

TEST_F(JobTest, CorruptedJobsDecodeWholeOrNotAtAllWithoutLeaks) {
  Ref<Job> sent(jobtest::make_job(2, 2, 2), "test");
  std::string bytes = jobtest::encode_framed(sent.get());
  // All bits set, none set, and the largest and smallest signed byte. In the high byte of a count
  // or length these make it huge or negative.
  const unsigned char patterns[] = {0xff, 0x00, 0x7f, 0x80};
  size_t step = bytes.size() / 300 + 1;
  int failed = 0;
  for (unsigned char p : patterns)
    for (size_t at = 0; at < bytes.size(); at += step) {
      std::string bad = bytes;
      bad[at] = static_cast<char>(p);
      // Where the byte already had this value the record is unchanged and would simply decode, so
      // the position is passed over.
      if (bad == bytes) continue;
      Element* e = jobtest::decode_framed(bad);
      if (!e) {
        ++failed;
        continue;
      }
      // A changed byte may still leave a readable job, for example when it falls inside a text, so
      // a result is allowed as long as it is a Job.
      auto* j = dynamic_cast<Job*>(e);
      EXPECT_NE(j, nullptr) << "a corrupt record became another kind of object at " << at;
      release_element(e);
    }
  // At least one change must have been refused; otherwise the loop would not have exercised the
  // failure path whose leaks are checked next.
  EXPECT_GT(failed, 0);
  EXPECT_EQ(live_steps(), steps_before + 2);
  EXPECT_EQ(live_jobs(), jobs_before + 1);
}

TEST_F(JobTest, AFieldOfTheWrongTypeFailsTheDecode) {
  Ref<Job> sent(Job::createNew(), "test");
  sent.get()->number(7);
  std::string bytes = jobtest::encode_framed(sent.get());
  // The job number travels as the first field: an int element (29). Make it
  // a string element (55) of length 0, which fits the same bytes.
  ASSERT_GE(bytes.size(), 16u);
  std::string bad = bytes;
  // Four bytes of type code and four of identifier come first, so index 11 is the low byte of the
  // element's type. Index 15, the low byte of the number 7, becomes 0 and is then read as the
  // length of the string.
  bad[4 + 4 + 3] = 55;
  bad[4 + 4 + 4 + 3] = 0;
  Element* e = jobtest::decode_framed(bad);
  EXPECT_EQ(e, nullptr);
  if (e) release_element(e);
}

}  // namespace

namespace {
// Threads asking a new job for its lock at once all get the one lock
// (checked under ThreadSanitizer), and it works as the job's lock.
TEST_F(JobTest, ThreadsAskingForTheJobLockAtOnceShareOne) {
  constexpr int kThreads = 8;
  // Each round needs a new job, because threads can meet in the making of the lock only before the
  // job has one.
  for (int round = 0; round < 20; ++round) {
    Ref<Job> job(Job::createNew(), "test");
    std::atomic<int> ready{0};
    std::vector<Semaphore*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Each thread reports in and then yields until all eight have, so that the calls to
        // jobLock come close together. Without the wait the first thread might be done before the
        // last one starts.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        // Each thread writes only its own slot, and the vector has its full size from the start,
        // so the writes need no lock.
        seen[t] = &job->jobLock();
      });
    for (auto& th : threads) th.join();
    for (Semaphore* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(&job->jobLock(), seen[0]);
    // Taking and releasing the lock shows that the shared pointer leads to a working semaphore and
    // not merely to the same address.
    EXPECT_EQ(job->jobLock().p(), 0);
    EXPECT_STREQ(job->jobLock().state(), "Locked Exclusive");
    job->jobLock().v();
    EXPECT_STREQ(job->jobLock().state(), "Unlocked");
  }
}
}  // namespace
