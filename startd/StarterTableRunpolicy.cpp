// The starter table's counts of the run policy: the starters in use of the
// local machine's current run policy and of its run classes, and the class
// check of admission.
#include <ctime>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "config/CvConfig.h"
#include "config/CvRunpolicy.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "sdo/CvType.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
bool data_staging(StartdStep* step) {
  return step->getStepVars().flagIsSet(STEPVARS_FLAG_STAGE_IN_STEP | STEPVARS_FLAG_STAGE_OUT_STEP);
}

bool preempted(StartdStep* step) {
  return step->_status && step->_status->state() == Status::STATE_PREEMPTED;
}

// The policy's count of the step's kind changed by delta, and the line
// that says so (two blanks after max_starters unless a preempted step
// comes back).
void change_policy_count(CvRunpolicy& p, bool dstg, int delta, bool single_blank, const char* fn) {
  if (dstg) {
    p.set_dstg_starter_inuse(p.get_dstg_starter_inuse() + delta);
    dprintfx(D_FULLDEBUG, "%s: The dstg_max_starters are (%d) and the dstg_starters in use are (%d).\n", fn,
             p.get_dstg_max_tasks_per_machine(), p.get_dstg_starter_inuse());
    return;
  }
  p.set_starter_inuse(p.get_starter_inuse() + delta);
  if (single_blank)
    dprintfx(D_FULLDEBUG, "%s: The max_starters are (%d) and the starters in use are (%d).\n", fn,
             p.get_max_tasks_per_machine(), p.get_starter_inuse());
  else
    dprintfx(D_FULLDEBUG, "%s: The max_starters  are (%d) and the starters in use are (%d).\n", fn,
             p.get_max_tasks_per_machine(), p.get_starter_inuse());
}
}  // namespace

StartdMachine* StarterTable::policyMachine() {
  if (policy_machine_) return policy_machine_;
  return Startd::theStartd ? Startd::theStartd->localMachine() : nullptr;
}

int StarterTable::startersInUse() {
  StartdMachine* m = policyMachine();
  if (!m) return 0;
  MachineLockGuard machineHold(*m, __PRETTY_FUNCTION__);
  CvRunpolicy* p = m->getCurrentRunpolicy();
  return p ? p->get_starter_inuse() : 0;
}

bool StarterTable::classAdmits(const string& class_name) {
  StartdMachine* m = policyMachine();
  if (m) {
    MachineLockGuard machineHold(*m, __PRETTY_FUNCTION__);
    if (CvRunpolicy* p = m->getCurrentRunpolicy()) {
      CvRunclass* c = p->get_runclass(class_name);
      return c && !c->hasFlag(CvRunclass::RunclassDrain | CvRunclass::RunclassDefunct);
    }
  }
  if (class_name.empty()) return false;
  auto stanza = Ref<CvConfig>::adopt(CvConfig::find_stanza(class_name, CV_ClassType), __PRETTY_FUNCTION__);
  return stanza.get() != nullptr;
}

void StarterTable::countStarters(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  StartdMachine* m = policyMachine();
  if (!m) return;
  MachineLockGuard machineHold(*m, fn);
  CvRunpolicy* p = m->getCurrentRunpolicy();
  if (!p) return;
  bool counted = !preempted(step) && !step->runpolicy_counted;
  if (counted) {
    change_policy_count(*p, data_staging(step), step->_taskcount, false, fn);
    step->runpolicy_counted = true;
  }
  m->setChangebit(CV_VarMachineRunpolicy);
  if (step->class_name.empty()) return;
  CvRunclass* c = p->get_runclass(step->class_name);
  if (!c) {
    // A step of a class this machine does not run (entered at a restart,
    // or fetched back from its starter): counted under a class of its own
    // that takes no new step and goes with its last step.
    auto temporary = Ref<CvRunclass>(new CvRunclass(step->class_name, 0), fn);
    temporary->setFlag(CvRunclass::RunclassDefunct);
    p->append_runclass_list(temporary.get());
    c = temporary.get();
  }
  if (!counted) return;
  c->append_running_step(step->id());
  c->set_starter_inuse(c->get_starter_inuse() + step->_taskcount);
}

void StarterTable::uncountStarters(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  StartdMachine* m = policyMachine();
  if (!m) return;
  MachineLockGuard machineHold(*m, fn);
  CvRunpolicy* p = m->getCurrentRunpolicy();
  if (!p) return;
  // A preempted step's tasks left the counts when it was preempted.
  bool counted = step->runpolicy_counted;
  if (counted) {
    change_policy_count(*p, data_staging(step), -step->_taskcount, false, fn);
    step->runpolicy_counted = false;
  }
  m->setChangebit(CV_VarMachineRunpolicy);
  if (step->class_name.empty()) return;
  CvRunclass* c = p->get_runclass(step->class_name);
  if (!c) return;
  c->remove_running_step(step->id());
  if (counted) c->set_starter_inuse(c->get_starter_inuse() - step->_taskcount);
  if (!c->hasFlag(CvRunclass::RunclassDrain | CvRunclass::RunclassDefunct |
                  CvRunclass::RunclassDrainPartially))
    return;
  // The managers learn from the stamps that the class changed.
  int now = static_cast<int>(time(nullptr));
  m->set_startd_configtime(now);
  m->set_startd_microsec_time(now);
  if (c->hasFlag(CvRunclass::RunclassDefunct)) {
    if (c->get_starter_inuse() <= 0) p->remove_runclass(c);
    return;
  }
  if (c->hasFlag(CvRunclass::RunclassDrainPartially) && c->get_starter_inuse() <= c->get_max_jobs_per_class())
    c->clearFlag(CvRunclass::RunclassDrainPartially);
}

void StarterTable::changeInUse(StartdStep* step, int sign, bool single_blank, const char* fn) {
  StartdMachine* m = policyMachine();
  if (!m) return;
  MachineLockGuard machineHold(*m, fn);
  CvRunpolicy* p = m->getCurrentRunpolicy();
  if (!p) return;
  // Each only once: a step is counted when it is entered not preempted.
  if (step->runpolicy_counted == (sign > 0)) return;
  step->runpolicy_counted = sign > 0;
  change_policy_count(*p, data_staging(step), sign * step->_taskcount, single_blank, fn);
  m->setChangebit(CV_VarMachineRunpolicy);
  if (step->class_name.empty()) return;
  if (CvRunclass* c = p->get_runclass(step->class_name))
    c->set_starter_inuse(c->get_starter_inuse() + sign * step->_taskcount);
}

void StarterTable::preemptEntry(StartdStep* step) {
  changeInUse(step, -1, false, __PRETTY_FUNCTION__);
}

void StarterTable::unpreemptEntry(StartdStep* step) {
  changeInUse(step, 1, true, __PRETTY_FUNCTION__);
}
