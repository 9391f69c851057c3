// Work on a step that must not run on the transaction thread that asked for
// it: short-lived threads for the vacate, the spool rewrite and the forced
// machine states. Each starter takes the reference its thread gives back; a
// start that fails gives it back at once and frees what was allocated.
#include <cstring>

#include "config/CvMachine.h"
#include "job/Status.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StepWorkerThread.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/SimpleVector.h"

namespace {
// What forceReject hands its thread.
struct RejectBlock {
  // A plain pointer: the "forceReject" reference taken before the thread starts keeps the step
  // alive until the thread gives it back.
  ScheddStep* ss;
  CvMachine* machine;
  // The block's own copy, so the caller's string may go as soon as forceReject returns. Empty
  // selects the text about a startd that could not be reached.
  string message;
  // False makes the thread take one off the step's reject_count, provided maxJobReject() is 0 or
  // more.
  bool counts;
};

// REQUIRES the step lock. Marks the machine's status with the message and
// the state, makes it the machine's completion record and applies it.
void force_state(ScheddStep* ss, CvMachine* m, Status::state_code state, const string& message) REQUIRES(ss) {
  // A negative index means the machine is not one of the step's. That case, a missing step and a
  // missing status all return with nothing changed and nothing logged.
  int i = ss->machineIndex(m);
  if (i < 0 || !ss->step) return;
  Status* st = ss->step->machineStatus(m->name());
  if (!st) return;
  st->setMessage(message, Status::MSG_ERROR);
  // The slot gets the status pointer itself, not a copy, at the same index that updateJobStatus is
  // given. Message and record are both in place before the state is applied.
  if (ss->completion_record) ss->completion_record[i] = st;
  KmDaemon::theKmDaemon->updateJobStatus(ss, state, i);
}

// With the lead "startd on " and a machine named n1 this gives "startd on n1."; with a null
// machine the lead is followed by the full stop alone.
string unreachable_text(const char* lead, CvMachine* m) {
  return string::format("%s%s.", lead, m ? m->name() : "");
}

// The body of the forced idle and remove threads: the machine could not be
// reached, so it is taken as vacated or removed; then the reference the
// starter took (its label) goes.
void force_unreachable(void* step, void* machine, Status::state_code state, const char* lock_label,
                       const char* ref_label) {
  auto* ss = static_cast<ScheddStep*>(step);
  auto* m = static_cast<CvMachine*>(machine);
  StepLockGuard stepHold(ss, TracedLock::WRITE, lock_label);
  force_state(ss, m, state,
              unreachable_text("The Schedd daemon forced this job into reject state due to an internal communication "
                               "error, attempting to communicate with startd on ",
                               m) +
                  "\n");
  // The lock goes before the reference: rel_stepRef may give back the last one, and the guard must
  // not touch the step after that.
  stepHold.release();
  ss->rel_stepRef(ref_label);
}
}  // namespace

void KmDaemon::startVacateStepThread(ScheddStep* ss, int* sig) {
  if (!ss) return;
  // The caller's signal need not outlive the call: the thread gets a copy.
  StepWorkerThread::start(ss, &KmDaemon::vacateStepThread, sig ? new int(*sig) : nullptr,
                          "KmDaemon::vacateStepThread",
                          "void KmDaemon::startVacateStepThread(ScheddStep*, int*)", "vacate");
}

// The lambda's REQUIRES(ss) means the step lock must be held by the time vacateStep is called.
void KmDaemon::vacateStepThread(void* step, void* sig) {
  StepWorkerThread::run(step, sig, "KmDaemon::vacateStepThread",
                        [](ScheddStep* ss, int* s) REQUIRES(ss) { theKmDaemon->vacateStep(ss, s); });
}

// Only queues the job with the spool writer, so 0 means posted, not yet written; preserveStep is
// the call that updates the job queue directly and returns its result.
int KmDaemon::startPreserveStepThread(Step* step) {
  if (!step) return -1;
  spool_writer->post(step->job());
  return 0;
}

int KmDaemon::preserveStep(Step* step) { return (jobQueue && step) ? jobQueue->update(*step) : -1; }

void KmDaemon::forceIdle(ScheddStep* ss, int index) {
  // For a step with 4 machines the valid indexes are 0 to 3. An empty slot is refused here too,
  // before a reference is taken.
  if (!ss || index < 0 || index >= ss->machineListCount() || !ss->machine_list[index]) return;
  // This label must match the one forceIdleThread passes to force_unreachable, which gives the
  // reference back.
  ss->get_stepRef("forceIdle");
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, &KmDaemon::forceIdleThread, ss, ss->machine_list[index], 1, "forceIdleThread");
  if (rc < 0) {
    // Logged before the release, since ssid is read from the step and the reference may be the
    // last.
    dprintfx(D_ALWAYS, "forceIdle: Cannot start thread to vacate step %s.  rc = %d\n", ss->ssid.c_str(), rc);
    ss->rel_stepRef("forceIdle");
    return;
  }
  dprintfx(D_TRANSACTION, "forceIdle: Thread TI-%d successfully started to vacate step.\n", rc);
}

