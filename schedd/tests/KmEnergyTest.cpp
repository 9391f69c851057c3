// The energy model's arithmetic, the tag a step's run makes, the frequency
// picked from a tag, the wall-clock adjustment and the settings of an
// arriving step (without a database: tags are simply not found).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "KmEnergy.h"
#include "job/Credential.h"
#include "job/CvEnergyUtil.h"
#include "job/CvLimit.h"
#include "job/StepVars.h"
#include "tests/EnergyNodeFiles.h"
#include "tests/ScheddTestJobs.h"
#include "util/testing/CaptureLog.h"

namespace {

// First in the list given to write_energy_node_files(), and the frequency at which the measured
// run of the fixture counts as made.
constexpr int kNominal = 2400000;

// Gives each test one finished step whose measured figures are the baseline for all predictions.
// energy has no database and, until useModel() is called, no coefficients. Tests change single
// fields of the step to reach an edge case, which is harmless because the step is built anew for
// each test.
class KmEnergyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_energy_node_files(root, {kNominal, 2000000, 1600000, 1200000});
    // Frequencies are read below this root instead of from the real host, so the results do not
    // depend on the machine that runs the test.
    CvEnergyUtil::setRoot(string(root.path().c_str()));
    job = make_test_job("host.1", {"host.1.0"});
    auto* cred = new Credential;
    cred->userName(string("nobody"));
    job->credential(cred);
    step = test_step(job, 0);
    // A run of 100 s at 200 W, 2 GIPS, 1 GB/s, CPI 1.
    step->startTime(1000);
    step->completionDate(1100);
    step->_power_consumption = 200;
    step->_power_gips = 2;
    step->_power_gbs = 1;
    step->_power_cpi = 1;
    // genEnergyTag() takes both the tag's name and its user from this text, so it must carry the
    // user part.
    step->_power_policy_tag = string("nobody.mytag");
  }
  void TearDown() override {
    // The root is shared by the whole process; it is put back so that later tests do not read from
    // a directory that is gone.
    CvEnergyUtil::setRoot(string());
    job->rel_ref("test");
  }
  // Coefficients: 2000000 predicts 100 W and 180 s, 1200000 75 W and
  // 400 s (its e term is as large as its d term); 1600000 has none.
  void useModel() {
    // Power is the first coefficient times GIPS plus the second times GB/s plus the third: 10 * 2
    // + 5 * 1 + 50 = 75 W at 1200000. Time is the run's 100 s times nominal over new frequency
    // times the sum of the last three terms (at CPI 1): 100 * 1.2 * (1 + 0 + 0.5) = 180 s and 100
    // * 2 * (1 + 1 + 0) = 400 s.
    auto coeff = std::make_shared<CvCoEfficients>();
    coeff->add(2000000, {0, 0, 100, 1, 0, 0.5});
    coeff->add(1200000, {10, 5, 50, 1, kNominal * 64000.0, 0});
    // An entry with frequency 0 can be looked up like the others but has no usable divisor; it is
    // there for the test of failing time predictions.
    coeff->add(0, {1, 1, 1, 1, 1, 1});
    energy.setCoefficients(coeff);
  }
  static void fill(CvEnergyTag& tag, const std::vector<int>& freqs, const std::vector<double>& savings,
                   const std::vector<double>& degradations) {
    // savings and degradations must be at least as long as freqs. Powers and times are only
    // filler, as the choice of a frequency does not look at them.
    for (size_t i = 0; i < freqs.size(); ++i)
      tag.add_entry(freqs[i], 100.0 + i, savings[i], 10, degradations[i]);
  }

  TempDir root;
  KmEnergy energy;
  KmJob* job = nullptr;
  KmStep* step = nullptr;
};

