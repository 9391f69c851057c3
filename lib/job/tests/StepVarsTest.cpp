/*
 * Checks the defaults of a step's settings and how they travel between a sender and a receiver.
 * Most tests encode a StepVars to framed bytes, decode these into a second object and compare
 * values, bytes or the addresses of the members. The address comparison tells a member that still
 * reads the shared default from one that has its own copy, which equal values alone could not
 * show. Two helpers serve several tests: expect_defaults looks at values, reads_shared_defaults at
 * addresses.
 */
#include <gtest/gtest.h>

#include "job/StepVars.h"
#include "job/tests/JobTestSupport.h"

namespace {

// Used both for a fresh object and for one decoded from a sparse record, so the two must agree on
// each setting listed here. The flags are left to the caller. A limit nobody has set reads -1 for
// both its hard and soft value.
void expect_defaults(StepVars& v) {
  EXPECT_EQ(v.checkpoint(), StepVars::CHECKPOINT_NO);
  EXPECT_EQ(v.hold(), StepVars::NO_HOLD);
  EXPECT_EQ(v.notification(), StepVars::NOTIFY_NEVER);
  EXPECT_EQ(v.smtRequired(), SMT_AS_IS);
  EXPECT_EQ(v.ckptExecuteDirSource(), StepVars::NOT_SET);
  EXPECT_EQ(v.user_priority, 50);
  EXPECT_EQ(v.blocking.type, Bound<int>::UNSPECIFIED);
  EXPECT_EQ(v.envRef().index(), -1);
  EXPECT_EQ(v.envRef().variables(), nullptr);
  EXPECT_EQ(v.userSpecifiedData().value(), 0);
  // The order matters: entry i is the resource expected at limit(i), so index 0 is LIMIT_CORE and
  // index 3 is LIMIT_AS. Other tests here rely on the same numbering when they write limits by
  // index.
  struct {
    CvLimit::resource r;
  } process[] = {{CvLimit::LIMIT_CORE},  {CvLimit::LIMIT_CPU},    {CvLimit::LIMIT_DATA},
                 {CvLimit::LIMIT_AS},    {CvLimit::LIMIT_NPROC},  {CvLimit::LIMIT_MEMLOCK},
                 {CvLimit::LIMIT_LOCKS}, {CvLimit::LIMIT_NOFILE}, {CvLimit::LIMIT_FILE},
                 {CvLimit::LIMIT_RSS},   {CvLimit::LIMIT_STACK}};
  for (int i = 0; i < StepVars::kProcessLimits; ++i) {
    EXPECT_EQ(v.limit(i).resourceType(), process[i].r) << i;
    EXPECT_EQ(v.limit(i).hard(), -1);
    EXPECT_EQ(v.limit(i).soft(), -1);
  }
  // These limits have accessors of their own instead of an index. Both wall clock limits carry the
  // same resource, so kinds names LIMIT_WALL_CLOCK twice.
  const CvLimit* others[] = {&v.ckptTimeLimit(), &v.stepCpuLimit(), &v.wallClockLimit(), &v.origWallClockLimit()};
  CvLimit::resource kinds[] = {CvLimit::LIMIT_CKPT_TIME, CvLimit::LIMIT_TASK_CPU, CvLimit::LIMIT_WALL_CLOCK,
                               CvLimit::LIMIT_WALL_CLOCK};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(others[i]->resourceType(), kinds[i]);
    EXPECT_EQ(others[i]->hard(), -1);
    EXPECT_EQ(others[i]->soft(), -1);
  }
}

TEST(StepVarsTest, ANewStepVarsHasTheDefaultsAndOnlyTheRotateFlag) {
  StepVars v;
  expect_defaults(v);
  EXPECT_EQ(v.flags(), STEPVARS_FLAG_RG_ROTATE);
  EXPECT_EQ(STEPVARS_FLAG_SCALE_ACROSS, 512);
  EXPECT_EQ(STEPVARS_FLAG_HALCYON_JOB, 256);
  EXPECT_EQ(STEPVARS_FLAG_PENDING_MACHFAILURE, 0x8000);
}

