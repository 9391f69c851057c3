/*
 * Tests the compact form in which events are delivered: a type code, then the body written by
 * routeFastPath. delivery_record and read_delivery are the two ends of that exchange, and most
 * checks encode with one and decode with the other. Events are compared by encoding them again and
 * matching bytes, so each field on the wire takes part. The fixture's live count shows whether
 * successful and failed reads alike give back what they allocated.
 */
#include <gtest/gtest.h>

#include "api/common/RmEvent.h"
#include "api/common/tests/Filled.h"

using namespace wire;

namespace {

class RmEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_counted_types();
    base_ = live();
  }
  void TearDown() override { EXPECT_EQ(live(), base_); }

  // Picks the events out of the sample table by code range. The two migration codes fall in that
  // range without being events, and the tests static_cast the samples to RmEvent, so another such
  // code would have to be excluded here as well.
  static std::vector<Case> events() {
    std::vector<Case> out;
    for (const Case& c : all_cases())
      if (c.code >= CV_ResourceManagerAddJobEventType && c.code != CV_MigrateParmsType &&
          c.code != CV_MigrateUpdateType)
        out.push_back(c);
    return out;
  }
  int base_ = 0;
};

// How an event delivery writes an event: its type code, then the event in
// its fast-path form.
std::string delivery_record(RmEvent* e) {
  return record_by([e](CvStream& s) {
    int code = e->sub_type();
    return s.route(code) && e->routeFastPath(s);
  });
}

// How the resource manager reads one: the code, an object of that code from
// the factory, the fast-path form into it. Null when that fails.
RmEvent* read_delivery(CvStream& s) {
  int code = 0;
  if (!s.route(code)) return nullptr;
  Context* c = Context::allocate_context(code);
  auto* e = dynamic_cast<RmEvent*>(c);
  // Covers both a code for which the factory makes nothing and one that yields an object of
  // another kind. The cleanup therefore goes through c, as e is null in either case.
  if (!e) {
    release_element(c);
    return nullptr;
  }
  // The reference comes before the decoding, so that rel_ref can destroy a half-read event when
  // the body turns out bad.
  e->get_ref(nullptr);
  if (!e->routeFastPath(s)) {
    e->rel_ref(nullptr);
    return nullptr;
  }
  return e;
}

TEST_F(RmEventTest, EveryEventSurvivesTheDeliveryFormInMemoryAndOnASocketPair) {
  std::vector<Case> cases = events();
  // A fixed number makes the test fail when an event drops out of the table, which the loop alone
  // would not notice.
  ASSERT_EQ(cases.size(), 15u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* orig = static_cast<RmEvent*>(c.filled());
    orig->get_ref(nullptr);
    std::string bytes = delivery_record(orig);
    auto s = reader(bytes);
    RmEvent* got = read_delivery(*s);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->eventType(), orig->eventType());
    EXPECT_TRUE(got->schedulerId() == "sched-A");
    EXPECT_EQ(delivery_record(got), bytes);
    got->rel_ref(nullptr);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    CvStream out(new FileDesc(sv[0]));
    CvStream in(new FileDesc(sv[1]));
    out.encode();
    in.decode();
    int code = orig->sub_type();
    // The whole record is written and ended before the same thread starts to read, so the read
    // finds it complete in the socket.
    ASSERT_TRUE(out.route(code) && orig->routeFastPath(out) && out.endofrecord(1));
    RmEvent* across = read_delivery(in);
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(delivery_record(across), bytes);
    across->rel_ref(nullptr);
    orig->rel_ref(nullptr);
  }
}

TEST_F(RmEventTest, DeliveryFormIsTypeSchedulerIdThenData) {
  MachineDownRmEvent e;
  e.schedulerId("s1");
  e.machineName("node4");
  // Builds an XDR string by hand: length, characters, then zero bytes up to a multiple of four.
  // "s1" takes 4 + 2 + 2 = 8 bytes and "node4" takes 4 + 5 + 3 = 12.
  auto text = [](const char* t) {
    std::string out = xdr_int(static_cast<int>(strlen(t))) + t;
    while (out.size() % 4) out += '\0';
    return out;
  };
  std::string want = xdr_int(CV_ResourceManagerMachineDownEventType) + xdr_int(CVR_MACHINE_DOWN_EVENT) +
                     text("s1") + text("node4");
  // The first four bytes are the record's header and are left out; the two codes and two strings
  // that follow make 4 + 4 + 8 + 12 = 28 bytes.
  EXPECT_EQ(delivery_record(&e).substr(4), want);
}

