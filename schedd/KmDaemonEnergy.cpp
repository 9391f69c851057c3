// The energy figures and the usage totals of a step that ends.
#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

namespace {
const char kCompleteStep[] = "void KmDaemon::completeStep(ScheddStep*, Step::state_code)";

// What one machine measured of the step: energy in millionths of a joule,
// giga-instructions and gigabytes per second, cycles per instruction.
struct MachineEnergy {
  double energy = 0, gips = 0, gbs = 0, cpi = 0;
};

// The figures a machine's final status carries. The statuses do not carry
// energy figures yet, so every machine counts as one without a record.
bool machine_energy(const Status*, MachineEnergy&) {
  return false;
}
}  // namespace

double KmDaemon::stepWatts(double joules, time_t start, time_t completion, long preempted) {
  long elapsed = static_cast<long>(completion - start) - preempted;
  // A step that ends within its first second (or whose clock went back)
  // has no elapsed time to spread the energy over.
  if (elapsed <= 0) return 0;
  return joules / static_cast<double>(elapsed);
}

void KmDaemon::setStepEnergy(ScheddStep* ss, int final_state) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  if (!(step->_energy_flag & Step::FLAG_ENERGY_ON)) return;
  bool first_run = (step->_energy_flag & Step::FLAG_ENERGY_FIRSTTIMERUN) != 0;
  MachineEnergy sum;
  for (int i = 0; ss->completion_record && i < ss->machineListCount(); ++i) {
    MachineEnergy e;
    if (!ss->completion_record[i] || !machine_energy(ss->completion_record[i], e)) continue;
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
  if (!first_run) return;
  if (final_state != Step::STATE_COMPLETED) {
    dprintfx(
        D_ALWAYS,
        "%s: WARN: The energy tag will not be generated because of the job was not finished successful\n",
        kCompleteStep);
    return;
  }
  step->_power_gips = sum.gips;
  step->_power_gbs = sum.gbs;
  step->_power_cpi = sum.cpi;
  dprintfx(D_FULLDEBUG, "ENERGY: step: %s,power=%10.2f,gips=%10.2f,gbs=%10.2f,cpi=%10.2f\n",
           step->id().c_str(), watts, sum.gips, sum.gbs, sum.cpi);
}

void KmDaemon::setStepUsageTotals(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  if (step->getOldestCVVersion() < CV_VERSION_ROLLUP_USAGES) {
    step->recalcUsageTotal();
    return;
  }
  // The roll-ups that came with the final statuses are the step's usage,
  // with those cached from machines that failed to report through the tree.
  ss->scrubRollupUsages();
  ss->transferRollupUsages();
}