TEST(StepVarsTest, ARecordWithoutTheSettingsKeepsTheDefaults) {
  // A record holding only the account and the initial directory.
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  // The record is written by hand as its type, then pairs of a variable id and its value, then a
  // zero where the next id would stand. Encoding a StepVars would not do, as the point is a record
  // that lacks the other settings.
  int type = CV_StepVarsType, id1 = CV_VarStepVarsAccount, id2 = CV_VarStepVarsInitialDir, end = 0;
  Element* a = Element::allocate_string("acct");
  Element* d = Element::allocate_string("/work");
  ASSERT_TRUE(s.route(type) && s.route(id1) && s.route(a) && s.route(id2) && s.route(d) && s.route(end) &&
              s.endofrecord(1));
  a->deallocate();
  d->deallocate();
  Element* e = jobtest::decode_framed(jobtest::defragment(buf->bytes()));
  auto* v = dynamic_cast<StepVars*>(e);
  // The assertion comes before the first use of v because the cast gives null if the decoder
  // produced nothing or another type.
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->account == "acct");
  EXPECT_TRUE(v->initialDir() == "/work");
  expect_defaults(*v);
  release_element(e);
}

TEST(StepVarsTest, TheClusterOptionSetsScaleAcrossIgnoringCase) {
  struct Case {
    const char* option;
    bool scale_across;
  } cases[] = {{"scale_across", true},   {"SCALE_ACROSS", true}, {"Scale_Across", true}, {"", false},
               {"scale_across ", false}, {"local", false}};
  // One object serves all cases, so their order counts: the first three set the flag and the empty
  // option after them has to clear it again. The entry with a trailing blank shows that the whole
  // text must match, not just its beginning.
  StepVars v;
  v.setFlag(STEPVARS_FLAG_COSCHEDULE);
  for (const Case& c : cases) {
    v.clusterOption(string(c.option));
    EXPECT_EQ(v.flagIsSet(STEPVARS_FLAG_SCALE_ACROSS), c.scale_across) << "'" << c.option << "'";
    EXPECT_TRUE(v.clusterOption() == c.option);
    EXPECT_TRUE(v.flagIsSet(STEPVARS_FLAG_COSCHEDULE)) << "other flags stay";
  }
}

TEST(StepVarsTest, LimitsArriveUnderTheirOwnResourceWhateverTheRecordSays) {
  StepVars sent;
  // The first argument is the hard limit and the second the soft one. The receiver has to file
  // them by position: index 0 stays LIMIT_CORE with hard limit 10, although the sender labelled it
  // LIMIT_STACK.
  sent.writeLimit(0).set(10, 5);
  sent.writeLimit(0)._resource = CvLimit::LIMIT_STACK;  // a sender confusing its limits
  std::string bytes = jobtest::encode_framed(&sent);
  StepVars got;
  ASSERT_TRUE(jobtest::decode_into(bytes, got));
  EXPECT_EQ(got.limit(0).resourceType(), CvLimit::LIMIT_CORE);
  EXPECT_EQ(got.limit(0).hard(), 10);
  // Comparing addresses shows that lookup by resource and lookup by index reach the same object.
  EXPECT_EQ(got.processLimit(CvLimit::LIMIT_CORE), &got.limit(0));
}

// Every limit and the user data, written to the step's own copy without
// changing its value: the settings then travel as an untouched one's.
void write_every_member(StepVars& v) {
  // The write accessors are called for their side effect alone: asking for a writable member gives
  // the object its own copy, even when nothing is assigned.
  for (int i = 0; i < StepVars::kProcessLimits; ++i) v.writeLimit(i);
  v.writeCkptTimeLimit();
  v.writeStepCpuLimit();
  v.writeWallClockLimit();
  v.writeOrigWallClockLimit();
  v.writeUserSpecifiedData();
}

// The readers of an unset limit or user data answer the one shared default.
bool reads_shared_defaults(const StepVars& v) {
  // Any other untouched object serves as the yardstick, since it reads the same shared members.
  // One differing address is enough for false, so false means that at least one member has its own
  // copy, not that all do.
  const StepVars fresh;
  for (int i = 0; i < StepVars::kProcessLimits; ++i)
    if (&v.limit(i) != &fresh.limit(i)) return false;
  return &v.ckptTimeLimit() == &fresh.ckptTimeLimit() && &v.stepCpuLimit() == &fresh.stepCpuLimit() &&
         &v.wallClockLimit() == &fresh.wallClockLimit() &&
         &v.origWallClockLimit() == &fresh.origWallClockLimit() &&
         &v.userSpecifiedData() == &fresh.userSpecifiedData();
}

