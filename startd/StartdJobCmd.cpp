/*
 * Carries out the scheduling daemon's commands about one step on this node. deliver() looks the
 * step up, starts the answer at 3 and passes the command to a handler, which may change the
 * answer; then it reports failed children to the step, gives back the reference and posts the
 * semaphore. The handlers share the step member, which may be null, and several then turn to the
 * step's status file instead. Where the status lock and the children's status lock are held
 * together, the status lock is taken first.
 */
#include "StartdJobCmd.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "job/Job.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "CompleteJobOutboundTransaction.h"
#include "SignalJobOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/TimeText.h"
#include "StartdLockGuards.h"

namespace {
constexpr const char* kHic = "HIC";

// Tests existence only, with the process's real user id; an empty path counts as absent.
bool file_exists(const string& path) {
  return !path.empty() && access(path.c_str(), F_OK) == 0;
}

// The step in the starter table, else in the Hic table, with a reference.
StartdStep* find_step(const string& sid, bool starter_table_too) {
  const char* fn = __PRETTY_FUNCTION__;
  StarterTable& t = Startd::theStartd->Starters;
  // One hold covers both look-ups, so a change made under hic_lock cannot fall between them.
  TracedLock g(t.hic_lock, TracedLock::WRITE, fn, __LINE__, kHic);
  StartdStep* s = starter_table_too ? t.getEntry(sid) : nullptr;
  if (!s) s = t.getHicEntry(sid);
  return s;
}
}  // namespace

// deliver() clears step once it has given the reference back, so this releases one only when
// deliver() did not reach that point.
StartdJobCmd::~StartdJobCmd() {
  if (step) step->unref(__PRETTY_FUNCTION__);
}

// Decides whether a command still has work to do and, if so, marks the step with the state it is
// expected to reach. Test and mark happen under the same locks, so of two equal orders arriving
// together the second sees the first one's mark. done may use step freely, as it is not called
// without one.
template <class Done>
bool StartdJobCmd::takeCommand(Done done, Status::state_code expected) {
  // Without a step the handler must still run: it looks for the status file and sets the answer
  // for a missing step.
  if (!step) return true;
  const char* fn = __PRETTY_FUNCTION__;
  // done may read the step's status, which the starter's reports write
  // under the status lock: that first.
  StatusLockGuard statusHold(*step, fn);
  ChildrenStatusGuard childrenHold(*step, fn);
  bool take = !done();
  if (take) {
    // Child reports gathered for an earlier command are cleared before the new expected state is
    // set, so they do not count towards it.
    step->cleanHierarchicalStatus();
    step->_expt_state = expected;
  }
  return take;
}

