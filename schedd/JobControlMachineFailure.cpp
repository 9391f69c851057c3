// The central manager's notice of failed machines: the step's statuses on
// those machines become machine-down before the notice is answered; the
// caller then hands the last of them to the state machine.
#include "JobControl.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "config/CvMachine.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "net/Machine.h"
#include "util/Debug.h"

string JobControl::failedMachinesMessage(const std::vector<string>& machines) {
  string text("The following machines failed while attempting to run the job step:\n");
  for (const string& m : machines) text += string::format("\t%s\n", m.c_str());
  return text;
}

int JobControl::machinesFailed(ScheddStep* ss, const std::vector<string>& machines, MachineFailure& out) {
  KmStep* step = ss->step;
  if (!step) return -1;
  // Every name is checked before anything changes: one machine that is not
  // the step's leaves the whole notice without effect.
  for (const string& name : machines) {
    Machine* m = Machine::find_machine(name.c_str(), 1);
    Status* st = m ? step->machineStatus(m->name()) : nullptr;
    auto* cm = m ? dynamic_cast<CvMachine*>(m) : nullptr;
    if (!st || !cm) {
      if (m) m->rel_ref(__PRETTY_FUNCTION__);
      dprintfx(D_ALWAYS, "MACH_FAILURE: Machine %s, is not allocated to job step %s.\n", name.c_str(),
               ss->ssid.c_str());
      out.changed.clear();
      out.previous.clear();
      out.dispatch_machine = nullptr;
      return -1;
    }
    int state = st->state();
    if (!st->isTerminated() && state != Status::STATE_IDLE && state != Status::STATE_UNINITIALIZED) {
      out.changed.push_back(st);
      out.previous.push_back(st->_state);
      out.previous.push_back(st->_old_state);
      // The step's machine set holds the machine for as long as the status
      // it was found by; the registry's reference is not needed past here.
      out.dispatch_machine = cm;
    }
    m->rel_ref(__PRETTY_FUNCTION__);
  }
  for (Status* st : out.changed) st->state(Status::STATE_MACHINE_DOWN);
  if (out.dispatch_machine) {
    if (Status* st = step->machineStatus(out.dispatch_machine->name())) {
      step->getStepVars().setFlag(STEPVARS_FLAG_PENDING_MACHFAILURE);
      st->setMessage(failedMachinesMessage(machines), Status::MSG_ERROR);
    }
  }
  if (out.changed.empty()) return -2;
  d_.startPreserveStepThread(step);
  step->getStepVars().clearFlag(STEPVARS_FLAG_PENDING_MACHFAILURE);
  return 1;
}

void JobControl::undoMachineFailure(ScheddStep* ss, MachineFailure& f) {
  for (size_t i = 0; i < f.changed.size(); ++i) {
    Status* st = f.changed[i];
    st->_state = f.previous[2 * i];
    st->_old_state = f.previous[2 * i + 1];
    st->clearMessages();
  }
  if (ss->step) d_.startPreserveStepThread(ss->step);
}
