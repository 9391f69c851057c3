/*
 * Works through the machines on which a hierarchical command failed and makes up for what those
 * machines can no longer do themselves. reportFailure finds the step once, then handles each
 * failed machine under its own hold of the step lock, choosing by the command that failed. Remove,
 * verify, vacate and complete can change the step's state through KmDaemon; the other commands are
 * only logged. Dispatch times keep a late verify or vacate report from acting on a newer run.
 */
#include "ScheddJobCmd.h"

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
constexpr char kLabel[] = "HierarchicalJobStartFailed";
}  // namespace

HierJobCmd* ScheddJobCmd::allocScheddJobCmd() { return new ScheddJobCmd; }

void ScheddJobCmd::reportFailure() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d) return;
  // The lookup comes with a reference, which is given back after the loop.
  ScheddStep* ss = d->findStep(stepId(), kLabel);
  if (!ss) {
    dprintfx(D_ALWAYS, "H_FAILURE: The schedd Step is not found for the step (%s).\n", stepId().c_str());
    return;
  }
  const char* sid = stepId().c_str();
  for (int j = 0; j < failMachinesCount(); ++j) {
    string name;
    int code = 0;
    getErrorMachine(j, name, code);
    Machine* m = Machine::find_machine(name.c_str(), 1);
    if (!m) {
      dprintfx(D_ALWAYS, "H_FAILURE:The Machine object for machine(%s) is NOT found.\n", name.c_str());
      continue;
    }
    // Only the machine's existence matters; the object is not used below, so its reference goes
    // back at once.
    m->rel_ref(kLabel);
    dprintfx(D_ALWAYS, "H_FAILURE:The Hierarchical communication failed on node %s for step %s with error %s.Error code(%d)\n",
             name.c_str(), sid, hicErrorString(code), code);
    // code is a set of bits, and either of these two is enough: the machine could not be reached,
    // or it does not know the step.
    bool lost = (code & (HIC_COMM_ERROR | HIC_STEP_NOT_FOUND)) != 0;
    // Taken anew for each machine, so others can get at the step in between. For that reason the
    // step pointer, dispatch time and index are read again under each hold.
    StepLockGuard stepHold(ss, TracedLock::WRITE, kLabel);
    KmStep* step = ss->step;
    long step_dispatch = step ? static_cast<long>(step->dispatchTime()) : 0;
    // A report with dispatch time 0 carries none and never mismatches. A report for 1000 against a
    // step dispatched at 2000 belongs to another run.
    bool mismatch = dispatchTime() != 0 && dispatchTime() != step_dispatch;
    // A negative index means the machine is not in the step's list; the cases below test for it
    // before using machine_list.
    int index = ss->machineIndex(name);
    switch (command()) {
      case RmStartdFilesTx:
        dprintfx(D_ALWAYS, "H_FAILURE: RmStartdFiles for for step %s at machine (%s).\n", sid, name.c_str());
        break;
      case KillJobCmd:
        if (lost && index >= 0) d->forceRemoveByMachine(ss, ss->machine_list[index]);
        dprintfx(D_TRANSACTION, "H_FAILURE: Remove failed for step %s at machine (%s).\n", sid, name.c_str());
        break;
      case VerifyJobCmd:
        if (mismatch) {
          dprintfx(D_TRANSACTION,
                   "H_FAILURE: Verify (dispatched at %s) does not match the step dispatch time(%s) for step (%s).\n",
                   time_text(dispatchTime()).c_str(), time_text(step_dispatch).c_str(), sid);
          break;
        }
        // Unlike a remove, a verify acts only when the step was not found. A mere communication
        // error says nothing about whether the step still runs, so it is just logged.
        if ((code & HIC_STEP_NOT_FOUND) && index >= 0) d->noVerification(ss, index);
        dprintfx(D_TRANSACTION, "H_FAILURE: Verify (dispatched at %s) failed for step %s at machine (%s).\n",
                 time_text(dispatchTime()).c_str(), sid, name.c_str());
        break;
      case VacateJobCmd:
      case CompleteJobCmd: {
        bool vacate = command() == VacateJobCmd;
        // Only a vacate is checked against the dispatch time here; a complete is handled whatever
        // time it carries.
        if (vacate && mismatch) {
          dprintfx(D_TRANSACTION,
                   "H_FAILURE: Vacate (dispatched at %s) does not match the step dispatch time(%s) for step (%s).\n",
                   time_text(dispatchTime()).c_str(), time_text(step_dispatch).c_str(), sid);
          break;
        }
        if (lost) {
          Status* st = step ? step->machineStatus(name.c_str()) : nullptr;
          if (!st || index < 0)
            dprintfx(D_ALWAYS, "H_FAILURE: Status requested for machine %s not allocated to step %s.\n",
                     name.c_str(), sid);
          else if (!ScheddStep::statusHasEnded(st)) {
            // The end state is entered on the machine's behalf and passed on through
            // jobStatusCommand. A status that has already ended is left alone, so the same
            // machine's end is not processed a second time.
            st->state(vacate ? Status::STATE_VACATED : Status::STATE_COMPLETED);
            d->jobStatusCommand(ss->machine_list[index], ss);
          }
        }
        if (vacate)
          dprintfx(D_TRANSACTION, "H_FAILURE: Vacate (dispatched at %s) failed for step %s at machine (%s).\n",
                   time_text(dispatchTime()).c_str(), sid, name.c_str());
        else
          dprintfx(D_TRANSACTION, "H_FAILURE: Complete failed for step %s at machine (%s).\n", sid, name.c_str());
        break;
      }
      case JobPreemptCmd:
        dprintfx(D_ALWAYS, "H_FAILURE: JobPreemptCmd for for step %s at machine (%s).\n", sid, name.c_str());
        break;
      case JobResumeCmd:
        dprintfx(D_ALWAYS, "H_FAILURE: JobResumeCmd for for step %s at machine (%s).\n", sid, name.c_str());
        break;
      case HierarchicalRemoveStepCmd:
        dprintfx(D_ALWAYS, "H_FAILURE: HierarchicalRemoveStepCmd for for step %s at machine (%s).\n", sid,
                 name.c_str());
        break;
      case SignalJobCmd:
        dprintfx(D_ALWAYS, "H_FAILURE: SignalJobCmd for for step %s at machine (%s).\n", sid, name.c_str());
        break;
      default:
        dprintfx(D_ALWAYS, "H_FAILURE: received unknown command code for step %s from machine (%s).\n", sid,
                 name.c_str());
        break;
    }
    // Unlocked by hand at the end of each round; after the last one no lock is held when the step
    // reference is dropped.
    stepHold.release();
  }
  ss->rel_stepRef(kLabel);
}