// Runs one command from start to end. The answer stays 3 unless a handler changes it, so a command
// skipped as already done is also answered 3.
void StartdJobCmd::deliver(Semaphore* semaphore, int& status, HierarchicalCommunique&) {
  const char* fn = __PRETTY_FUNCTION__;
  const string sid = stepId();
  dprintfx(D_HIERARCHICAL, "H_JOBCMD: received transaction from schedd for step %s.\n", sid.c_str());
  step = find_step(sid, true);
  // A barrier order leaves the stamp alone; the other commands renew it, even when they turn out
  // to have nothing to do.
  if (step && command() != BarrierCmd) {
    // The run-policy pass reads and renews the stamp under the step lock.
    StepLockGuard stepHold(*step, fn);
    step->PendingStateTimer = static_cast<int>(time(nullptr));
  }
  status = 3;
  int sig = signalData();
  // Null when the order carries no signal. Otherwise it points to a local variable, so it is valid
  // only until deliver() returns.
  int* signal = signalFlag() ? &sig : nullptr;

  switch (command()) {
    case BarrierCmd:
      barrier();
      break;
    case RmStartdFilesTx:
      dprintfx(D_HIERARCHICAL, "H_RMFILES: received transaction from schedd for step %s.\n", sid.c_str());
      if (step) {
        dprintfx(D_HIERARCHICAL,
                 "H_RMFILES: Remove Status file transaction  is received but step object is found %s.\n",
                 sid.c_str());
        StarterTable& t = Startd::theStartd->Starters;
        // hic_lock is taken before the children's status lock; code that needs both must keep this
        // order to avoid a deadlock.
        TracedLock g(t.hic_lock, TracedLock::WRITE, fn, __LINE__, kHic);
        ChildrenStatusGuard childrenHold(*step, fn);
        step->cleanHierarchicalStatus();
      }
      // Both guards ended with the block above, so the handler can vacate the step and remove its
      // Hic entry without holding them.
      rmStartdFiles();
      break;
    case KillJobCmd:
      dprintfx(D_HIERARCHICAL, "H_KILL: received transaction from schedd for step %s.\n", sid.c_str());
      // A repeated kill stops here while the first one's mark stands: the first sets _expt_state
      // to STATE_REMOVED, the second finds it and skips killJob.
      if (takeCommand([&] { return step->_expt_state == Status::STATE_REMOVED || step->isTerminated(); },
                      Status::STATE_REMOVED))
        killJob(status, signal);
      break;
    case VerifyJobCmd:
      dprintfx(D_HIERARCHICAL, "H_VERIFY: received transaction from schedd for step %s.\n", sid.c_str());
      if (step) {
        ChildrenStatusGuard childrenHold2(*step, fn);
        // A value of 1 means an earlier verify is still waiting for its status cycle. The test and
        // the new mark share one hold of the lock, so only one of two verifies is taken.
        bool take = step->_send_status_hier != 1;
        if (take) {
          step->cleanHierarchicalStatus();
          step->_expt_state = Status::STATE_UNINITIALIZED;
          step->_send_status_hier = 1;
        }
        // Released before verifyJob, which takes the status lock first and this one after it;
        // keeping it here would reverse that order.
        childrenHold2.release();
        if (!take) break;
      }
      verifyJob(status);
      break;
    case VacateJobCmd:
      dprintfx(D_HIERARCHICAL, "H_VACATE: received transaction from schedd for step %s.\n", sid.c_str());
      // Only a terminated step is passed over; unlike the kill case, the test does not compare
      // _expt_state with the state being ordered.
      if (takeCommand([&] { return step->isTerminated(); }, Status::STATE_VACATED)) vacateJob(status, signal);
      break;
    case CompleteJobCmd:
      dprintfx(D_HIERARCHICAL, "H_COMPLETE: received transaction from schedd for step %s.\n", sid.c_str());
      // A step without a status object counts as done, which also keeps the last test from
      // following a null pointer.
      if (takeCommand(
              [&] {
                return step->_expt_state == Status::STATE_COMPLETED || !step->_status ||
                       step->_status->isTerminated();
              },
              Status::STATE_COMPLETED))
        completeJob(status);
      break;
    case JobPreemptCmd:
      dprintfx(D_HIERARCHICAL | D_TRANSACTION, "H_PREEMPT: received transaction from schedd for step %s.\n",
               sid.c_str());
      // Checked here because preemption has no status file to fall back on: without the step the
      // order is logged and dropped.
      if (!step) {
        dprintfx(D_ALWAYS, "H_PREEMPT_JOB: Unable to locate job data for step %s.\n", sid.c_str());
        break;
      }
      if (takeOrder(Status::STATE_PREEMPTED))
        preemptStep();
      else
        dprintfx(D_ALWAYS, "Step %s is either terminated or in the process of termination. Skipping preemption.\n",
                 sid.c_str());
      break;
    case JobResumeCmd:
      dprintfx(D_HIERARCHICAL, "H_RESUME: received transaction from schedd for step %s.\n", sid.c_str());
      if (!step)
        dprintfx(D_ALWAYS, "H_RESUME_JOB: Unable to locate job data for step %s.\n", sid.c_str());
      else
        resumeStep();
      break;
    case HierarchicalRemoveStepCmd:
      dprintfx(D_HIERARCHICAL, "H_REMOVE: received transaction from schedd for step %s.\n", sid.c_str());
      if (step) {
        ChildrenStatusGuard childrenHold3(*step, fn);
        step->cleanHierarchicalStatus();
      }
      removeStep();
      break;
    case CkptStartingJobCmd:
      dprintfx(D_HIERARCHICAL, "H_CKPT_START: received transaction from schedd for step %s.\n", sid.c_str());
      if (step)
        Startd::theStartd->Starters.recordAcctingEvent(step, "checkpoint_start");
      else
        dprintfx(D_ALWAYS, "H_CKPT_START: Unable to locate job data for step %s.\n", sid.c_str());
      break;
    case CkptCompleteJobCmd:
      dprintfx(D_HIERARCHICAL, "H_ACCOUNTING_CKPT_END: received transaction from schedd for step %s.\n",
               sid.c_str());
      checkpointEnd();
      break;
    case SignalJobCmd:
      dprintfx(D_HIERARCHICAL, "H_SIGNAL: received transaction from schedd for step %s.\n", sid.c_str());
      signalJob();
      break;
    default:
      dprintfx(D_ALWAYS, "H_JOBCMD: received unknown command code from schedd for step %s.\n", sid.c_str());
      break;
  }

  // A step reported again from its terminated file may have entered the
  // Hic table meanwhile.
  if (!step) step = find_step(sid, false);
  if (step) {
    // Nodes the order could not reach are reported to the step after the command itself, so they
    // count towards the state that command has just set.
    if (failNodes().size() > 0) {
      // A cycle the failed children complete is sent, which reads the
      // step's status: the status lock first.
      StatusLockGuard statusHold4(*step, fn);
      ChildrenStatusGuard childrenHold4(*step, fn);
      step->anyChildrenFailed(failNodes());
    }
    // The pointer is cleared with the reference, otherwise the destructor would give it back a
    // second time.
    step->unref(fn);
    step = nullptr;
  }
  // Posted last, when the answer is final and the step is no longer used here.
  if (semaphore) semaphore->v();
}

