// The energy model: what a step would draw and how long it would run at
// another CPU frequency, the tag made from a step's run, and the frequency
// picked from a tag for a step's requirement.
#include "KmEnergy.h"

#include <pwd.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <vector>

#include "KmStep.h"
#include "job/Credential.h"
#include "job/CvEnergyUtil.h"
#include "job/CvLimit.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "util/Debug.h"

namespace {
// The run of a step from its start to its completion, in whole seconds.
int run_seconds(const Step* step) {
  return static_cast<int>(step->completionDate() - step->startTime());
}

int nominal_frequency() {
  return CvEnergyUtil::get_nominal_freq(0);
}
}  // namespace

KmEnergy::KmEnergy() : tag_writer_([this](const CvEnergyTag& tag) { return writeDBEnergyTag(tag); }) {}

KmEnergy::~KmEnergy() {
  // A write in progress ends before the members it uses go.
  tag_writer_.stop(0);
}

void KmEnergy::setDatabase(const string& dsn, int cluster_id) {
  std::lock_guard<std::mutex> l(lock_);
  dsn_ = dsn;
  local_cluster_id_.store(cluster_id);
}

void KmEnergy::setCoefficients(std::shared_ptr<const CvCoEfficients> coeff) {
  if (!coeff) return;
  {
    std::lock_guard<std::mutex> l(lock_);
    coeff_ = std::move(coeff);
  }
  enabled_.store(true);
}

std::shared_ptr<const CvCoEfficients> KmEnergy::coefficients() const {
  std::lock_guard<std::mutex> l(lock_);
  return coeff_;
}