// Only the first dot separates, so a name may contain dots itself. With nothing before the dot the
// user is present but empty and the name keeps its dot; with nothing after it the name is empty.
TEST(EnergyTagNames, TheUserPartEndsAtTheFirstDot) {
  struct Case {
    const char* full;
    const char* name;
    bool has_user;
    const char* user;
  } cases[] = {
      {"ann.fast", "fast", true, "ann"}, {"ann.fast.v2", "fast.v2", true, "ann"},
      {"fast", "fast", false, ""},       {".fast", ".fast", true, ""},
      {"ann.", "", true, "ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_STREQ(KmEnergy::getEtagName(string(c.full)).c_str(), c.name);
    std::optional<string> user = KmEnergy::getUserNameOfETag(string(c.full));
    // No dot means no user at all, which callers can tell from an empty user.
    ASSERT_EQ(user.has_value(), c.has_user);
    if (user) {
      EXPECT_STREQ(user->c_str(), c.user);
    }
  }
}

TEST_F(KmEnergyTest, TheModelPredictsPowerTimeDegradationAndSaving) {
  useModel();
  int i = energy.getCoeffFreqidx(1200000);
  // The index follows the order in which the coefficients were added: 2000000 is 0 and 1200000 is
  // 1.
  ASSERT_EQ(i, 1);
  EXPECT_EQ(energy.getCoeffFreqidx(1600000), -1);
  double power = -1, degradation = -1, saving = -1;
  int time = -1;
  ASSERT_EQ(energy.predictePower(step, i, power), 0);
  EXPECT_DOUBLE_EQ(power, 10 * 2 + 5 * 1 + 50);
  ASSERT_EQ(energy.predicteTime(step, i, time), 0);
  EXPECT_EQ(time, 400);
  ASSERT_EQ(energy.perfDegrade(step, time, degradation), 0);
  // 400 s against the measured 100 s: 400 / 100 - 1 = 3.
  EXPECT_DOUBLE_EQ(degradation, 3.0);
  ASSERT_EQ(energy.energySaving(step, time * power, saving), 0);
  // The slower run would use 400 * 75 = 30000 J against the measured 100 * 200 = 20000 J, so the
  // saving is -0.5. A negative saving is a valid result, not an error.
  EXPECT_DOUBLE_EQ(saving, 1 - 400.0 * 75 / (100 * 200));
  // Outside the set nothing is predicted and the results stay.
  power = -1;
  // Index 7 is past the three entries, and -1 is what getCoeffFreqidx() returns for an unknown
  // frequency, so its result can be passed on unchecked.
  EXPECT_EQ(energy.predictePower(step, 7, power), -1);
  EXPECT_EQ(power, -1);
  EXPECT_EQ(energy.predicteTime(step, -1, time), -1);
}

TEST_F(KmEnergyTest, NoTimeIsPredictedWithoutADivisor) {
  useModel();
  struct Case {
    const char* what;
    double cpi;
    int freq;
  } cases[] = {
      {"the step's CPI is 0", 0, 1200000},
      {"the coefficients' frequency is 0", 1, 0},
  };
  for (const Case& c : cases) {
    step->_power_cpi = c.cpi;
    // A value that no prediction gives, to show that a failed call leaves the result alone.
    int time = -7;
    EXPECT_EQ(energy.predicteTime(step, energy.getCoeffFreqidx(c.freq), time), -1) << c.what;
    EXPECT_EQ(time, -7) << c.what;
  }
}

// The division drops the fraction before 1 is subtracted: 150 / 100 gives 1 and so 0, and 399 /
// 100 gives 3 and so 2, not 2.99. A run of 0 s would be a division by zero; it returns -1 and
// leaves the result as it was.
TEST_F(KmEnergyTest, DegradationIsAWholeNumberQuotient) {
  struct Case {
    int t0, est;
    int rc;
    double degradation;
  } cases[] = {
      {100, 150, 0, 0.0},
      {100, 200, 0, 1.0},
      {100, 399, 0, 2.0},
      {0, 150, -1, -5.0},
  };
  for (const Case& c : cases) {
    step->completionDate(step->startTime() + c.t0);
    double d = -5.0;
    EXPECT_EQ(energy.perfDegrade(step, c.est, d), c.rc) << c.t0 << " " << c.est;
    EXPECT_DOUBLE_EQ(d, c.degradation) << c.t0 << " " << c.est;
  }
}

TEST_F(KmEnergyTest, NoSavingIsComputedWithoutMeasuredEnergy) {
  double saving = -5;
  // The measured energy is the divisor of the saving, so with a power of 0 there is nothing to
  // compare with.
  step->_power_consumption = 0;
  EXPECT_EQ(energy.energySaving(step, 1000, saving), -1);
  EXPECT_EQ(saving, -5);
  EXPECT_EQ(energy.energySaving(nullptr, 1000, saving), -1);
}

TEST_F(KmEnergyTest, AGeneratedTagHoldsTheNominalFrequencyAndEveryOneWithAPrediction) {
  useModel();
  // The 10 s of preemption come off the nominal entry's time (100 - 10 = 90 s) and off the energy
  // that savings are measured against. The predicted times still start from the full 100 s.
  step->_dispatch_accum_preempt_time = 10;
  Ref<CvEnergyTag> tag = energy.genEnergyTag(step);
  ASSERT_TRUE(tag);
  EXPECT_STREQ(tag->energy_tag_name.c_str(), "mytag");
  EXPECT_EQ(tag->user_id, KmEnergy::uidOf(string("nobody")));
  EXPECT_STREQ(tag->user_name.c_str(), "nobody");
  EXPECT_STREQ(tag->job_step_id.c_str(), "host.1.0");
  // The nominal frequency comes first with the measured figures. 1600000 is missing because it has
  // no coefficients, and the entry with frequency 0 does not appear either.
  EXPECT_EQ(tag->frequency_array, (std::vector<int>{kNominal, 2000000, 1200000}));
  EXPECT_EQ(tag->predict_elapse_time_array, (std::vector<int>{90, 180, 400}));
  EXPECT_DOUBLE_EQ(tag->predict_power_array[0], 200);
  EXPECT_DOUBLE_EQ(tag->predict_power_array[1], 100);
  // Taken against the full 100 s: 180 / 100 drops to 1, which gives 0. Against 90 s it would have
  // been 1.
  EXPECT_DOUBLE_EQ(tag->perf_degrad_pct_array[1], 0);
  EXPECT_DOUBLE_EQ(tag->perf_degrad_pct_array[2], 3);
  EXPECT_DOUBLE_EQ(tag->energy_saving_pct_array[0], 0);
  // 180 * 100 = 18000 J against 90 * 200 = 18000 J: the expected saving is 0.
  EXPECT_DOUBLE_EQ(tag->energy_saving_pct_array[1], 1 - 180.0 * 100 / (90 * 200));

  // Without a CPI only the nominal frequency is known.
  step->_power_cpi = 0;
  tag = energy.genEnergyTag(step);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->frequency_array, (std::vector<int>{kNominal}));
  EXPECT_FALSE(energy.genEnergyTag(nullptr));
}