// A missing status file changes the answer to HIC_STEP_NOT_FOUND but does not end the work:
// terminate_job is called either way.
void StartdJobCmd::killJob(int& status, int* signal) {
  const string sid = stepId();
  dprintfx(D_HIERARCHICAL, "H_KILL_JOB: Received remove order for step %s.\n", sid.c_str());
  StatusFile file(sid);
  if (!file.fileExists()) {
    status = HIC_STEP_NOT_FOUND;
    dprintfx(D_HIERARCHICAL, "H_KILL_JOB: Startd has no info on step %s.\n", sid.c_str());
  }
  Startd::theStartd->Starters.terminate_job(1, sid, signal);
}

// A step in the tables is vacated directly. Failing that, a terminated status file is used to
// rebuild the step, with the answer left as it was; with neither, the answer is
// HIC_STEP_NOT_FOUND.
void StartdJobCmd::vacateJob(int& status, int* signal) {
  const string sid = stepId();
  Startd* d = Startd::theStartd;
  dprintfx(D_HIERARCHICAL, "H_VACATE_JOB: Received vacate order for step %s.\n", sid.c_str());
  if (step) {
    d->Starters.vacate_order(step, signal);
    return;
  }
  dprintfx(D_ALWAYS, "H_VACATE_JOB: Step %s can not be found in the Starter table.\n", sid.c_str());
  string file = d->terminatedStatusFile(sid);
  if (file_exists(file))
    d->reconstruct_terminated_step(file.c_str(), 1, nullptr);
  else
    status = HIC_STEP_NOT_FOUND;
}

// With a step, its completion is queued to go out. Without one, the terminated status file decides
// between HIC_STEP_TERMINATED, which also rebuilds the step from that file, and
// HIC_STEP_NOT_FOUND.
void StartdJobCmd::completeJob(int& status) {
  const char* fn = __PRETTY_FUNCTION__;
  const string sid = stepId();
  Startd* d = Startd::theStartd;
  string file = d->terminatedStatusFile(sid);
  if (!step) {
    if (!file_exists(file)) {
      status = HIC_STEP_NOT_FOUND;
      dprintfx(D_HIERARCHICAL, "H_COMPLETE_JOB: Unable to locate job data for step %s.\n", sid.c_str());
    } else {
      status = HIC_STEP_TERMINATED;
      dprintfx(D_ALWAYS, "H_COMPLETE_JOB: Step %s has already terminated.\n", sid.c_str());
    }
  }
  if ((status & HIC_OK) && step) {
    // The step lock is held while the transaction is put on the step's queue.
    StepLockGuard stepHold(*step, fn);
    step->enQueue(new CompleteJobOutboundTransaction(step));
  }
  if (status & HIC_STEP_TERMINATED) d->reconstruct_terminated_step(file.c_str(), 1, nullptr);
}