void KmDaemon::forceIdleThread(void* step, void* machine) {
  force_unreachable(step, machine, Status::STATE_VACATED, "forceIdleThread", "forceIdle");
}

void KmDaemon::forceRemove(ScheddStep* ss, int index) {
  if (!ss || index < 0 || index >= ss->machineListCount()) return;
  // An empty slot needs no check here: forceRemoveByMachine returns on a null machine.
  forceRemoveByMachine(ss, ss->machine_list[index]);
}

void KmDaemon::forceRemoveByMachine(ScheddStep* ss, CvMachine* machine) {
  const char* fn = "void KmDaemon::forceRemoveByMachine(ScheddStep*, CvMachine*)";
  if (!ss || !ss->step || !machine) return;
  Status* st = ss->step->machineStatus(machine->name());
  if (!st) {
    dprintfx(D_ALWAYS, "%s: Status requested for machine %s not allocated to step %s.\n", fn, machine->name(),
             ss->ssid.c_str());
    return;
  }
  // A machine already removed or completed keeps its state; returning here also means no reference
  // has to be given back.
  if (st->state() == Status::STATE_REMOVED || st->state() == Status::STATE_COMPLETED) return;
  ss->get_stepRef("forceRemove");
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, &KmDaemon::forceRemoveThread, ss, machine, 1, "forceRemoveThread");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "forceRemove: Cannot start thread to remove step %s.  rc = %d\n", ss->ssid.c_str(), rc);
    ss->rel_stepRef("forceRemove");
    return;
  }
  dprintfx(D_TRANSACTION, "forceRemove: Thread TI-%d successfully started to remove step.\n", rc);
}

void KmDaemon::forceRemoveThread(void* step, void* machine) {
  force_unreachable(step, machine, Status::STATE_REMOVED, "forceRemoveThread", "forceRemove");
}

void KmDaemon::forceReject(ScheddStep* ss, CvMachine* machine, const string& message, bool counts) {
  if (!ss || !machine) return;
  // Belongs to the thread once it has started; until then this method must delete it, as the
  // failure branch does.
  auto* block = new RejectBlock{ss, machine, message, counts};
  ss->get_stepRef("forceReject");
  ThreadAttrs attrs;
  // The block travels through the char** parameter and is cast back in forceRejectThread. It is
  // not an array of strings, and the count of 4 is ignored there.
  int rc = Thread::start(attrs, &KmDaemon::forceRejectThread, 4, reinterpret_cast<char**>(block), 1,
                         "forceRejectThread");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "forceReject: Cannot start thread to reject step %s.  rc = %d\n", ss->ssid.c_str(), rc);
    delete block;
    ss->rel_stepRef("forceReject");
    return;
  }
  dprintfx(D_TRANSACTION, "forceReject: Thread TI-%d successfully started to reject step.\n", rc);
}

void KmDaemon::forceRejectThread(int, char** arg) {
  auto* block = reinterpret_cast<RejectBlock*>(arg);
  ScheddStep* ss = block->ss;
  CvMachine* m = block->machine;
  StepLockGuard stepHold(ss, TracedLock::WRITE, "forceRejectThread");
  // Lowered under the step lock and before force_state, so updateJobStatus runs with the new
  // count: 3 becomes 2 when counts is false, and stays 3 when maxJobReject() is negative.
  if (theKmDaemon->maxJobReject() >= 0 && !block->counts) --ss->reject_count;
  string text = block->message.empty()
                    ? unreachable_text("The Schedd daemon forced this step into reject state due to an internal "
                                       "communication error, attempting to communicate with Startd on ",
                                       m)
                    : string("The Schedd daemon forced this step into reject state. ") + block->message;
  force_state(ss, m, Status::STATE_REJECTED, text);
  stepHold.release();
  // ss was copied out of the block earlier, so the release below does not read freed memory.
  delete block;
  ss->rel_stepRef("forceReject");
}

// Takes ownership of a heap-allocated list of step ids. Each id is looked up only when its turn
// comes, so a step that has gone by then is logged and skipped, and the rest are still vacated.
void KmDaemon::forceVacatesThread(void* arg) {
  const char* fn = "static void KmDaemon::forceVacatesThread(void*)";
  auto* ids = static_cast<Vector<string>*>(arg);
  for (int i = 0; i < ids->size(); ++i) {
    ScheddStep* ss = theKmDaemon->findStep((*ids)[i], fn);
    if (!ss) {
      dprintfx(D_ALWAYS, "%s: Could not find corresponding ScheddStep for %s.\n", fn, (*ids)[i].c_str());
      continue;
    }
    dprintfx(D_TRANSACTION, "%s: Found corresponding ScheddStep for %s.\n", fn, (*ids)[i].c_str());
    // Locked inside the loop, so one step's lock is let go before the next step is looked up.
    StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
    theKmDaemon->vacateStep(ss, nullptr);
    stepHold.release();
    // Gives back the reference findStep took under the same label; the branch for a step not found
    // has none to return.
    ss->rel_stepRef(fn);
  }
  delete ids;
}