// The choice depends on the order of the entries: it takes the first that saves enough, or the
// last before one that is too slow. Tags from the database must therefore arrive sorted by the
// column that the requirement is about.
TEST_F(KmEnergyTest, TheFrequencyMeetsTheFirstEntryOfTheRequirement) {
  const int f1 = 2000000, f2 = 1800000, f3 = 1600000;
  // Requirements are whole percentages and the tag holds fractions, so 10 means 0.10. The first
  // case skips 0.05 and stops at 0.12 though 0.30 would save more. With a limit of 100, a slowdown
  // of 1 still passes and 2 does not.
  struct Case {
    const char* what;
    int saving_req, max_decrease;
    std::vector<double> savings, degradations;
    int expected;
  } cases[] = {
      {"the first saving of at least 10 %", 10, 0, {0.05, 0.12, 0.30}, {0, 0, 0}, f2},
      {"no saving of 40 %", 40, 0, {0.05, 0.12, 0.30}, {0, 0, 0}, KmEnergy::NO_PROPER_FREQUENCY},
      {"the entry before the first too slow one", 0, 10, {0, 0, 0}, {0, 0, 1}, f2},
      {"already the first is too slow", 0, 10, {0, 0}, {1, 1}, kNominal},
      {"none is too slow", 0, 10, {0, 0, 0}, {0, 0, 0}, f3},
      {"an entry exactly at the limit", 0, 100, {0, 0, 0}, {0, 1, 2}, f2},
      {"no requirement", 0, 0, {0.5, 0.5, 0.5}, {0, 0, 0}, KmEnergy::NO_REQUIREMENT},
  };
  for (const Case& c : cases) {
    step->getStepVars().energy_saving_req = c.saving_req;
    step->getStepVars().max_perf_decrease_allowed = c.max_decrease;
    std::vector<int> freqs = {f1, f2, f3};
    // Some cases have only two entries; fill() would read past the end of their vectors with three
    // frequencies.
    freqs.resize(c.savings.size());
    CvEnergyTag tag(string("t"), 1);
    fill(tag, freqs, c.savings, c.degradations);
    EXPECT_EQ(energy.selectedFrequency(step, &tag), c.expected) << c.what;
  }
  // The last case left both requirements at 0, which would give NO_REQUIREMENT before the entries
  // matter.
  step->getStepVars().max_perf_decrease_allowed = 10;
  CvEnergyTag empty;
  EXPECT_EQ(energy.selectedFrequency(step, &empty), kNominal) << "a tag without entries";
  EXPECT_EQ(energy.selectedFrequency(step, nullptr), KmEnergy::NO_TAG);
  EXPECT_EQ(energy.selectedFrequency(nullptr, &empty), KmEnergy::NO_STEP);
  // With both missing, the tag is the one reported.
  EXPECT_EQ(energy.selectedFrequency(nullptr, nullptr), KmEnergy::NO_TAG);
}

