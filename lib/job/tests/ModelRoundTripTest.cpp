// Every model class travels through memory and through a socket pair with
// every field set, and a decoded object encodes exactly as the one sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "job/CpuUsage.h"
#include "job/CvLimit.h"
#include "job/DispatchUsage.h"
#include "job/EnvRef.h"
#include "job/EventUsage.h"
#include "job/MachineUsage.h"
#include "job/NodeMachineUsage.h"
#include "job/ProcessLimit.h"
#include "job/Rusage.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "job/TaskVars.h"
#include "job/UserSpecifiedStepData.h"
#include "job/tests/JobTestSupport.h"
#include "util/testing/CaptureLog.h"

namespace {

// Like the other builders here, this returns a new object on which it takes no reference; the
// tests call get_ref before they use it and rel_ref at the end.
Context* full_rusage() {
  auto* r = new Rusage;
  jobtest::fill_rusage(*r, 1000);
  return r;
}

// The two usages start at different bases, so swapping them would change the bytes: value(0) is 10
// in one and 20 in the other.
Context* full_event() {
  auto* e = new EventUsage(3, string("vacate"), 1700000500);
  jobtest::fill_rusage(e->starter_usage, 10);
  jobtest::fill_rusage(e->step_usage, 20);
  return e;
}

// The two event numbers make two separate events, in this order. DispatchUsageCopiesShareNoEvents
// relies on there being two, with vacate second.
Context* full_dispatch() {
  auto* d = new DispatchUsage;
  jobtest::fill_rusage(d->starter_usage, 30);
  jobtest::fill_rusage(d->step_usage, 40);
  d->update_event(1, "checkpoint", 1700000600);
  d->update_event(2, "vacate", 1700000700);
  return d;
}

// The CPUs are added out of order on purpose for the set, which keeps them sorted as 1, 3, 5.
Context* full_cpu() {
  auto* c = new CpuUsage;
  c->addCpu(5);
  c->addCpu(1);
  c->addCpu(3);
  c->mcmIds().insert(0);
  c->mcmIds().insert(1);
  return c;
}

Context* full_machine_usage() {
  auto* m = new MachineUsage(string("node17"));
  // The cast down from Context is valid because full_dispatch creates exactly that class. Two
  // calls give two distinct objects.
  m->addDispatchUsage(static_cast<DispatchUsage*>(full_dispatch()));
  m->addDispatchUsage(static_cast<DispatchUsage*>(full_dispatch()));
  return m;
}

Context* full_node_machine_usage() {
  auto* n = new NodeMachineUsage;
  n->count(3);
  n->virtualAddress(string("10.0.0.3"));
  Vector<CpuUsage*> cpus(0, 5);
  cpus.insert(static_cast<CpuUsage*>(full_cpu()));
  cpus.insert(static_cast<CpuUsage*>(full_cpu()));
  n->cpuUsages(cpus);
  return n;
}

Context* full_limit() {
  auto* l = new CvLimit(CvLimit::LIMIT_WALL_CLOCK);
  l->set(7200, 3600);
  return l;
}

Context* full_env() {
  auto* e = new EnvRef;
  e->index(-1);
  Vector<string> v(0, 5);
  v.insert(string("HOME=/h"));
  // A variable with an empty value has to survive just as a filled one does.
  v.insert(string("X="));
  e->variables(v);
  return e;
}

Context* full_user_data() {
  auto* u = new UserSpecifiedStepData;
  // A negative value shows that the sign is kept.
  u->value(-17);
  return u;
}

Context* full_step_vars() {
  auto* v = new StepVars;
  jobtest::fill_step_vars(*v);
  return v;
}

Context* full_task_vars() {
  auto* t = new TaskVars;
  t->executable(string("/bin/a.out"));
  t->execArgs(string("1 2 3"));
  t->execPath(string("/bin"));
  // Larger than 32 bits, so a narrowed size would be noticed.
  t->execSize(1LL << 35);
  t->executableIndex(4);
  return t;
}

Context* full_instance() {
  auto* ti = new TaskInstance;
  ti->id(12);
  // The index differs from the id, so the two cannot stand in for each other.
  ti->index(3);
  ti->state(TaskInstance::STATE_COMPLETED);
  ti->machineName(string("m9"));
  ti->cpuUsage().addCpu(7);
  ti->rsetName(string("rs"));
  return ti;
}

Context* full_task() {
  return jobtest::make_task(5, Task::PARALLEL, 3);
}
Context* full_node() {
  return jobtest::make_node(2, 3);
}

Context* full_status() {
  auto* s = new Status;
  // Both states are assigned directly, which fixes the old state at READY without depending on
  // what the state setter does.
  s->_state = Status::STATE_RUNNING;
  s->_old_state = Status::STATE_READY;
  s->setMessage(string("line one"), Status::MSG_INFO);
  s->setMessage(string("line two"), Status::MSG_ERROR);
  s->exitStatus(0x100);
  s->startTime(1700000800);
  jobtest::fill_rusage(s->starterUsage(), 50);
  jobtest::fill_rusage(s->stepUsage(), 60);
  s->dispatchUsage(static_cast<DispatchUsage*>(full_dispatch()));
  return s;
}

Context* full_credential() {
  return jobtest::make_credential("bob", 2002);
}
Context* full_step() {
  return jobtest::make_step("h1.3.1", 1, 2, 2);
}

// The name becomes the suffix of the generated test's name, so it must be unique and hold only
// letters, digits or underscores. The builder makes a new object per call, so tests share none.
struct Case {
  const char* name;
  std::function<Context*()> make;
};
// A class added here goes through both parameterized tests. Its builder should give every field a
// value other than its default, since a field lost in decoding is noticed only when the bytes then
// differ.
const Case kCases[] = {
    {"Rusage", full_rusage},
    {"EventUsage", full_event},
    {"DispatchUsage", full_dispatch},
    {"CpuUsage", full_cpu},
    {"MachineUsage", full_machine_usage},
    {"NodeMachineUsage", full_node_machine_usage},
    {"CvLimit", full_limit},
    {"EnvRef", full_env},
    {"UserSpecifiedStepData", full_user_data},
    {"StepVars", full_step_vars},
    {"TaskVars", full_task_vars},
    {"TaskInstance", full_instance},
    {"Task", full_task},
    {"Node", full_node},
    {"Status", full_status},
    {"Credential", full_credential},
    {"Step", full_step},
};

class ModelRoundTripTest : public ::testing::TestWithParam<Case> {};

TEST_P(ModelRoundTripTest, EveryFieldSurvivesMemoryAndASocketPair) {
  Context* sent = GetParam().make();
  sent->get_ref("test");
  std::string bytes = jobtest::encode_framed(sent);
  Context* fresh = GetParam().make();
  fresh->get_ref("test");
  EXPECT_EQ(sent->sub_type(), fresh->sub_type());
  // The first pass decodes the bytes already encoded, while the second encodes the object again
  // and sends it through the sockets. Both results must encode to the same bytes.
  for (int pass = 0; pass < 2; ++pass) {
    Element* e = pass == 0 ? jobtest::decode_framed(bytes) : jobtest::socketpair_round_trip(sent);
    ASSERT_NE(e, nullptr) << (pass == 0 ? "memory" : "socket pair");
    EXPECT_EQ(e->sub_type(), sent->sub_type());
    EXPECT_EQ(jobtest::encode_framed(e), bytes);
    release_element(e);
  }
  fresh->rel_ref("test");
  sent->rel_ref("test");
}

TEST_P(ModelRoundTripTest, EveryPrefixOfTheRecordFailsClosed) {
  Context* sent = GetParam().make();
  sent->get_ref("test");
  std::string bytes = jobtest::encode_framed(sent);
  // Samples at most about 200 lengths to bound the time for large records. A record of 1000 bytes
  // gives a step of 6 and the prefixes 0, 6, up to 996, while one below 200 bytes is cut at every
  // length. The full length is never tried, as it would decode.
  size_t step = bytes.size() / 200 + 1;
  for (size_t n = 0; n < bytes.size(); n += step) {
    Element* e = jobtest::decode_framed(bytes.substr(0, n));
    EXPECT_EQ(e, nullptr) << GetParam().name << " prefix " << n;
    // Reached only after a failed expectation; it releases the object so the remaining prefixes
    // can still run.
    if (e) release_element(e);
  }
  sent->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(AllClasses, ModelRoundTripTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(FastPathTest, FastFormsCarryWhatTheFullFormsCarry) {
  struct FastCase {
    const char* name;
    std::function<Context*()> make;
  } cases[] = {{"Rusage", full_rusage},
               {"EventUsage", full_event},
               {"DispatchUsage", full_dispatch},
               {"CpuUsage", full_cpu},
               {"NodeMachineUsage", full_node_machine_usage},
               {"CvLimit", full_limit},
               {"Status", full_status}};
  for (const FastCase& c : cases) {
    Context* sent = c.make();
    sent->get_ref("test");
    auto* buf = new BufferFileDesc;
    CvStream out(buf);
    out.encode();
    ASSERT_TRUE(sent->routeFastPath(out) && out.endofrecord(1)) << c.name;
    // The fast form is read into an object that already exists, so the reader picks the class from
    // the sender's sub_type.
    Context* got = Context::allocate_context(sent->sub_type());
    ASSERT_NE(got, nullptr) << c.name;
    got->get_ref("test");
    CvStream in(new BufferFileDesc(buf->bytes()));
    in.decode();
    ASSERT_TRUE(got->routeFastPath(in)) << c.name;
    // Both sides are compared in their full form, so a value that the fast form drops shows up
    // here.
    EXPECT_EQ(jobtest::encode_framed(got), jobtest::encode_framed(sent)) << c.name;
    // A short fast record fails.
    std::string bytes = jobtest::defragment(buf->bytes());
    Context* cut = Context::allocate_context(sent->sub_type());
    cut->get_ref("test");
    // The body is cut by four bytes and given a new mark, so the record itself is well formed and
    // only the content runs out. A separate object takes the failed read, leaving got as it was.
    CvStream short_in(new BufferFileDesc(jobtest::with_mark(bytes.substr(0, bytes.size() - 4))));
    short_in.decode();
    EXPECT_FALSE(cut->routeFastPath(short_in)) << c.name;
    cut->rel_ref("test");
    got->rel_ref("test");
    sent->rel_ref("test");
  }
}

TEST(UsageTest, AddingADispatchUsageTakesAReferenceAndTracesIt) {
  MachineUsage m(string("m1"));
  auto* du = new DispatchUsage;
  // Capture starts just before the call, and the whole text is compared below, so the call must
  // log this one line and nothing else under either flag.
  CaptureLog log(D_REFCOUNT | D_LOCKING);
  m.addDispatchUsage(du);
  EXPECT_EQ(du->display_ref(), 1);
  EXPECT_EQ(m.lastDispatchUsage(), du);
  EXPECT_EQ(log.text(),
            string::format("void MachineUsage::addDispatchUsage(DispatchUsage*): DispatchUsage(%p) "
                           "reference count incremented to 1\n",
                           static_cast<void*>(du))
                .c_str());
}

TEST(UsageTest, CpuUsageListsAreCopiedWithOneReferenceEach) {
  auto* a = new CpuUsage;
  auto* b = new CpuUsage;
  // The test's own references keep both objects alive after the node lets go of them, so the
  // counts can still be read.
  a->get_ref("test");
  b->get_ref("test");
  NodeMachineUsage n;
  Vector<CpuUsage*> list(0, 5);
  list.insert(a);
  list.insert(nullptr);
  list.insert(b);
  n.cpuUsages(list);
  EXPECT_EQ(a->display_ref(), 2);
  EXPECT_EQ(b->display_ref(), 2);
  // The null entry keeps its place in the list and needs no reference.
  EXPECT_EQ(n.cpuUsages().size(), 3);
  n.cpuUsages(list);  // the same list again keeps the counts
  EXPECT_EQ(a->display_ref(), 2);
  Vector<CpuUsage*> none(0, 5);
  // Replacing the list with an empty one gives the node's references back, leaving only the test's
  // own.
  n.cpuUsages(none);
  EXPECT_EQ(a->display_ref(), 1);
  a->rel_ref("test");
  b->rel_ref("test");
}

TEST(UsageTest, CpuSetsStayOrderedAndDistinct) {
  CpuUsage c;
  // The second 4 and the negative number are dropped, so six calls leave four CPUs.
  for (int cpu : {4, 1, 4, -1, 9, 0}) c.addCpu(cpu);
  string text;
  EXPECT_TRUE(c.to_string(text) == "0,1,4,9");
  EXPECT_EQ(c.cpuCount(), 4);
  EXPECT_TRUE(c.hasCpu(9));
}

TEST(UsageTest, RusageAddsTheEighteenValuesAndClearsAll) {
  Rusage a, b;
  jobtest::fill_rusage(a, 1);
  jobtest::fill_rusage(b, 100);
  a.accumUsage(b);
  EXPECT_EQ(a.value(0), 1 + 100);
  // With bases 1 and 100, index 17 holds 18 and 117, which add up to 135.
  EXPECT_EQ(a.value(17), 18 + 117);
  EXPECT_EQ(a.value(18), 19) << "the extra value is not summed";
  Rusage c;
  c.assign(b);
  // A plain assign leaves the extra value alone, so it is still 0 in the new object; passing true
  // copies it as well, giving 118.
  EXPECT_EQ(c.value(18), 0);
  c.assign(b, true);
  EXPECT_EQ(c.value(18), 118);
  a.clear();
  for (int i = 0; i <= Rusage::kValues; ++i) EXPECT_EQ(a.value(i), 0);
}

TEST(UsageTest, DispatchUsageCopiesShareNoEvents) {
  auto* src = static_cast<DispatchUsage*>(full_dispatch());
  src->get_ref("test");
  DispatchUsage copy;
  copy.dup(*src);
  ASSERT_EQ(copy.eventCount(), 2);
  // The copy has event objects of its own, yet the equal bytes below show that their content is
  // the same.
  EXPECT_NE(copy.event(0), src->event(0));
  EXPECT_TRUE(copy.event(1)->event_name == "vacate");
  EXPECT_EQ(jobtest::encode_framed(&copy), jobtest::encode_framed(src));
  src->rel_ref("test");
}

TEST(LimitTest, LimitsStartUnlimitedAndNameTheirResource) {
  CvLimit l(CvLimit::LIMIT_CKPT_TIME);
  EXPECT_EQ(l.hard(), -1);
  EXPECT_EQ(l.soft(), -1);
  EXPECT_TRUE(l.name() == "CKPT_TIME");
  ProcessLimit p(CvLimit::LIMIT_NOFILE);
  // A ProcessLimit reports the limit type rather than one of its own, so its sub_type does not
  // tell it apart.
  EXPECT_EQ(p.sub_type(), CV_LimitType);
  EXPECT_EQ(p._applied, 0);
  EXPECT_EQ(p._flags, 0);
  EXPECT_TRUE(p.name() == "NOFILE");
}

}  // namespace
