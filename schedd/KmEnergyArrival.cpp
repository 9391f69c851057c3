// The energy settings of a step of an arriving job: whether the energy
// function applies to it, which tag it names, and the CPU frequency it is
// to run at.
#include <ctime>

#include "KmEnergy.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Credential.h"
#include "job/CvEnergyUtil.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "util/Debug.h"

namespace {
const char kFunction[] = "bool KmEnergy::setArrivingStep(Job*, Step*)";

// Whether the cluster names a program that sets the frequency itself.
// REQUIRES: the Configuration lock is held (every transaction holds it).
bool external_frequency_program() {
  return CvConfig::this_cluster && CvConfig::this_cluster->get_energy_frequency_program().length() > 0;
}

// The nominal frequency of this host, or 0 (the node's frequency is left as
// it is) when the host reports none: -1 would tell the execution daemon
// that an outside program chooses the frequency.
int known_nominal_frequency(const char* sid) {
  int nominal = CvEnergyUtil::get_nominal_freq(0);
  if (nominal > 0) return nominal;
  dprintfx(D_ALWAYS,
           "%s: ENERGY: The nominal CPU frequency of this host is unknown; step %s runs at the frequency its "
           "nodes have.\n",
           kFunction, sid);
  return 0;
}
}  // namespace

void KmEnergy::clearDaemonFields(Step* step) {
  step->_energy_flag = 0;
  step->_cpu_frequency = 0;
  step->_estimated_power = 0;
  step->_estimated_time = 0;
  step->_power_consumption = 0;
  step->_power_gips = 0;
  step->_power_gbs = 0;
  step->_power_cpi = 0;
  step->_saved_energy = 0;
}

bool KmEnergy::setArrivingStep(Job* job, Step* step) {
  StepVars& vars = step->getStepVars();
  const char* sid = step->id().c_str();
  if (vars.energy_policy_tag.length() == 0 || step->sharingType() != Step::NOT_SHARED) {
    step->_energy_flag &= ~Step::FLAG_ENERGY_ON;
    dprintfx(D_FULLDEBUG, "%s: ENERGY function is disabled for step %s\n", kFunction, sid);
  } else if (!isEnergyEnabled()) {
    step->_energy_flag &= ~Step::FLAG_ENERGY_ON;
    dprintfx(
        D_ALWAYS,
        "WARN: %s: ENERGY function is disabled on Schedd, energy aware keywords in JCF will be ignored for "
        "step %s\n",
        kFunction, sid);
  } else {
    step->_energy_flag |= Step::FLAG_ENERGY_ON;
    step->_energy_saving_req = vars.energy_saving_req;
    step->_max_perf_decrease = vars.max_perf_decrease_allowed;
    step->_power_policy_tag = vars.energy_policy_tag;
    dprintfx(D_FULLDEBUG, "%s: ENERGY function is enabled for step %s\n", kFunction, sid);
  }
  if (!(step->_energy_flag & Step::FLAG_ENERGY_ON)) return true;

  string owner = job->credential() ? job->credential()->userName() : string();
  std::optional<string> user = getUserNameOfETag(vars.energy_policy_tag);
  if (!user || user->length() == 0) {
    // A bare tag name is one of the owner's tags.
    vars.energy_policy_tag = owner + "." + vars.energy_policy_tag;
    dprintfx(D_ALWAYS, "%s: now wetag = %s\n", kFunction, vars.energy_policy_tag.c_str());
  }
  dprintfx(D_TRANSACTION, "%s: step tag = %s\n", kFunction, vars.energy_policy_tag.c_str());
  user = getUserNameOfETag(vars.energy_policy_tag);
  string tag_user = user ? *user : string();
  if (user) dprintfx(D_ALWAYS, "%s: etag = %s\n", kFunction, tag_user.c_str());
  string tag_name = getEtagName(vars.energy_policy_tag);
  dprintfx(D_ALWAYS, "%s: etag = %s\n", kFunction, tag_name.c_str());
  string lookup_user = tag_user.length() > 0 ? tag_user : owner;

  Ref<CvEnergyTag> tag;
  findEnergyTagFromDB(lookup_user, tag_name, tag, step);
  dprintfx(D_TRANSACTION, "%s: petag = %p, netag = %s\n", kFunction, static_cast<void*>(tag.get()),
           tag_name.c_str());
  bool accepted = true;
  int freq = 0;
  if (!tag) {
    if (lookup_user == owner) {
      step->_energy_flag |= Step::FLAG_ENERGY_FIRSTTIMERUN;
      freq = known_nominal_frequency(sid);
      step->_cpu_frequency = freq;
    } else {
      accepted = false;
    }
  } else {
    step->_energy_flag |= Step::FLAG_ENERGY_ON;
    step->_energy_flag &= ~Step::FLAG_ENERGY_FIRSTTIMERUN;
    if (!external_frequency_program()) {
      accepted = selectFromTag(step, tag.get(), lookup_user, tag_name, freq);
    } else {
      // The tag is in use even though the program picks the frequency: a
      // tag left unstamped would go with the stale-tag removal however often
      // it is used.
      dprintfx(D_ALWAYS, "%s: euname = %s\n", kFunction, lookup_user.c_str());
      int uid = uidOf(lookup_user);
      if (uid >= 0) updateDBLastUsedTime(tag_name, uid, time(nullptr));
      freq = -1;
      step->_cpu_frequency = -1;
      step->_estimated_power = 0;
      step->_estimated_time = 0;
      dprintfx(D_ALWAYS, "%s: use external program to determine the frequency.\n", kFunction);
    }
  }
  if (!accepted) {
    dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot find the energy policy tag for the job.\n");
    return false;
  }
  dprintfx(D_ALWAYS, "%s: flag = %d, freq = %d\n", kFunction, step->_energy_flag != 0 ? 1 : 0, freq);
  return true;
}

bool KmEnergy::selectFromTag(Step* step, const CvEnergyTag* tag, const string& user, const string& tag_name,
                             int& freq) {
  time_t now = time(nullptr);
  dprintfx(D_ALWAYS, "%s: euname = %s\n", kFunction, user.c_str());
  int uid = uidOf(user);
  if (uid < 0) {
    dprintfx(D_ALWAYS, "%s: ENERGY: ERROR: Can't get the uid of user %s, reject the job\n", kFunction,
             user.c_str());
    return false;
  }
  updateDBLastUsedTime(tag_name, uid, now);
  freq = selectedFrequency(step, tag);
  if (freq < 0) return false;
  // Neither a saving nor a limit on the slowdown asked for (or the nominal
  // frequency wanted on a host that reports none): the step runs as it
  // would without a tag.
  if (freq == NO_REQUIREMENT) {
    freq = known_nominal_frequency(step->id().c_str());
    step->_cpu_frequency = freq;
    if (freq == 0) return true;
  }
  int nominal = CvEnergyUtil::get_nominal_freq(0);
  step->_cpu_frequency = freq;
  int idx = tag->indexOf(freq);
  dprintfx(D_ALWAYS, "%s: idx = %d, freq = %d\n", kFunction, idx, freq);
  if (idx >= 0) {
    step->_estimated_power = tag->predict_power_array[idx];
    step->_estimated_time = tag->predict_elapse_time_array[idx];
  }
  if (step->getStepVars().adjust_wck_limit && freq != nominal) adjustWallClock(step, tag, ADJ_BOTH, freq);
  return true;
}