// The whole text must be a number: 2.5 is not read as 2. Zero, negative, unset and overflowing
// values all fall back to 2.
TEST(EnergyAdjTimes, AWholeNumberOfOneOrMoreElseTwo) {
  struct Case {
    const char* text;
    int times;
  } cases[] = {{nullptr, 2}, {"", 2},    {"3", 3}, {"1", 1},          {"0", 2},
               {"-3", 2},    {"2.5", 2}, {"x", 2}, {"99999999999", 2}};
  for (const Case& c : cases)
    EXPECT_EQ(KmEnergy::adjTimesFrom(c.text), c.times) << (c.text ? c.text : "null");
}

TEST_F(KmEnergyTest, TheWallClockLimitOnlyGrows) {
  // t0 = 1000 at the nominal frequency; 0.5 slower at 1200000: with the
  // multiplier 2 the adjusted limit is 2000.
  unsetenv("ENERGY_ADJ_TIMES");
  // This first read fixes the value for the rest of the process, so the variable has to be unset
  // before it.
  ASSERT_EQ(KmEnergy::adjTimes(), 2);
  CvEnergyTag tag(string("t"), 1);
  tag.add_entry(kNominal, 200, 0, 1000, 0);
  // The slowdown is multiplied and added to the nominal time: 1000 * (1 + 2 * 0.5) = 2000.
  tag.add_entry(1200000, 100, 0.2, 1500, 0.5);
  // Rows that other programs wrote may hold any figure: a slowdown whose
  // adjusted limit is past the largest int, and a negative one.
  tag.add_entry(1000000, 90, 0.1, 1500, 1e12);
  tag.add_entry(800000, 80, 0.1, 1500, -1e12);
  // -1 stands for unlimited and must not be mistaken for a small limit that needs raising. Hard
  // and soft limits are raised separately, each only if its flag is given and it is below the
  // adjusted limit.
  struct Case {
    const char* what;
    int flags;
    int64_t hard, soft;
    int64_t new_hard, new_soft;
    int freq = 1200000;
  } cases[] = {
      {"both below", KmEnergy::ADJ_BOTH, 1800, 1200, 2000, 2000},
      {"only the soft one below", KmEnergy::ADJ_BOTH, 3600, 1200, 3600, 2000},
      {"both above", KmEnergy::ADJ_BOTH, 3600, 2400, 3600, 2400},
      {"unlimited stays unlimited", KmEnergy::ADJ_BOTH, -1, -1, -1, -1},
      {"an unlimited hard one stays", KmEnergy::ADJ_BOTH, -1, 1200, -1, 2000},
      {"only the hard one asked for", KmEnergy::ADJ_HARD, 1800, 1200, 2000, 1200},
      {"a huge slowdown gives the largest int", KmEnergy::ADJ_BOTH, 1800, 1200, INT_MAX, INT_MAX, 1000000},
      {"a negative slowdown changes nothing", KmEnergy::ADJ_BOTH, 1800, 1200, 1800, 1200, 800000},
  };
  for (const Case& c : cases) {
    // Sets both limits again, since the step still carries those that the previous case raised.
    step->getStepVars().writeWallClockLimit().set(c.hard, c.soft);
    // 0 is returned also when no limit had to change.
    EXPECT_EQ(energy.adjustWallClock(step, &tag, c.flags, c.freq), 0);
    const CvLimit& l = step->getStepVars().wallClockLimit();
    EXPECT_EQ(l.hard(), c.new_hard) << c.what;
    EXPECT_EQ(l.soft(), c.new_soft) << c.what;
    EXPECT_EQ(l.resourceType(), CvLimit::LIMIT_WALL_CLOCK) << c.what;
  }
  // The variable is read once: a later change does not count.
  setenv("ENERGY_ADJ_TIMES", "3", 1);
  // Still 2, although the environment now says 3.
  EXPECT_EQ(KmEnergy::adjTimes(), 2);
  unsetenv("ENERGY_ADJ_TIMES");
}