// The step id alone is not enough, since the same step can be dispatched again; the dispatch time
// must match too. For an order with time 5000 and a step here with 4000, the answer stays
// HIC_STEP_NOT_FOUND and the local step is terminated.
void StartdJobCmd::verifyJob(int& status) {
  const char* fn = __PRETTY_FUNCTION__;
  const string sid = stepId();
  Startd* d = Startd::theStartd;
  // Not found is the starting point, so each way of finding the step has to replace it.
  status = HIC_STEP_NOT_FOUND;
  bool other_dispatch = false;
  if (step) {
    if (static_cast<long>(step->dispatchTime()) == dispatchTime()) {
      status = 3;
      StatusLockGuard statusHold(*step, fn);
      step->processStatus();
      // Dropped before the children's lock is taken, as the check below needs only that one.
      statusHold.release();
      // A status that went straight to the scheduling daemon, or a cycle
      // already sent, is this node's whole answer: the next verify is taken
      // again. A cycle that waits for the children keeps the request until
      // it is sent (its close clears it), so that a repeated verify does not
      // throw away what the children report.
      ChildrenStatusGuard childrenHold(*step, fn);
      if (step->_hstate == Status::STATE_UNINITIALIZED) step->_send_status_hier = 0;
      childrenHold.release();
    } else {
      other_dispatch = true;
    }
  } else {
    string file = d->terminatedStatusFile(sid);
    if (file_exists(file)) {
      StatusFile old(StatusFile::by_path, file);
      int64_t when = 0;
      // The file counts only if its dispatch time can be read and equals the order's; a file left
      // by another dispatch leaves the answer at not found.
      if (old.restore(StatusFile::DISPATCH_TIME, when) == StatusFile::STATUS_FILE_OK &&
          when == static_cast<int64_t>(dispatchTime())) {
        status = 17;
        d->reconstruct_terminated_step(file.c_str(), 1, nullptr);
      }
    }
  }
  if (status == HIC_STEP_NOT_FOUND) {
    dprintfx(D_HIERARCHICAL, "VERIFY_JOB: Step %s (dispatched at %s) not found.\n", sid.c_str(), "UNKNOWN");
    // Only a step present under another dispatch time is terminated; for an absent step there is
    // nothing to stop.
    if (other_dispatch) d->Starters.terminate_job(0, sid, nullptr);
  }
}

void StartdJobCmd::removeStep() {
  const string sid = stepId();
  dprintfx(D_HIERARCHICAL, "H_REMOVE_STEP: Received Hierarchical Remove Step order for step %s.\n",
           sid.c_str());
  // An order meant for another dispatch of the same step must not remove the one that is here now.
  if (!step || static_cast<long>(step->dispatchTime()) != dispatchTime()) {
    dprintfx(D_HIERARCHICAL, "H_REMOVE_STEP: Unable to locate job data for step %s dispatched at %s.\n",
             sid.c_str(), time_text(static_cast<time_t>(dispatchTime())).c_str());
    return;
  }
  // This machine's own status decides what is left to do: a terminated step loses only its status
  // files, a step still active is removed, and without a status nothing happens.
  Status* st = step->machineStatus(local_host_name().c_str());
  if (!st) return;
  if (st->isTerminated()) {
    dprintfx(D_HIERARCHICAL,
             "H_REMOVE_STEP: The Schedd does not recognize terminated job step %s.  Files for this job step "
             "will be "
             "removed from the Corvane execute directory.\n",
             sid.c_str());
    Startd::theStartd->delete_status_files(sid);
    return;
  }
  dprintfx(D_HIERARCHICAL,
           "H_REMOVE_STEP: The Schedd does not recognize job step %s. The job step will be removed from this "
           "node.\n",
           sid.c_str());
  Startd::startRemoveJob(sid);
}