int KmEnergy::uidOf(const string& user_name) {
  if (user_name.length() == 0) return -1;
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(user_name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return -1;
  return static_cast<int>(found->pw_uid);
}

int KmEnergy::getCoeffFreqidx(int frequency) const {
  auto coeff = coefficients();
  return coeff ? coeff->indexOf(frequency) : -1;
}

int KmEnergy::predictePower(KmStep* step, int i, double& power) const {
  static const char kFunction[] = "int KmEnergy::predictePower(KmStep*, int, double&)";
  dprintfx(D_FULLDEBUG, "%s: Enter(%p,%d).\n", kFunction, static_cast<void*>(step), i);
  auto coeff = coefficients();
  int rc = -1;
  if (step && coeff && i >= 0 && i < coeff->size()) {
    power =
        coeff->coeff(0, i) * step->_power_gips + coeff->coeff(1, i) * step->_power_gbs + coeff->coeff(2, i);
    rc = 0;
  }
  dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", kFunction, rc, power);
  return rc;
}

int KmEnergy::predicteTime(KmStep* step, int i, int& time) const {
  static const char kFunction[] = "int KmEnergy::predicteTime(KmStep*, int, int&)";
  dprintfx(D_FULLDEBUG, "%s: Enter(%p,%d).\n", kFunction, static_cast<void*>(step), i);
  auto coeff = coefficients();
  int rc = -1;
  if (step && coeff && i >= 0 && i < coeff->size()) {
    int t0 = run_seconds(step);
    double cpi = step->_power_cpi;
    double gbs = step->_power_gbs;
    dprintfx(D_FULLDEBUG, "%s: com = %d, started = %d, t0 = %d, cpi = %10.2f, gps = %10.2f\n", kFunction,
             static_cast<int>(step->completionDate()), static_cast<int>(step->startTime()), t0, cpi, gbs);
    int fn = coeff->frequency[i];
    int fnom = nominal_frequency();
    double fd = coeff->coeff(3, i), fe = coeff->coeff(4, i), ff = coeff->coeff(5, i);
    dprintfx(D_FULLDEBUG, "%s: [%d] freq = %d, fd = %f, fe = %f, ff = %f\n", kFunction, i, fn, fd, fe, ff);
    // The model divides by the step's CPI and by both frequencies: without
    // them there is no prediction, and the frequency stays out of the tag.
    if (cpi != 0 && fn > 0 && fnom > 0) {
      double t = t0 * (fd * cpi + fe * cpi * gbs / (fnom * 64000.0) + ff) / cpi * fnom / fn;
      if (std::isfinite(t) && t > INT_MIN && t < INT_MAX) {
        time = static_cast<int>(t);
        rc = 0;
      }
    }
  }
  dprintfx(D_FULLDEBUG, "%s: Leave(%d,%d).\n", kFunction, rc, time);
  return rc;
}

int KmEnergy::perfDegrade(KmStep* step, int est_time, double& degradation) const {
  static const char kFunction[] = "int KmEnergy::perfDegrade(KmStep*, int, double&)";
  dprintfx(D_FULLDEBUG, "%s: Enter(%p,%d).\n", kFunction, static_cast<void*>(step), est_time);
  int rc = -1;
  if (step) {
    int t0 = run_seconds(step);
    if (t0 == 0) {
      dprintfx(D_ALWAYS, "%s: ERROR: the job running time is 0.\n", kFunction);
    } else {
      // A whole-number quotient: the other readers of the shared table
      // take the column so.
      degradation = static_cast<double>(est_time / t0 - 1);
      dprintfx(D_FULLDEBUG, "%s: com = %d, started = %d, t0 = %d, est_time = %d, perfd = %10.2f\n", kFunction,
               static_cast<int>(step->completionDate()), static_cast<int>(step->startTime()), t0, est_time,
               degradation);
      rc = 0;
    }
  }
  dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", kFunction, rc, degradation);
  return rc;
}

int KmEnergy::energySaving(KmStep* step, double est_energy, double& saving) const {
  static const char kFunction[] = "int KmEnergy::energySaving(KmStep*, double, double&)";
  dprintfx(D_FULLDEBUG, "%s: Enter(%p,%10.2f).\n", kFunction, static_cast<void*>(step), est_energy);
  int rc = -1;
  if (step) {
    double p0 = static_cast<double>(run_seconds(step) - step->_dispatch_accum_preempt_time) *
                step->_power_consumption;
    // Without measured energy no fraction of it can be saved.
    if (p0 > 0) {
      saving = 1 - est_energy / p0;
      rc = 0;
    }
    dprintfx(D_FULLDEBUG, "%s: p0 = %f, est_power = %f, engsavpct = %f\n", kFunction, p0, est_energy, saving);
  }
  dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", kFunction, rc, saving);
  return rc;
}

Ref<CvEnergyTag> KmEnergy::genEnergyTag(KmStep* step) const {
  static const char kFunction[] = "CvEnergyTag* KmEnergy::genEnergyTag(KmStep*)";
  dprintfx(D_FULLDEBUG, "%s: Enter(%p).\n", kFunction, static_cast<void*>(step));
  Job* job = step ? step->job() : nullptr;
  if (!job) {
    dprintfx(D_FULLDEBUG, "%s: Leave(%p).\n", kFunction, static_cast<void*>(nullptr));
    return nullptr;
  }
  int fnom = nominal_frequency();
  if (fnom < 1) {
    // Every entry is measured against the nominal frequency: without it
    // there is nothing to store.
    dprintfx(
        D_ALWAYS,
        "%s: ENERGY: The nominal CPU frequency of this host is unknown; no energy policy tag is generated "
        "for step %s.\n",
        kFunction, step->id().c_str());
    dprintfx(D_FULLDEBUG, "%s: Leave(%p).\n", kFunction, static_cast<void*>(nullptr));
    return nullptr;
  }
  string owner = job->credential() ? job->credential()->userName() : string();
  // The tag is the owner's, under its own name: the name a later job of
  // the owner looks it up by.
  Ref<CvEnergyTag> tag(new CvEnergyTag(getEtagName(step->_power_policy_tag), uidOf(owner)),
                       "KmEnergy::genEnergyTag");
  tag->job_step_id = step->id();
  tag->user_name = owner;
  tag->last_update_time = time(nullptr);
  std::vector<int> freqs;
  CvEnergyUtil::get_available_freqs(freqs);
  int t0 = run_seconds(step);
  for (int f : freqs) {
    if (f == fnom) {
      tag->add_entry(f, step->_power_consumption, 0, t0 - step->_dispatch_accum_preempt_time, 0);
      continue;
    }
    int i = getCoeffFreqidx(f);
    if (i < 0) {
      dprintfx(D_ALWAYS, "%s: ENERGY: Can't find coefficients for frequency %d\n", kFunction, f);
      continue;
    }
    double power = 0, saving = 0, degradation = 0;
    int t = 0;
    if (predictePower(step, i, power) != 0 || predicteTime(step, i, t) != 0 ||
        perfDegrade(step, t, degradation) != 0 || energySaving(step, t * power, saving) != 0) {
      dprintfx(D_ALWAYS, "%s: ENERGY: No prediction for frequency %d; it is left out of the tag.\n",
               kFunction, f);
      continue;
    }
    tag->add_entry(f, power, saving, t, degradation);
  }
  tag->display_etag(true);
  dprintfx(D_FULLDEBUG, "%s: Leave(%p).\n", kFunction, static_cast<void*>(tag.get()));
  return tag;
}

int KmEnergy::selectedFrequency(Step* step, const CvEnergyTag* tag) const {
  static const char kFunction[] = "int KmEnergy::selectedFrequency(Step*, CvEnergyTag*)";
  dprintfx(D_TRANSACTION, "%s: Enter(%p, %p)\n", kFunction, static_cast<void*>(step),
           static_cast<const void*>(tag));
  if (!tag) {
    dprintfx(D_ALWAYS, "%s: Error: energy tag object is NULL\n", kFunction);
    dprintfx(D_TRANSACTION, "%s: Leave(%d)\n", kFunction, NO_TAG);
    return NO_TAG;
  }
  if (!step) {
    dprintfx(D_ALWAYS, "%s: Error: step object is NULL\n", kFunction);
    dprintfx(D_TRANSACTION, "%s: Leave(%d)\n", kFunction, NO_STEP);
    return NO_STEP;
  }
  double req = step->getStepVars().energy_saving_req / 100.0;
  double maxdeg = step->getStepVars().max_perf_decrease_allowed / 100.0;
  dprintfx(D_ALWAYS, "%s: power_saving_req= %f, max_perf_degra = %f\n", kFunction, req, maxdeg);
  constexpr int kNotFound = -99;
  int pos = kNotFound;
  int i = 0;
  for (; i < tag->size(); ++i) {
    double psav = tag->energy_saving_pct_array[i];
    double pdeg = tag->perf_degrad_pct_array[i];
    dprintfx(D_FULLDEBUG | D_ERROR,
             "selectedFrequency():[%d] psav = %6.2f,, pdeg = %6.2f, freq = %d, estpw = %f, est_time = %d\n",
             i, psav, pdeg, tag->frequency_array[i], tag->predict_power_array[i],
             tag->predict_elapse_time_array[i]);
    if (req != 0) {
      if (psav >= req) {
        pos = i;
        break;
      }
    } else if (maxdeg != 0) {
      if (pdeg > maxdeg) {
        pos = i - 1;
        break;
      }
      if (pdeg == maxdeg) {
        pos = i;
        break;
      }
    }
  }
  int freq_at = pos >= 0 ? tag->frequency_array[pos] : -1;
  dprintfx(D_ALWAYS, "%s: pos = %d, freq = %d, i = %d, max_perf_degra = %f, power_saving_req = %f\n",
           kFunction, pos, freq_at, i, maxdeg, req);
  int freq;
  if (req != 0) {
    if (pos == kNotFound) {
      dprintfx(D_ALWAYS, "%s: Error: Can't find proper frequency for the job\n", kFunction);
      freq = NO_PROPER_FREQUENCY;
    } else {
      freq = freq_at;
    }
  } else if (maxdeg != 0) {
    // Before the first entry (it already degrades too much), and for a tag
    // without entries, the nominal frequency, which degrades nothing; on a
    // host that reports none, the step runs as it would without a tag.
    if (pos == -1 || (pos == kNotFound && tag->size() == 0))
      freq = std::max(nominal_frequency(), static_cast<int>(NO_REQUIREMENT));
    else if (pos == kNotFound)
      freq = tag->frequency_array[tag->size() - 1];
    else
      freq = freq_at;
  } else {
    freq = NO_REQUIREMENT;
  }
  dprintfx(D_ALWAYS, "%s: pos = %d, freq = %d\n", kFunction, pos, freq);
  dprintfx(D_TRANSACTION, "%s: Leave(%d)\n", kFunction, freq);
  return freq;
}

int KmEnergy::adjTimesFrom(const char* text) {
  if (!text || !*text) return 2;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 1 || v > INT_MAX) return 2;
  return static_cast<int>(v);
}

