// The energy figures of a step that ends: the power its machines measured,
// what it saved against its tag, and the tag its first run leaves.
#include "KmEnergy.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "job/Credential.h"
#include "job/CvEnergyUtil.h"
#include "job/Job.h"
#include "job/Status.h"
#include "util/Debug.h"

namespace {
const char kCompleteStep[] = "void KmDaemon::completeStep(ScheddStep*, Step::state_code)";

// What one machine measured of the step: energy in millionths of a joule,
// giga-instructions and gigabytes per second, cycles per instruction.
struct MachineEnergy {
  double energy = 0, gips = 0, gbs = 0, cpi = 0;
};

MachineEnergy machine_energy(const Status& st) {
  return {st._power, st._gips, st._gbs, st._cpi};
}
}  // namespace

double KmEnergy::stepWatts(double joules, time_t start, time_t completion, long preempted) {
  long elapsed = static_cast<long>(completion - start) - preempted;
  // A step that ends within its first second (or whose clock went back)
  // has no elapsed time to spread the energy over.
  if (elapsed <= 0) return 0;
  return joules / static_cast<double>(elapsed);
}

void KmEnergy::setStepEnergy(ScheddStep* ss, int final_state) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  if (!(step->_energy_flag & Step::FLAG_ENERGY_ON)) return;
  bool first_run = (step->_energy_flag & Step::FLAG_ENERGY_FIRSTTIMERUN) != 0;
  MachineEnergy sum;
  for (int i = 0; ss->completion_record && i < ss->machineListCount(); ++i) {
    if (!ss->completion_record[i]) continue;
    MachineEnergy e = machine_energy(*ss->completion_record[i]);
    sum.energy += e.energy;
    if (!first_run) continue;
    sum.gips += e.gips;
    sum.gbs += e.gbs;
    sum.cpi += e.cpi;
  }
  double joules = sum.energy / 1000000.0;
  dprintfx(D_FULLDEBUG, "%s: isEnergyOn = %d, firstimerun = %d\n", kCompleteStep, 1, first_run ? 1 : 0);
  double watts =
      stepWatts(joules, step->startTime(), step->completionDate(), step->_dispatch_accum_preempt_time);
  dprintfx(D_FULLDEBUG, "%s: ENERGY: joules = %10.2f, watts = %10.2f\n", kCompleteStep, joules, watts);
  step->_power_consumption = watts;
  string tag_name = getEtagName(step->_power_policy_tag);

  if (!first_run) {
    std::optional<string> user = getUserNameOfETag(step->_power_policy_tag);
    string tag_user = user && user->length() > 0                 ? *user
                      : step->job() && step->job()->credential() ? step->job()->credential()->userName()
                                                                 : string();
    int uid = uidOf(tag_user);
    Ref<CvEnergyTag> tag = uid >= 0 ? readDBEnergyTag(tag_name, uid, nullptr) : nullptr;
    if (!tag) {
      step->_saved_energy = 0;
      dprintfx(D_ALWAYS, "%s: ERROR: Can't calculate the saved energy, set to 0.0(%d)\n", kCompleteStep,
               uid < 0 ? -2 : -1);
      return;
    }
    int idx = tag->indexOf(CvEnergyUtil::get_nominal_freq(0));
    if (idx >= 0) {
      double nominal = tag->predict_power_array[idx];
      step->_saved_energy = nominal - watts;
      dprintfx(D_FULLDEBUG, "%s: measured = %f, nominal = %f, saved = %f\n", kCompleteStep, watts, nominal,
               step->_saved_energy);
    }
    return;
  }
  if (final_state != Step::STATE_COMPLETED) {
    dprintfx(
        D_ALWAYS,
        "%s: WARN: The energy tag will not be generated because of the job was not finished successful\n",
        kCompleteStep);
    return;
  }
  step->_saved_energy = 0;
  step->_power_gips = sum.gips;
  step->_power_gbs = sum.gbs;
  step->_power_cpi = sum.cpi;
  Ref<CvEnergyTag> tag = genEnergyTag(step);
  if (!tag) {
    dprintfx(D_ALWAYS, "%s: ENERGY: ERROR, can't generate energy policy tag for step %s\n", kCompleteStep,
             step->id().c_str());
  } else {
    // The write changes nothing in the step: it is done without the step's
    // lock, which the database server's answer would otherwise hold.
    tag_writer_.post(std::move(tag));
  }
  dprintfx(D_FULLDEBUG, "ENERGY: step: %s,power=%10.2f,gips=%10.2f,gbs=%10.2f,cpi=%10.2f\n",
           step->id().c_str(), watts, sum.gips, sum.gbs, sum.cpi);
}