// Vacates a matching step, then deletes the status files. The deletion does not depend on the
// step, so files left behind by a step no longer in the tables go as well.
void StartdJobCmd::rmStartdFiles() {
  const string sid = stepId();
  Startd* d = Startd::theStartd;
  dprintfx(D_HIERARCHICAL, "H_RM_STARTD_FILES: Received RmStartdFiles order for step %s.\n", sid.c_str());
  // The dispatch time guards only the vacate, so a newer run of the same step is not stopped by an
  // old order.
  if (step && static_cast<long>(step->dispatchTime()) == dispatchTime()) {
    dprintfx(
        D_HIERARCHICAL,
        "H_RM_STARTD_FILES: The Schedd has terminated job step %s (dispatched at %s). The job step will be "
        "removed from this node.\n",
        sid.c_str(), time_text(static_cast<time_t>(dispatchTime())).c_str());
    d->Starters.vacate_order(step, nullptr);
  }
  d->delete_status_files(sid);
  // An ended step kept for the node tree has nothing left to answer for.
  if (step && (step->Flags & 0x10000)) d->Starters.removeHicEntry(step);
}

// Acts only if the environment flags ask for it. A parent node sends nothing here; a leaf, with no
// children to wait for, sends its status at once.
void StartdJobCmd::barrier() {
  if (!step) return;
  const char* fn = __PRETTY_FUNCTION__;
  unsigned flags = Startd::theStartd->startd_environment_flags;
  const char* sid = step->id().c_str();
  // Tested first, so this flag wins when a status flag is set as well.
  if (flags & Startd::BARRIER_NETTABLE) {
    // The node loads no network tables: nothing waits behind the barrier.
    dprintfx(D_COMMAND_TRACE,
             "BARRIER: Schedd opened the barrier, step %s network tables are now being processed.\n", sid);
    return;
  }
  if (!(flags & (Startd::BARRIER_READY_STATUS | Startd::BARRIER_COMPLETE_STATUS))) return;
  dprintfx(D_ALWAYS, "%s: Step %s, has %d children.\n", fn, sid, step->_children);
  if (step->_children > 0) {
    dprintfx(D_COMMAND_TRACE,
             "BARRIER: Schedd opened the barrier. No action taken for this parent node (%d children) for "
             "step %s.\n",
             step->_children, sid);
    return;
  }
  // The flags choose only the word in this message; with both status flags set it reads READY.
  dprintfx(D_COMMAND_TRACE,
           "BARRIER: Schedd opened the barrier. Sending %s status for leaf node for step %s.\n",
           (flags & Startd::BARRIER_READY_STATUS) ? "READY" : "COMPLETED", sid);
  StatusLockGuard statusHold(*step, fn);
  ChildrenStatusGuard childrenHold(*step, fn);
  step->sendHierarchicalStatus(false);
  childrenHold.release();
}

void StartdJobCmd::signalJob() {
  if (!step) return;
  const char* fn = __PRETTY_FUNCTION__;
  // A step being removed or ended gets no signal; the command sets no
  // expected state of its own.
  StatusLockGuard statusHold(*step, fn);
  ChildrenStatusGuard childrenHold(*step, fn);
  bool done = step->_expt_state == Status::STATE_REMOVED || step->isTerminated();
  // The result is kept in done, so both status locks can be let go before the step lock is taken
  // for the queue.
  childrenHold.release();
  statusHold.release();
  if (done) return;
  int sig = signalData();
  StepLockGuard stepHold(*step, fn);
  step->enQueue(new SignalJobOutboundTransaction(&sig, step->id(), SignalJobCmd, 2));
}

// Records the end of the checkpoint in accounting, then resets the step's checkpoint fields.
// Without a step the order is only logged.
void StartdJobCmd::checkpointEnd() {
  const string sid = stepId();
  if (!step) {
    dprintfx(D_ALWAYS, "H_ACCOUNTING_CKPT_END: Unable to locate job data for step %s.\n", sid.c_str());
    return;
  }
  const char* fn = __PRETTY_FUNCTION__;
  Startd::theStartd->Starters.recordAcctingEvent(step, "checkpoint_end");
  // No checkpoint timers or intervals run on this node.
  StepLockGuard stepHold(*step, fn);
  step->_ckpt_start_time = 0;
  step->_checkpointing = 0;
}
