// The energy policy tag and the coefficient set as they travel: what is
// sent comes back whole, and a record cut short, or one whose arrays are
// not parallel or hold the wrong kind of item, is refused rather than
// handed on half-built.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "job/CvCoEfficients.h"
#include "job/CvEnergyTag.h"
#include "job/tests/JobTestSupport.h"
#include "sdo/FieldRoute.h"

namespace {

// Builds a tag with three entries, so each of the five arrays compared in the round trip holds
// three items. No reference is taken here: a caller takes its own before encoding and drops it
// when done.
CvEnergyTag* sample_tag() {
  auto* t = new CvEnergyTag(string("fast"), 1001);
  t->job_step_id = string("node1.example.com.12.0");
  t->user_name = string("alice");
  t->last_update_time = 1800000123;
  t->add_entry(2400000, 95.5, 0.0, 600, 0.0);
  t->add_entry(2000000, 80.25, 0.125, 660, 0.1);
  t->add_entry(1600000, 70.0, 0.2, 750, 0.25);
  return t;
}

// Two frequencies with six values each. The values mix signs, zero, 3e-7 and 1e12, so a transfer
// that lost precision, range or sign would not compare equal.
CvCoEfficients* sample_set() {
  auto* c = new CvCoEfficients;
  const double hi[CvCoEfficients::kCoeffCount] = {1.5, -2.25, 3e-7, 4, 5, 6};
  const double lo[CvCoEfficients::kCoeffCount] = {0.5, 0.25, 0, -1, 1e12, 7};
  c->add(2400000, hi);
  c->add(1200000, lo);
  return c;
}

TEST(EnergyWireFormsTest, TagAndCoefficientSetComeBackWhole) {
  {
    SCOPED_TRACE("energy tag");
    CvEnergyTag* sent = sample_tag();
    sent->get_ref("test");
    Element* e = jobtest::decode_framed(jobtest::encode_framed(sent));
    // The cast gives null both for a refused record and for an object of another class, so the one
    // assertion below covers both.
    auto* got = dynamic_cast<CvEnergyTag*>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->energy_tag_name, sent->energy_tag_name);
    EXPECT_EQ(got->user_id, 1001);
    EXPECT_EQ(got->job_step_id, sent->job_step_id);
    EXPECT_EQ(got->user_name, sent->user_name);
    EXPECT_EQ(got->last_update_time, sent->last_update_time);
    EXPECT_EQ(got->frequency_array, sent->frequency_array);
    EXPECT_EQ(got->predict_power_array, sent->predict_power_array);
    EXPECT_EQ(got->energy_saving_pct_array, sent->energy_saving_pct_array);
    EXPECT_EQ(got->predict_elapse_time_array, sent->predict_elapse_time_array);
    EXPECT_EQ(got->perf_degrad_pct_array, sent->perf_degrad_pct_array);
    release_element(e);
    sent->rel_ref("test");
  }
  {
    SCOPED_TRACE("coefficient set");
    CvCoEfficients* sent = sample_set();
    sent->get_ref("test");
    Element* e = jobtest::decode_framed(jobtest::encode_framed(sent));
    auto* got = dynamic_cast<CvCoEfficients*>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->matches(*sent, true));
    EXPECT_EQ(got->frequency, sent->frequency);
    EXPECT_EQ(got->c, sent->c);
    EXPECT_EQ(got->e, sent->e);
    release_element(e);
    sent->rel_ref("test");
  }
}