// Without a database no tag is ever found: the owner's tag is a first run
// at the nominal frequency, another user's refuses the job.
TEST_F(KmEnergyTest, AnArrivingStepGetsItsEnergySettings) {
  // Cases without energy handling are accepted with flags and frequency at 0, and the tag text
  // stays as given. A bare tag name gets the owner's name in front. Only a missing tag of another
  // user refuses the job, and the energy flag is already set by then.
  struct Case {
    const char* what;
    bool enabled;
    const char* tag_text;
    int sharing;
    bool accepted;
    int flags;
    int freq;
    const char* stored_tag;
    const char* log;
  } cases[] = {
      {"no tag", true, "", Step::NOT_SHARED, true, 0, 0, "", "ENERGY function is disabled for step host.1.0"},
      {"shared nodes", true, "mytag", Step::SHARED, true, 0, 0, "mytag",
       "ENERGY function is disabled for step host.1.0"},
      {"the daemon's energy function off", false, "mytag", Step::NOT_SHARED, true, 0, 0, "mytag",
       "ENERGY function is disabled on Schedd, energy aware keywords in JCF will be ignored for step "
       "host.1.0"},
      {"the owner's bare tag name", true, "mytag", Step::NOT_SHARED, true,
       Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN, kNominal, "nobody.mytag",
       "now wetag = nobody.mytag"},
      {"the owner's full tag name", true, "nobody.mytag", Step::NOT_SHARED, true,
       Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN, kNominal, "nobody.mytag",
       "flag = 1, freq = 2400000"},
      {"another user's unknown tag", true, "root.mytag", Step::NOT_SHARED, false, Step::FLAG_ENERGY_ON, 0,
       "root.mytag", "JOB_ARRIVED: Cannot find the energy policy tag for the job."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, because the coefficients alone decide here whether the energy
    // function is on.
    KmEnergy e;
    if (c.enabled) {
      auto coeff = std::make_shared<CvCoEfficients>();
      coeff->add(kNominal, {1, 1, 1, 1, 1, 1});
      e.setCoefficients(coeff);
    }
    KmEnergy::clearDaemonFields(step);
    step->sharingType(static_cast<Step::sharing_type>(c.sharing));
    // Written anew each time: an accepted bare name is replaced by its full form in the step.
    step->getStepVars().energy_policy_tag = string(c.tag_text);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(e.setArrivingStep(job, step), c.accepted);
    EXPECT_EQ(step->_energy_flag, c.flags);
    EXPECT_EQ(step->_cpu_frequency, c.freq);
    EXPECT_STREQ(step->getStepVars().energy_policy_tag.c_str(), c.stored_tag);
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
  }
}

// A host without a nominal frequency (a service node, a virtual machine):
// -1 would tell the execution daemon that an outside program chooses, so
// the step runs at the frequency its nodes have (0) and its first run
// leaves no tag.
TEST_F(KmEnergyTest, WithoutANominalFrequencyNoMinusOneIsStored) {
  ASSERT_EQ(unlink((root.path() + "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency").c_str()), 0);
  // Confirms that removing the file has the intended effect; otherwise the checks below would test
  // an ordinary host.
  ASSERT_EQ(CvEnergyUtil::get_nominal_freq(0), -1);
  // With coefficients loaded, the missing nominal frequency is the only reason left for not making
  // a tag.
  useModel();
  CaptureLog log(D_ALWAYS);
  EXPECT_FALSE(energy.genEnergyTag(step));
  EXPECT_NE(log.text().find("The nominal CPU frequency of this host is unknown; no energy policy tag is "
                            "generated for step host.1.0."),
            std::string::npos)
      << log.text();

  // The owner's first run.
  KmEnergy::clearDaemonFields(step);
  step->sharingType(Step::NOT_SHARED);
  step->getStepVars().energy_policy_tag = string("mytag");
  EXPECT_TRUE(energy.setArrivingStep(job, step));
  // The step still counts as a first run; only the frequency differs from the case with a known
  // nominal one.
  EXPECT_EQ(step->_energy_flag, Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN);
  EXPECT_EQ(step->_cpu_frequency, 0);
  EXPECT_NE(log.text().find("The nominal CPU frequency of this host is unknown; step host.1.0 runs at the "
                            "frequency its nodes have."),
            std::string::npos)
      << log.text();

  // Where a limit on the slowdown means the nominal frequency, the step
  // runs as without a tag.
  step->getStepVars().max_perf_decrease_allowed = 10;
  CvEnergyTag slow(string("t"), 1);
  fill(slow, {2000000, 1600000}, {0, 0}, {1, 1});
  // Both entries are slower by 1.0 where 0.1 is allowed. With a nominal frequency the answer would
  // be that frequency; without one it is the value for no requirement, so that -1 is not handed on
  // as a frequency.
  EXPECT_EQ(energy.selectedFrequency(step, &slow), KmEnergy::NO_REQUIREMENT);
  CvEnergyTag empty;
  EXPECT_EQ(energy.selectedFrequency(step, &empty), KmEnergy::NO_REQUIREMENT);
}

}  // namespace