int KmEnergy::adjTimes() {
  static const int times = adjTimesFrom(getenv("ENERGY_ADJ_TIMES"));
  return times;
}

int KmEnergy::adjustWallClock(Step* step, const CvEnergyTag* tag, int flags, int frequency) const {
  static const char kFunction[] = "int KmEnergy::adjustWallClock(Step*, CvEnergyTag*, int, int)";
  dprintfx(D_FULLDEBUG, "%s: Enter(%p,%p,%d,%d).\n", kFunction, static_cast<void*>(step),
           static_cast<const void*>(tag), flags, frequency);
  if (!step || !tag) {
    dprintfx(D_FULLDEBUG, "%s: Leave(%d).\n", kFunction, 0);
    return 0;
  }
  const CvLimit& cur = step->getStepVars().wallClockLimit();
  int64_t hard = cur.hard(), soft = cur.soft();
  int fnom = nominal_frequency();
  int t0 = 0, tn = 0;
  double ptn = 0;
  for (int i = 0; i < tag->size(); ++i) {
    if (tag->frequency_array[i] == fnom) t0 = tag->predict_elapse_time_array[i];
    if (tag->frequency_array[i] == frequency) {
      tn = tag->predict_elapse_time_array[i];
      ptn = tag->perf_degrad_pct_array[i];
    }
  }
  // The figures come from rows that other programs write too, and the
  // multiplier may be as large as an int: the product is clamped before it
  // becomes an int (an unrepresentable one would be undefined, in practice
  // the lowest int, which never raises a limit).
  double product = static_cast<double>(t0) * (static_cast<double>(adjTimes()) * ptn + 1);
  int adj = std::isnan(product) || product <= 0       ? 0
            : product >= static_cast<double>(INT_MAX) ? INT_MAX
                                                      : static_cast<int>(product);
  dprintfx(D_FULLDEBUG, "%s: ENERGY: jcf_val: hard = %d, soft = %d\n", kFunction, static_cast<int>(hard),
           static_cast<int>(soft));
  dprintfx(D_FULLDEBUG, "%s: ENERGY: adj_val = %d, ptn = %10.2f, t0 = %d, tn = %d\n", kFunction, adj, ptn, t0,
           tn);
  // An unlimited value (-1) is above every adjustment, and a value that is
  // not raised keeps what it was: the adjustment only ever lengthens.
  int64_t new_hard = hard, new_soft = soft;
  bool raised = false;
  if ((flags & ADJ_SOFT) && soft >= 0 && adj > soft) {
    new_soft = adj;
    raised = true;
  }
  if ((flags & ADJ_HARD) && hard >= 0 && adj > hard) {
    new_hard = adj;
    raised = true;
  }
  if (raised) {
    CvLimit& limit = step->getStepVars().writeWallClockLimit();
    limit._resource = CvLimit::LIMIT_WALL_CLOCK;
    limit.set(new_hard, new_soft);
  }
  dprintfx(D_FULLDEBUG, "%s: Leave(%d).\n", kFunction, 0);
  return 0;
}