// Tries each proper prefix of a record, from the empty one to the one a single byte short. The
// whole record is not among them, since n stays below whole.size().
TEST(EnergyWireFormsTest, RecordsCutShortAreRefused) {
  struct Case {
    const char* what;
    // A factory rather than an object, so that a case's object is built only when its turn comes
    // and is dropped in the same pass.
    std::function<Context*()> make;
  } cases[] = {
      {"energy tag", [] { return static_cast<Context*>(sample_tag()); }},
      {"coefficient set", [] { return static_cast<Context*>(sample_set()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Context* sent = c.make();
    sent->get_ref("test");
    std::string whole = jobtest::encode_framed(sent);
    // The object can go before the loop starts, because the cuts are made from the bytes in whole
    // alone.
    sent->rel_ref("test");
    for (size_t n = 0; n < whole.size(); ++n) {
      Element* e = jobtest::decode_framed(whole.substr(0, n));
      EXPECT_EQ(e, nullptr) << "cut at " << n << " of " << whole.size();
      if (e) release_element(e);
    }
  }
}

// A hand-made record: the type code, the fields that write puts, the end.
std::string record_of(int type, const std::function<bool(CvStream&)>& write) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  int end = CV_SpecificationEnd;
  // The chain stops at the first step that fails. A write that returns false therefore fails this
  // expectation in the helper, and does not pass unnoticed as a record that the decoder then
  // refuses.
  EXPECT_TRUE(s.route(type) && write(s) && s.route(end) && s.endofrecord(1));
  return jobtest::defragment(buf->bytes());
}

// The two accepted records show that the hand-made form itself can be read, so a refusal of the
// others is down to their fields and not to the way the record is put together.
TEST(EnergyWireFormsTest, ArraysThatAreNotParallelOrHoldOtherItemsAreRefused) {
  Vector<int> two_freqs(0, 5);
  two_freqs.insert(2400000);
  two_freqs.insert(2000000);
  // The text looks like a number on purpose: a list of strings must be refused where ints belong,
  // even if its items could be converted.
  Vector<string> words(0, 5);
  words.insert(string("2400000"));
  struct Case {
    const char* what;
    std::string record;
    bool taken;
  } cases[] = {
      {"tag with parallel arrays",
       record_of(CV_EnergyTagType,
                 [&](CvStream& s) {
                   // Five arrays of two items each. two_freqs doubles as the execution times,
                   // since only the count and the kind of the items matter here.
                   return put_ints(s, CV_VarJobETagFrequencies, two_freqs) &&
                          put_doubles(s, CV_VarJobETagEstmEnergy, {1, 2}) &&
                          put_doubles(s, CV_VarJobETagEnergySavPercent, {0, 0.1}) &&
                          put_ints(s, CV_VarJobETagEstmExecTime, two_freqs) &&
                          put_doubles(s, CV_VarJobETagPerfDegradPercent, {0, 0.2});
                 }),
       true},
      {"tag with one power figure for two frequencies",
       record_of(CV_EnergyTagType,
                 [&](CvStream& s) {
                   // Two frequencies against one power figure, so the lengths are 2 and 1; the
                   // other three arrays are not sent at all.
                   return put_ints(s, CV_VarJobETagFrequencies, two_freqs) &&
                          put_doubles(s, CV_VarJobETagEstmEnergy, {1});
                 }),
       false},
      {"tag whose frequencies are words",
       record_of(CV_EnergyTagType,
                 [&](CvStream& s) { return put_strings(s, CV_VarJobETagFrequencies, words); }),
       false},
      {"tag whose power figures are ints",
       record_of(CV_EnergyTagType,
                 [&](CvStream& s) { return put_ints(s, CV_VarJobETagEstmEnergy, two_freqs); }),
       false},
      {"coefficient set with parallel lists",
       record_of(CV_CoEfficientsType,
                 [&](CvStream& s) {
                   bool ok = put_ints(s, CV_VarCoEfficientsFrequencies, two_freqs);
                   // Steps through the identifiers from A to F, which relies on their being
                   // consecutive. Testing ok in the condition ends the loop at the first list that
                   // could not be put.
                   for (CV_Specification id = CV_VarCoEfficientsA; ok && id <= CV_VarCoEfficientsF; ++id)
                     ok = put_doubles(s, id, {1, 2});
                   return ok;
                 }),
       true},
      {"coefficient set missing a coefficient of one frequency",
       record_of(CV_CoEfficientsType,
                 [&](CvStream& s) {
                   bool ok = put_ints(s, CV_VarCoEfficientsFrequencies, two_freqs);
                   // The D list gets one value and the other lists two, so the second frequency
                   // has no D value.
                   for (CV_Specification id = CV_VarCoEfficientsA; ok && id <= CV_VarCoEfficientsF; ++id)
                     ok = put_doubles(
                         s, id,
                         id == CV_VarCoEfficientsD ? std::vector<double>{1} : std::vector<double>{1, 2});
                   return ok;
                 }),
       false},
      {"coefficient set whose frequencies are words",
       record_of(CV_CoEfficientsType,
                 [&](CvStream& s) { return put_strings(s, CV_VarCoEfficientsFrequencies, words); }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Element* e = jobtest::decode_framed(c.record);
    // Compares only whether an object came back. What an accepted object holds is checked by the
    // round-trip test above.
    EXPECT_EQ(e != nullptr, c.taken);
    if (e) release_element(e);
  }
}

}  // namespace