TEST(StepVarsTest, UnsetAndWrittenDefaultMembersTravelAsTheSameBytes) {
  StepVars unset;
  StepVars written;
  write_every_member(written);
  EXPECT_TRUE(reads_shared_defaults(unset));
  EXPECT_FALSE(reads_shared_defaults(written));
  EXPECT_EQ(jobtest::encode_framed(&unset), jobtest::encode_framed(&written));
}

TEST(StepVarsTest, ReceivedLimitsAndUserDataAreKeptOnlyWhenTheyDifferFromTheDefault) {
  struct Case {
    const char* what;
    void (*set)(StepVars&);
    bool shared;  // the receiver still reads the shared defaults
  } cases[] = {
      {"nothing set", [](StepVars&) {}, true},
      {"every member written at its default", write_every_member, true},
      {"a process limit", [](StepVars& v) { v.writeLimit(3).set(100, 50); }, false},
      {"the wall clock limit", [](StepVars& v) { v.writeWallClockLimit().set(3600, 1800); }, false},
      {"the user data", [](StepVars& v) { v.writeUserSpecifiedData().value(7); }, false},
      {"everything", jobtest::fill_step_vars, false},
  };
  // Re-encoding what was received must give the sent bytes again. A member written at its default
  // therefore arrives as shared, while a changed one, such as limit 3 set to 100 and 50, gets its
  // own copy in the receiver.
  for (const Case& c : cases) {
    StepVars sent;
    c.set(sent);
    std::string bytes = jobtest::encode_framed(&sent);
    StepVars got;
    ASSERT_TRUE(jobtest::decode_into(bytes, got)) << c.what;
    EXPECT_EQ(reads_shared_defaults(got), c.shared) << c.what;
    EXPECT_EQ(jobtest::encode_framed(&got), bytes) << c.what << ": the copy travels as the original";
    for (int i = 0; i < StepVars::kProcessLimits; ++i) {
      EXPECT_EQ(got.limit(i).hard(), sent.limit(i).hard()) << c.what << " " << i;
      EXPECT_EQ(got.limit(i).soft(), sent.limit(i).soft()) << c.what << " " << i;
    }
    EXPECT_EQ(got.wallClockLimit().hard(), sent.wallClockLimit().hard()) << c.what;
    EXPECT_EQ(got.userSpecifiedData().value(), sent.userSpecifiedData().value()) << c.what;
  }
}

TEST(StepVarsTest, AReceivedDefaultLimitResetsOneTheReceiverHadSet) {
  StepVars sent;
  StepVars got;
  // The receiver starts with values the sender does not have. Decoding has to bring them back to
  // -1; keeping 60 and 30 would mix the old settings with the received ones.
  got.writeWallClockLimit().set(60, 30);
  got.writeLimit(0).set(10, 5);
  ASSERT_TRUE(jobtest::decode_into(jobtest::encode_framed(&sent), got));
  EXPECT_EQ(got.wallClockLimit().hard(), -1);
  EXPECT_EQ(got.wallClockLimit().soft(), -1);
  EXPECT_EQ(got.limit(0).hard(), -1);
}

TEST(StepVarsTest, LimitLabelsFollowTheResource) {
  struct Case {
    int resource;
    const char* name;
    const char* units;
  } cases[] = {{CvLimit::LIMIT_CPU, "CPU", "seconds"},
               {CvLimit::LIMIT_NOFILE, "NOFILE", ""},
               {CvLimit::LIMIT_WALL_CLOCK, "WALL_CLOCK", "seconds"},
               {CvLimit::LIMIT_RSS, "RSS", "bytes"},
               {99, "", ""}};
  for (const Case& c : cases) {
    CvLimit l;
    // The resource is set directly, so the labels must be worked out from it on request. A known
    // resource may have a name but no units, as NOFILE does; the unlisted number 99 has neither.
    l._resource = c.resource;
    EXPECT_TRUE(l.name() == c.name) << c.resource;
    EXPECT_TRUE(l.units() == c.units) << c.resource;
  }
}

}  // namespace