TEST_F(RmEventTest, CutOrMislabelledDeliveriesFailWithoutLeaks) {
  for (const Case& c : events()) {
    SCOPED_TRACE(c.name);
    auto* orig = static_cast<RmEvent*>(c.filled());
    orig->get_ref(nullptr);
    std::string bytes = delivery_record(orig);
    // Counted while the original is alive, so each cut is checked on its own and a leak is
    // reported with the length that caused it.
    int with_orig = live();
    // Moves in steps of four, the XDR unit, and stops before the body is whole, since a complete
    // one would decode. A 32-byte record is cut at 4, 8 and so on up to 24.
    for (size_t n = 4; n < bytes.size() - 4; n += 4) {
      auto s = reader(truncated(bytes, n));
      RmEvent* got = read_delivery(*s);
      EXPECT_EQ(got, nullptr) << "cut after " << n;
      if (got) got->rel_ref(nullptr);
      ASSERT_EQ(live(), with_orig) << "cut after " << n;
    }
    // The same body under the code of another event class.
    std::string other = bytes;
    // The Up event gets the Down code and the others get the Up code, so the label differs from
    // the real class in each case.
    int wrong = c.code == CV_ResourceManagerUpEventType ? CV_ResourceManagerDownEventType
                                                        : CV_ResourceManagerUpEventType;
    // Overwrites the code behind the four-byte header without changing the length. The body still
    // begins with its old event type, which contradicts the new code.
    other.replace(4, 4, xdr_int(wrong));
    auto s = reader(other);
    RmEvent* got = read_delivery(*s);
    EXPECT_EQ(got, nullptr);
    if (got) got->rel_ref(nullptr);
    orig->rel_ref(nullptr);
  }
  // An unknown code yields no event object.
  auto s = reader(record_by([](CvStream& st) {
    int code = 219;
    return st.route(code);
  }));
  EXPECT_EQ(read_delivery(*s), nullptr);
}

TEST_F(RmEventTest, EventsHoldOneReferenceOnWhatTheyCarry) {
  auto* job = job_named("host.1");
  job->get_ref(nullptr);
  {
    AddJobRmEvent add;
    add.job(job);
    AllJobsRmEvent all;
    all.addJob(job);
    // Adding the same job again counts as a second entry with its own reference, while the null
    // below adds nothing.
    all.addJob(job);
    all.addJob(nullptr);
    EXPECT_EQ(all.count(), 2);
    EXPECT_EQ(all.job(1), job);
    // One reference is the test's, one belongs to add and two to all. Replacing the job in add
    // leaves 3, and the end of the block leaves the test's own.
    EXPECT_EQ(job->display_ref(), 4);
    add.job(job_named("host.2"));
    EXPECT_EQ(job->display_ref(), 3) << "a replaced job loses the event's reference";
  }
  EXPECT_EQ(job->display_ref(), 1);
  job->rel_ref(nullptr);
}

TEST_F(RmEventTest, NamesAndTypes) {
  struct Row {
    RmEvent* event;
    cvr_event_type type;
    const char* name;
  } rows[] = {
      {new JobMgrUpRmEvent, CVR_JOB_MGR_UP_EVENT, "CVR_JOB_MGR_UP_EVENT"},
      {new ResourceManagerDownRmEvent, CVR_RESOURCE_MGR_DOWN_EVENT, "CVR_RESOURCE_MGR_DOWN_EVENT"},
      {new JobIdChangedRmEvent, CVR_JOB_ID_CHANGE_EVENT, "CVR_JOB_ID_CHANGE_EVENT"},
      {new MachineUpdateAdapterRmEvent, CVR_MACHINE_UPDATE_ADAPTER_EVENT, "CVR_MACHINE_UPDATE_ADAPTER_EVENT"},
  };
  for (const Row& r : rows) {
    r.event->get_ref(nullptr);
    EXPECT_EQ(r.event->eventType(), r.type);
    EXPECT_STREQ(r.event->eventName(), r.name);
    EXPECT_TRUE(r.event->schedulerId().empty());
    r.event->rel_ref(nullptr);
  }
  // The lookup by number also has to answer for a value that is no event type.
  EXPECT_STREQ(RmEvent::eventName(99), "UNKNOWN_EVENT");
}

}  // namespace
