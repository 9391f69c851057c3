/*
 * Carries a job step through its life on this node: admission, the start of its starter, orders
 * that reject or vacate it, and the disposal of its files. The status file links these stages:
 * admission writes the first records, start_job adds the starter's pid and start time, and
 * reconstruct reads them back into a new step through restoreFromFile. Either initialize or
 * reconstruct has to run first, because they set the status, the status file and the usage record
 * the other methods work on. Rejection and vacating go through changeStatus, which takes the
 * status lock before the step lock.
 */
#include "StartdStep.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "job/Credential.h"
#include "job/DispatchUsage.h"
#include "net/LocalHost.h"
#include "net/MachineQueue.h"
#include "job/Job.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "spool/UsageFile.h"
#include "SignalJobOutboundTransaction.h"
#include "Startd.h"
#include "IntervalTimers.h"
#include "JobStepOutboundTransaction.h"
#include "StarterProcess.h"
#include "thread/Event.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "util/TimeText.h"
#include "util/UserName.h"
#include "StartdLockGuards.h"

StartdStep::StartdStep()
    : step_lock(1, 0, Semaphore::SEM_DEFAULT),
      _statusLock(1, 0, Semaphore::SEM_DEFAULT),
      _usageLock(1, 0, Semaphore::SEM_DEFAULT),
      _childrenStatusLock(1, 0, Semaphore::SEM_DEFAULT),
      pending_tx_timer(new PendingTxTimer) {}

// Releases what the step owns. The events are posted first, because the wall-clock threads wait on
// them and free them.
StartdStep::~StartdStep() {
  // Ends the wall-clock threads, which then delete their timers and events.
  for (Event* e : _wall_clock_event)
    if (e) e->post(1);
  pending_tx_timer->destroy();
  pending_tx_timer = nullptr;
  delete status_file;
  // The usage record is reference counted and may outlive the step, so its file is deleted and the
  // pointer cleared before this reference goes.
  if (_dispatch_usage) {
    delete _dispatch_usage->usage_file;
    _dispatch_usage->usage_file = nullptr;
    _dispatch_usage.reset();
  }
  _usage_snapshot.reset();
  starter_unix_stream_queue.reset();
}

// The step has no count of its own: its references are counted on the job that holds it. Without a
// job, ref and unref do nothing.
void StartdStep::ref(const char* label) {
  if (Job* j = job()) {
    int n = j->get_ref(label);
    dprintfx(D_REFCOUNT, "%s: Step %s reference count incremented to %d\n", label, id().c_str(), n);
  }
}

void StartdStep::unref(const char* label) {
  if (Job* j = job()) {
    // The id is copied first, because dropping the last reference can delete the job and this step
    // with it. No member may be touched after rel_ref.
    string sid = id();
    int n = j->rel_ref(label);
    dprintfx(D_REFCOUNT, "%s: Step %s reference count decremented to %d\n", label, sid.c_str(), n);
  }
}

void StartdStep::stepLock(const char* caller) {
  string label = "Lock for Step " + id();
  traced_lock_write(step_lock, caller, __LINE__, label.c_str());
}

void StartdStep::stepUnLock(const char* caller) {
  string label = "Lock for Step " + id();
  traced_unlock(step_lock, caller, __LINE__, label.c_str());
}

// Prepares a step received in a start order. Returns 0, or 1 when the job holds no status for this
// machine; the files and limits below are then not set up, and the step must not be started.
int StartdStep::initialize() {
  _status = machineStatus(local_host_name().c_str());
  if (!_status) {
    string local = local_host_name();
    MachineAttrSet<Status>::cursor_t c = nullptr;
    if (CvMachine* first = getFirstMachine(c))
      dprintfx(D_ALWAYS,
               "%s:Initialize failed to retrieve machine status for step %s, machine %s. Wrong machine \"%s\" was "
               "found in the job.\n",
               __PRETTY_FUNCTION__, id().c_str(), local.c_str(), first->name());
    else
      dprintfx(D_ALWAYS,
               "%s:Initialize failed to retrieve machine status for step %s, machine %s. No machine found in the "
               "job.\n",
               __PRETTY_FUNCTION__, id().c_str(), local.c_str());
    return 1;
  }
  pending_tx_timer->monitor(id());
  class_name = getStepVars().jobClass();
  int tasks = taskInstanceCount();
  // A step without task instances is counted as one task, so 0 is stored as 1.
  _taskcount = tasks > 0 ? tasks : 1;
  // An existing status file or usage record is kept, so a repeated call does not replace an object
  // that others point to.
  if (!status_file) status_file = new StatusFile(id());
  if (!_dispatch_usage) {
    _dispatch_usage = Ref<DispatchUsage>(new DispatchUsage, "StartdStep");
    int n = _dispatch_usage->display_ref();
    dprintfx(D_REFCOUNT, "%s: DispatchUsage(%p) reference count incremented to %d\n", __PRETTY_FUNCTION__,
             static_cast<void*>(_dispatch_usage.get()), n);
  }
  // Without a daemon object or an execute directory the step has no usage file, which is why its
  // users test the pointer for null.
  if (!_dispatch_usage->usage_file && Startd::theStartd && !Startd::theStartd->executeDirectory().empty()) {
    auto* u = new UsageFile(_dispatch_usage.get(), Startd::theStartd->executeDirectory());
    u->fileName(id());
    _dispatch_usage->usage_file = u;
  }
  // The status only borrows this pointer. The step deletes the file object, so delete_files,
  // move_files and detachFiles clear the pointer in the status as well.
  _status->statusFile(status_file);
  _status->dispatchUsage(_dispatch_usage.get());
  if (job() && job()->credential()) {
    _uid = job()->credential()->uid();
    _uname = job()->credential()->userName();
  }
  const CvLimit& cpu = getStepVars().stepCpuLimit();
  hard_cpu_step_limit = limitsFactor(cpu.hard());
  soft_cpu_step_limit = limitsFactor(cpu.soft());
  return 0;
}

namespace {
// The dispatch time as the admission lines show it.
string dispatch_text(time_t when) { return when ? time_text(when) : string("UNKNOWN"); }

// What the status file of an earlier start order says: whether the whole
// step could be rebuilt from it, and the dispatch time it holds.
struct EarlierOrder {
  bool rebuilt = false;
  time_t dispatch = 0;
};

// Rebuilds a temporary step from the status file at file. No lock may be
// held: the rebuild takes the machine list lock and reads the usage file,
// and the starter table lock is a leaf. The temporary record goes with the
// reference the rebuild took on its job.
EarlierOrder rebuild_earlier_order(const string& file, const string& dir, const char* fn) {
  EarlierOrder found;
  auto* rebuilt = new StartdStep;
  found.rebuilt = rebuilt->reconstruct(const_cast<char*>(file.c_str()), const_cast<char*>(dir.c_str()));
  // Read before the release below, which can take the temporary step with it.
  found.dispatch = rebuilt->dispatchTime();
  if (rebuilt->job())
    rebuilt->unref(fn);
  else
    delete rebuilt;
  return found;
}
}  // namespace

// Decides on a start order. Answers 1 when the step is admitted, 2 when the order is ignored
// because the same dispatch is already active or has ended here, -1 when it is rejected, and 0
// when the status file could not be written. With a step active that was dispatched at 1000, an
// order dispatched at 1000 gets 2 and one dispatched at 1200 gets -1.
int StartdStep::accept_start_job_request() {
  Startd* d = Startd::theStartd;
  StarterTable& t = d->Starters;
  const char* fn = __PRETTY_FUNCTION__;
  int answer = 1;
  bool created_here = false;
  // A status file of a step missing from the table is rebuilt with the
  // table unlocked, then the table is looked at again: a step that entered
  // it meanwhile is the one compared; a file that went meanwhile and came
  // back (another order for this step id went through admission) is
  // rebuilt again, a few times at most.
  EarlierOrder earlier;
  bool have_earlier = false;
  // Held from the lookup to the creation of the status file, except during a rebuild, so that of
  // two orders for one step id the later finds what the earlier left.
  TracedLock g(t, TracedLock::WRITE, fn, __LINE__, "Lock for starter table");
  StartdStep* old = t.findLocked(id());
  bool announced = false;
  auto announce = [&] {
    if (announced) return;
    announced = true;
    dprintfx(D_ALWAYS, "Step %s (dispatched at %s) is already active on this node.\n", id().c_str(),
             dispatch_text(dispatchTime()).c_str());
  };
  auto announce_rebuild = [&] {
    dprintfx(D_ALWAYS,
             "Unable to find already active step %s in starter table, attempting to reconstruct from status "
             "file.\n",
             id().c_str());
  };
  // Goes on only while the table lacks the step, a status file exists and no usable rebuild is at
  // hand. A step that turns up in the table ends it at once.
  for (int tries = 0; !old && !have_earlier && tries < 3 && status_file->fileExists(); ++tries) {
    g.release();
    if (!tries) {
      announce();
      announce_rebuild();
    }
    earlier = rebuild_earlier_order(status_file->fileName(), d->executeDirectory(), fn);
    have_earlier = true;
    g.relock(__LINE__);
    old = t.findLocked(id());
    // The rebuilt record came from a file that is gone, so it is discarded. If the file is back
    // when the loop tests again, it is rebuilt anew; if not, the order can be admitted as new.
    if (!old && !status_file->fileExists()) have_earlier = false;
  }
  if (old || status_file->fileExists()) {
    announce();
    time_t old_dispatch = 0;
    bool known = true;
    if (old) {
      old_dispatch = old->dispatchTime();
    } else {
      if (!have_earlier) announce_rebuild();
      // When the tries ran out, or the file could not be rebuilt in full, nothing reliable is
      // known of the earlier order and the new one is rejected.
      known = have_earlier && earlier.rebuilt;
      old_dispatch = earlier.dispatch;
    }
    if (!known) {
      answer = -1;
    } else {
      dprintfx(D_ALWAYS, "Already active step %s was dispatched at %s.\n", id().c_str(),
               dispatch_text(old_dispatch).c_str());
      // The dispatch time tells a repeat of the same order from a new dispatch of the same step.
      if (old_dispatch == dispatchTime()) {
        dprintfx(D_ALWAYS, "Dispatch times for new request and already active step match, start order is ignored.\n");
        answer = 2;
      } else {
        dprintfx(D_ALWAYS,
                 "Dispatch times for new request and already active step DO NOT match, start order is rejected.\n");
        answer = -1;
      }
    }
  } else {
    int rc = status_file->create();
    // Remembers that the file on disk is this order's own. The clean-up below needs this to tell
    // it from the file of an active step.
    created_here = rc == StatusFile::STATUS_FILE_OK;
    if (rc == StatusFile::STATUS_FILE_OK) {
      // Admitted, the step waits for its starter, whatever state the order
      // carried for this machine. The framework's own records (the state
      // among them) go in last: the rebuild needs them as much as the
      // step's.
      _status->state(Status::STATE_PENDING);
      // The step's first records are one update: one write, one flush.
      StatusFile::Group group(status_file);
      // The framework records are skipped once the step's own have failed. The group is committed
      // either way, and a failed commit spoils the admission just as a failed save does.
      bool ok = saveToFile() != StatusFile::STATUS_FILE_FAILURE && saveFrameworkRecords() == StatusFile::STATUS_FILE_OK;
      if (group.commit() != StatusFile::STATUS_FILE_OK) ok = false;
      if (!ok) rc = StatusFile::STATUS_FILE_FAILURE;
    }
    if (rc != StatusFile::STATUS_FILE_OK) {
      int err = errno;
      dprintfx(D_ALWAYS, "JOB_START: Cannot create status file %s for step %s, errno = %d.\n",
               status_file->fileName().c_str(), id().c_str(), err);
      answer = 0;
    } else if (alreadyTerminated()) {
      dprintfx(D_ALWAYS, "Step %s (dispatched at %s) has already terminated on this node, start order is ignored.\n",
               id().c_str(), dispatch_text(dispatchTime()).c_str());
      answer = 2;
    } else {
      d->delete_status_files(id());
    }
  }
  g.release();
  // Answer 2 also covers a step that is still active, whose files must stay. Only a file created
  // by this call is removed, after the step proved to have ended here already.
  if (answer == 2 && created_here) delete_files();
  // Answer 0 comes only from the branch that found neither an active step nor a status file. The
  // removal and the error handling run with the table unlocked.
  if (answer == 0) {
    delete_files();
    d->handleIOerror();
  }
  return answer;
}

// Removes the step's files from disk and drops their objects. status_file is null afterwards, so
// code that runs later has to test it.
void StartdStep::delete_files() {
  if (status_file) {
    if (status_file->fileExists()) status_file->remove();
    if (_status && _status->statusFile() == status_file) _status->statusFile(nullptr);
    delete status_file;
    status_file = nullptr;
  }
  if (_dispatch_usage && _dispatch_usage->usage_file) {
    UsageFile* u = _dispatch_usage->usage_file;
    if (u->fileExists()) u->remove();
    _dispatch_usage->usage_file = nullptr;
    delete u;
  }
  const string& dir = Startd::theStartd->executeDirectory();
  // The id becomes part of a path that is unlinked, so an id that fails the check removes nothing.
  // A missing file is no error: the block above may have removed the same one.
  if (!dir.empty() && startd_step_id_is_safe(id())) {
    string usage = dir + "/job_usage." + id();
    if (unlink(usage.c_str()) != 0 && errno != ENOENT)
      dprintfx(D_ALWAYS, "Cannot remove usage file %s, errno = %d.\n", usage.c_str(), errno);
  }
}

// Stops at the first record that is not written and returns its result. restoreFromFile refuses a
// file that lacks one of these five records. The caller must have set both the status and the
// status file, as neither is tested here.
int StartdStep::saveFrameworkRecords() {
  StatusFile& f = *status_file;
  const int ok = StatusFile::STATUS_FILE_OK;
  int rc;
  if ((rc = f.save(StatusFile::STATE, static_cast<int>(_status->state()))) != ok) return rc;
  if ((rc = f.save(StatusFile::CHECKPOINTING, _checkpointing)) != ok) return rc;
  if ((rc = f.save(StatusFile::CKPT_START_TIME, static_cast<int>(_ckpt_start_time))) != ok) return rc;
  if ((rc = f.save(StatusFile::CKPT_END_TIME, ckpt_end_time)) != ok) return rc;
  return f.save(StatusFile::CKPT_RETURN_CODE, ckpt_return_code);
}

// Looks for the status file that move_files put into the terminated directory. Only an equal
// dispatch time counts: an ended run dispatched at 1000 does not stop a new one dispatched at
// 1200. A file whose dispatch time cannot be read counts as not terminated.
int StartdStep::alreadyTerminated() {
  Startd* d = Startd::theStartd;
  string path = d->terminated_dir + "/job_status." + id();
  if (access(path.c_str(), F_OK) != 0) return 0;
  StatusFile old(StatusFile::by_path, path.c_str());
  int64_t when = 0;
  return old.restore(StatusFile::DISPATCH_TIME, when) == StatusFile::STATUS_FILE_OK &&
                 when == static_cast<int64_t>(dispatchTime())
             ? 1
             : 0;
}

// A step without a status counts as terminated, so callers that find it false may use _status
// without testing it.
bool StartdStep::isTerminated() { return !_status || _status->isTerminated(); }

// Takes the status lock itself. A change run by changeStatus already has that lock and calls
// isTerminated instead.
bool StartdStep::hasEnded() {
  StatusLockGuard statusHold(*this, __PRETTY_FUNCTION__);
  return isTerminated();
}

// Returns the starter's pid, or 0 on failure. A 0 does not prove that no starter runs: when only
// the records could not be written, a starter spawned for the step stays alive and StarterPid
// still names it.
int StartdStep::start_job() {
  // A step whose first run is measured behind the hardware-counter tool on
  // a node of its own needs a starter of its own; any other takes a
  // pre-started one when one waits.
  bool own = (_energy_flag & Step::FLAG_ENERGY_ON) && (_energy_flag & Step::FLAG_ENERGY_FIRSTTIMERUN) &&
             sharingType() == Step::NOT_SHARED;
  int pid = 0;
  bool prestarted = false;
  if (!own && Startd::theStartd) pid = Startd::theStartd->Starters.prestarters.takeAvailable(this);
  if (pid > 0) {
    prestarted = true;
    dprintfx(D_ALWAYS, "Step %s: Got the Corva_starter\n", id().c_str());
  } else {
    auto* p = new StarterProcess;
    // The starter's reaper holds the step until it has handed the end on.
    ref("StarterProcess::reaper");
    // Set before the spawn, because the child may end, and its reaper look for the step, before
    // exec_starter has returned here.
    p->step = this;
    p->enable_checkpointing = getStepVars().checkpoint() != StepVars::CHECKPOINT_NO;
    dprintfx(D_ALWAYS, "Step %s: Got the Corva_starter\n", id().c_str());
    pid = p->exec_starter(id());
    // No child was started, so no reaper will drop the reference taken for it; it is dropped here.
    if (pid <= 0) {
      p->step = nullptr;
      delete p;
      unref("StarterProcess::reaper");
      return 0;
    }
  }
  StarterPid = pid;
  dprintfx(D_ALWAYS, "JOB_START: Step %s: Starting. Starter process id = %d\n", id().c_str(), pid);
  Flags = 0x4;
  dprintfx(D_FULLDEBUG, "JOB_START: changing the job state to STARTD_JOB_PENDING.\n");
  change_state(2048);
  // Copied after the change of state, so that it holds the time at which the pending state was
  // entered.
  PendingStateTimer = StateTimer;
  // The accounting event "started"; its time is the step's start.
  if (_dispatch_usage) {
    _dispatch_usage->update_usage(1, "started", _dispatch_usage->starter_usage, _dispatch_usage->step_usage,
                                  getAcctingDetail() ? 1 : 0);
    // The event just added is the last one. With detailed accounting its time becomes the start
    // time, so that the two agree; otherwise the clock is read.
    EventUsage* e = _dispatch_usage->eventCount() > 0 ? _dispatch_usage->event(_dispatch_usage->eventCount() - 1)
                                                      : nullptr;
    startTime = getAcctingDetail() && e ? static_cast<int>(e->event_time) : static_cast<int>(time(nullptr));
  } else {
    startTime = static_cast<int>(time(nullptr));
  }
  monitorWallClock();
  bool failed = false;
  // The starter's pid and the start time are one update: one flush.
  StatusFile::Group group(status_file);
  if (!status_file || status_file->save(StatusFile::STARTER_PID, pid) != StatusFile::STATUS_FILE_OK) {
    dprintfx(D_ALWAYS, "JOB_START: %s cannot write to status file, errno = %d\n", id().c_str(), errno);
    failed = true;
  } else if (masterTask() && _status) {
    // The start time is recorded only where the master task runs. restore_status therefore accepts
    // a file without it.
    _status->startTime(static_cast<time_t>(startTime));
    if (status_file->save(StatusFile::START_TIME, static_cast<int64_t>(startTime)) != StatusFile::STATUS_FILE_OK) {
      dprintfx(D_ALWAYS, "JOB_START: %s can't to write status file, errno = %d\n", id().c_str(), errno);
      failed = true;
    }
  }
  if (!failed && group.commit() != StatusFile::STATUS_FILE_OK) {
    dprintfx(D_ALWAYS, "JOB_START: %s cannot write to status file, errno = %d\n", id().c_str(), errno);
    failed = true;
  }
  if (failed) {
    if (prestarted) {
      // It has not been told of the step: nothing but the signal ends it.
      dprintfx(D_ALWAYS, "JOB_START: Job start error with prestarted starter - Kill child process\n");
      ::kill(pid, SIGKILL);
      // With the pid cleared, kill_starter and enQueue do nothing for this step, so a later order
      // cannot signal a number the system may have given to another process.
      StarterPid = 0;
    } else {
      // The starter stays: the table rejects the step and the rejection
      // order ends it.
      dprintfx(D_ALWAYS, "JOB_START: Job start error - handle error via rejectJobCmd.\n");
    }
    if (Startd::theStartd) Startd::theStartd->handleIOerror();
  } else if (prestarted) {
    // A starter spawned for the step fetches it itself; a pre-started one
    // is handed it.
    dprintfx(D_ALWAYS, "JOB_START: send JobStepOutboundTransaction to starter.\n");
    // enQueue drops the transaction unless StarterPid is set, so this has to come after the
    // assignment above.
    enQueue(new JobStepOutboundTransaction(this));
  }
  // The starter runs whether or not its records were written: the node is
  // set for the step either way.
  if (energy.energyMeasured()) {
    energy.energySetFrequency();
    energy.energyStart("%s: current energy = %ld\n");
  }
  int rc = failed ? 0 : pid;
  dprintfx(D_FULLDEBUG, "JOB_START: done with rc=%d.\n", rc);
  return rc;
}

// Gives the text for a rejection reason, and an empty string for a number without a case. Reasons
// 27, 28, 29 and 31 append message directly, so a separating blank after 27 or 28 must come with
// it. Reason 30 puts message in the place of the step's name, and the others ignore it.
string StartdStep::rejectText(int reason, const string& message) {
  static const char* release = "1.0";
  switch (reason) {
    case 1: return "Startd can't read Status File or reach the Starter.";
    case 2: return "Startd machine suspended, drained or flushed.";
    case 3: return "Startd unable to start Starter process.";
    case 4: return "Startd Class specified is not available.";
    case 5: return "Startd can't eval START expression or is false.";
    case 6: return "Startd has reached maximum Starters for this machine.";
    case 7: return "Job step killed prior to starting.";
    case 10: return "Startd could not load the adapter windows.";
    case 11: return "Startd could not unload the adapter windows.";
    case 12: return "Startd could not enable the adapter windows.";
    case 13: return "Startd could not disable the adapter windows.";
    case 14: return "Duplicate job key encountered.";
    case 15: return "Adapter usage specifed in job step specifies incorrect adapter characteristics.";
    case 16: return string::format("The job step is a PVM job. Version %s of Corvane does not support PVM.", release);
    case 17:
      return string::format("The job step is an NQS job. Version %s of Corvane for Linux does not support NQS.",
                            release);
    case 20:
      return string::format(
          "The job step is a checkpoint job. Version %s of Corvane for Linux does not support checkpointing on the "
          "current platform.",
          release);
    case 21: return "Startd could not assign CPUs to each task to meet the affinity requirements of the step.";
    case 25:
      return "All available CPUs on this machine are currently busy. Startd is unable to allocate exclusive CPU for "
             "this job step.";
    case 27: return string("Startd could not allocate the adapter windows.") + message;
    case 28: return string("Startd could not send Network Table to the host:") + message;
    case 29: return string("Startd could not build all Network Tables in time for the Step ") + message;
    case 30: return string::format(
          "The job step %s will be rejected because the hccr component must be installed in order to run a "
          "checkpointable job step.",
          message.c_str());
    case 31: return string("Startd could not allocate network table transaction sequence for the Step ") + message;
    default: return string();
  }
}

// Runs change with the status lock and the step lock held, and reports the status when change
// returns true. The report goes out after the step lock is released but still under the status
// lock, so another change cannot slip in between a change and its report. The caller must hold
// neither lock.
template <class Change>
void StartdStep::changeStatus(const char* caller, Change change) {
  string label = "statusLock for Status " + id();
  TracedLock g(_statusLock, TracedLock::WRITE, caller, __LINE__, label.c_str());
  StepLockGuard stepHold(*this, caller);
  bool send = change();
  stepHold.release();
  if (send) processStatus();
}

void StartdStep::rejectJob(int reason, const string& message) {
  // Reasons 10 to 13 would also log every step's network tables; the node
  // loads none.
  doRejectJob(reason, message);
}

void StartdStep::rejectByDaemon(const string& errmsg) {
  // Carries the outcome out of the locked section, so that updatecontext runs after both locks are
  // released.
  bool reported = false;
  changeStatus(__PRETTY_FUNCTION__, [&] {
    // Tested under the locks: a step that ended in the meantime keeps its final state, and its
    // starter gets no signal.
    if (isTerminated()) return false;
    dprintfx(D_ALWAYS, "RejectJobOutboundTransaction::reInit: Kill starter\n");
    kill_starter(SIGTERM);
    _status->state(Status::STATE_REJECTED);
    _status->setMessage(local_host_name() + ": " + errmsg, Status::MSG_ERROR);
    // Written along with the state in memory, so that a step rebuilt from this file comes back as
    // rejected.
    if (status_file) status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_REJECTED));
    reported = true;
    return true;
  });
  if (reported) Startd::updatecontext();
}

// Orders the step off the node. With a result pointer the order goes to the starter as a queued
// transaction and sig is not used; without one the starter is signalled with sig. A step without a
// starter is marked vacated at once, unless it has ended already.
void StartdStep::vacate_order(int sig, int* result) {
  dprintfx(D_ALWAYS, "Called vacate_order() for step %s.\n", id().c_str());
  bool reported = false;
  changeStatus(__PRETTY_FUNCTION__, [&]() REQUIRES(step_lock) {
    if (StarterPid > 0) {
      // The usage is saved while the starter is still there, before it is told to stop.
      save_usage();
      Flags |= 0x100;
      change_state(8);
      if (result)
        enQueue(new SignalJobOutboundTransaction(result, id(), VacateJobCmd, 2));
      else
        kill_starter(sig);
      // The starter has yet to act on the order, so no status is reported and updatecontext is not
      // called.
      return false;
    }
    dprintfx(D_ALWAYS, "VACATE_JOB: no starter process active for step %s.\n", id().c_str());
    if (!isTerminated()) {
      _status->state(Status::STATE_VACATED);
      if (status_file) status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_VACATED));
    }
    // A step that ended already reports its final status again.
    reported = true;
    // A missing status passes for terminated in the test above, so it can still be null here, and
    // then there is nothing to report.
    return _status != nullptr;
  });
  if (reported) Startd::updatecontext();
}

// The test for a positive pid is essential: kill with pid 0 would signal the daemon's own process
// group, and -1 every process it may signal.
void StartdStep::kill_starter(int sig) {
  if (StarterPid > 0 && kill(StarterPid, sig) != 0)
    dprintfx(D_ALWAYS, "Cannot send signal %d to starter %d of step %s, errno = %d\n", sig, StarterPid,
             id().c_str(), errno);
}

// Hands a transaction to the starter's queue. The caller may pass a new object and forget it,
// because without a starter it is disposed of here and 0 is returned.
int StartdStep::enQueue(OutboundTransAction* t) {
  if (StarterPid <= 0) {
    // Disposes of a transaction that nobody holds.
    Ref<OutboundTransAction> dropped(t, __PRETTY_FUNCTION__);
    return 0;
  }
  return unixStreamQueue()->enQueue(t);
}

// Works out once whether this is the step's primary node, and keeps the answer. A value other than
// 0 or 1 means not yet known; one restored from the status file is used as it is. A batch step
// looks for its master task, an interactive one for the task instance with id 0.
int StartdStep::isPrimaryNode() {
  if (is_primary_node == 0 || is_primary_node == 1) return is_primary_node;
  bool interactive = job() && job()->stepType() == Job::INTERACTIVE;
  // Set to 0 before the search, because the loops also use it as their sign to stop.
  is_primary_node = 0;
  for (int n = 0; n < nodeCount() && !is_primary_node; ++n) {
    Node* node = getNode(n);
    if (!node) continue;
    ContextList<Task>::cursor_t c = nullptr;
    for (Task* t = node->tasks().next(c); t && !is_primary_node; t = node->tasks().next(c)) {
      if (!interactive) {
        if (t->isMaster()) is_primary_node = 1;
        continue;
      }
      for (int i = 0; i < t->taskInstanceCount(); ++i) {
        TaskInstance* ti = t->taskInstance(i);
        if (ti && ti->id() == 0) {
          is_primary_node = 1;
          break;
        }
      }
    }
  }
  return is_primary_node;
}

// Writes the records that describe the step itself; the state and checkpoint records come from
// saveFrameworkRecords. The starter's pid is not among them, since there is no starter yet at
// admission.
int StartdStep::saveToFile() {
  if (!status_file) return StatusFile::STATUS_FILE_FAILURE;
  StatusFile& f = *status_file;
  const int failure = StatusFile::STATUS_FILE_FAILURE;
  string children;
  // The names are joined with single blanks, such as "n1 n2", which is the form restoreFromFile
  // splits again. A name must therefore not contain a blank.
  for (int i = 0; i < all_children.size(); ++i) {
    if (i) children += " ";
    children += all_children[i];
  }
  int rc;
  // A failure of a record the rebuild needs ends the save; the others are
  // kept going past.
  if ((rc = f.save(StatusFile::CLASS_NAME, class_name)) == failure) return failure;
  if ((rc = f.save(StatusFile::SCHEDD_HOST, job() ? job()->scheddHost() : string())) == failure) return failure;
  if ((rc = f.save(StatusFile::PARENT_NODE_NAME, _parent_node)) == failure) return failure;
  if ((rc = f.save(StatusFile::STEP_CHILDREN, _children)) == failure) return failure;
  if ((rc = f.save(StatusFile::STEP_HLEVEL, _level)) == failure) return failure;
  if ((rc = f.save(StatusFile::USERID, static_cast<int>(_uid))) == failure) return failure;
  if ((rc = f.save(StatusFile::STEP_SOFT_CPU_LIMIT, soft_cpu_step_limit)) == failure) return failure;
  if ((rc = f.save(StatusFile::STEP_HARD_CPU_LIMIT, hard_cpu_step_limit)) == failure) return failure;
  if ((rc = f.save(StatusFile::TASKCOUNT, _taskcount)) == failure) return failure;
  if ((rc = f.save(StatusFile::JOB_KEY, jobKey())) == failure) return failure;
  // The dispatch time identifies the step's file to every later request
  // and the rebuild needs it: its failure ends the save too.
  if ((rc = f.save(StatusFile::DISPATCH_TIME, static_cast<int64_t>(dispatchTime()))) == failure) return failure;
  // The results of these five saves are overwritten on purpose of going on: restoreFromFile keeps
  // its default for each of them when the record is missing.
  rc = f.save(StatusFile::IS_PRIMARY_NODE, isPrimaryNode());
  rc = f.save(StatusFile::HIERARCHICAL_STATUS, static_cast<int>(_hstate));
  rc = f.save(StatusFile::STARTD_ENFORCE_WALL_CLOCK, startdEnforceWallClock());
  rc = f.save(StatusFile::ADAPTER_PREEMPTABLE, adapter_preemptable);
  rc = f.save(StatusFile::ACCTING_BITS, acctFlags());
  if ((rc = f.save(StatusFile::OLDEST_CV_VERSION, getOldestCVVersion())) == failure) return failure;
  if ((rc = f.save(StatusFile::CHILDREN_LIST, children)) == failure) return failure;
  return rc;
}

namespace {
// The framework's records of the step's status on this machine: the state
// is required, the others are kept only once the starter got that far.
int restore_status(Status& st, StatusFile& f) {
  int state = 0;
  int rc = f.restore(StatusFile::STATE, state);
  if (rc != StatusFile::STATUS_FILE_OK) return rc;
  // The number comes from a file, so it is checked against the range of states before it is
  // stored.
  if (state < Status::STATE_IDLE || state > Status::STATE_MIGRATE_TERMINATING) return StatusFile::STATUS_FILE_FAILURE;
  st._state = state;
  int64_t start = 0;
  // From here on only a read failure ends the restore. A record that is merely missing leaves the
  // status at the value it had.
  if ((rc = f.restore(StatusFile::START_TIME, start)) == StatusFile::STATUS_FILE_FAILURE) return rc;
  if (rc == StatusFile::STATUS_FILE_OK) st.startTime(static_cast<time_t>(start));
  int exit_status = 0;
  if ((rc = f.restore(StatusFile::MASTER_EXIT_STATUS, exit_status)) == StatusFile::STATUS_FILE_FAILURE) return rc;
  if (rc == StatusFile::STATUS_FILE_OK) st.exitStatus(exit_status);
  rusage64 ru{};
  if ((rc = f.restore(StatusFile::ACCUM_USAGE, ru)) == StatusFile::STATUS_FILE_FAILURE) return rc;
  if (rc == StatusFile::STATUS_FILE_OK) st.stepUsage()._ru = ru;
  if ((rc = f.restore(StatusFile::STARTER_USAGE, ru)) == StatusFile::STATUS_FILE_FAILURE) return rc;
  if (rc == StatusFile::STATUS_FILE_OK) st.starterUsage()._ru = ru;
  return StatusFile::STATUS_FILE_OK;
}
}  // namespace

// Fills the step from its status file and returns the first result that is not OK. Fields read
// before that point keep their new values, so after a failure the step is only partly filled and
// must not be taken for a whole one.
int StartdStep::restoreFromFile() {
  if (!status_file || !_status) return StatusFile::STATUS_FILE_FAILURE;
  StatusFile& f = *status_file;
  const int ok = StatusFile::STATUS_FILE_OK;
  int rc = restore_status(*_status, f);
  if (rc != ok) return rc;

  string host;
  int uid = -1;
  int64_t soft = 0, hard = 0, dispatch = 0;
  int pid = 0, tasks = 0, key = 0, checkpointing = 0, ckpt_start = 0, ckpt_end = 0, ckpt_rc = 0;
  if ((rc = f.restore(StatusFile::CLASS_NAME, class_name)) != ok) return rc;
  if ((rc = f.restore(StatusFile::SCHEDD_HOST, host)) != ok) return rc;
  if (job()) job()->scheddHost(host);
  if ((rc = f.restore(StatusFile::PARENT_NODE_NAME, _parent_node)) != ok) return rc;
  if ((rc = f.restore(StatusFile::USERID, uid)) != ok) return rc;
  _uid = static_cast<unsigned>(uid);
  // The file holds only the numeric user id, so the name is looked up again on this node.
  _uname = user_name_of(static_cast<uid_t>(uid));
  if ((rc = f.restore(StatusFile::STEP_SOFT_CPU_LIMIT, soft)) != ok) return rc;
  soft_cpu_step_limit = soft;
  if ((rc = f.restore(StatusFile::STEP_HARD_CPU_LIMIT, hard)) != ok) return rc;
  hard_cpu_step_limit = hard;
  // start_job writes this record, so a file left by a step that was admitted but never got its
  // starter ends the restore here.
  if ((rc = f.restore(StatusFile::STARTER_PID, pid)) != ok) return rc;
  StarterPid = pid;
  if ((rc = f.restore(StatusFile::TASKCOUNT, tasks)) != ok) return rc;
  _taskcount = tasks;
  if ((rc = f.restore(StatusFile::JOB_KEY, key)) != ok) return rc;
  jobKey(key);
  if ((rc = f.restore(StatusFile::DISPATCH_TIME, dispatch)) != ok) return rc;
  dispatchTime(static_cast<time_t>(dispatch));
  if ((rc = f.restore(StatusFile::CHECKPOINTING, checkpointing)) != ok) return rc;
  _checkpointing = checkpointing;
  if ((rc = f.restore(StatusFile::CKPT_START_TIME, ckpt_start)) != ok) return rc;
  _ckpt_start_time = ckpt_start;
  if ((rc = f.restore(StatusFile::CKPT_END_TIME, ckpt_end)) != ok) return rc;
  ckpt_end_time = ckpt_end;
  if ((rc = f.restore(StatusFile::CKPT_RETURN_CODE, ckpt_rc)) != ok) return rc;
  ckpt_return_code = ckpt_rc;

  // Records of the node tree and flags: a missing one keeps the default.
  const int failure = StatusFile::STATUS_FILE_FAILURE;
  // Shared by the optional records below. Each use is guarded by rc, so a value left over from the
  // record before is not assigned.
  int v = 0;
  if ((rc = f.restore(StatusFile::IS_PRIMARY_NODE, v)) == failure) return rc;
  if (rc == ok) is_primary_node = v;
  if ((rc = f.restore(StatusFile::STEP_CHILDREN, v)) == failure) return rc;
  if (rc == ok) _children = v;
  if ((rc = f.restore(StatusFile::STEP_HLEVEL, v)) == failure) return rc;
  if (rc == ok) _level = v;
  if ((rc = f.restore(StatusFile::HIERARCHICAL_STATUS, v)) == failure) return rc;
  // A state outside the range is passed over, unlike in restore_status, where it fails the whole
  // restore.
  if (rc == ok && v >= Status::STATE_IDLE && v <= Status::STATE_MIGRATE_TERMINATING)
    _hstate = static_cast<Status::state_code>(v);
  if ((rc = f.restore(StatusFile::STARTD_ENFORCE_WALL_CLOCK, v)) == failure) return rc;
  if (rc == ok) startdEnforceWallClock(v);
  if ((rc = f.restore(StatusFile::ADAPTER_PREEMPTABLE, v)) == failure) return rc;
  if (rc == ok) adapter_preemptable = v;
  if ((rc = f.restore(StatusFile::ACCTING_BITS, v)) == failure) return rc;
  if (rc == ok) acctFlags(v);
  if ((rc = f.restore(StatusFile::OLDEST_CV_VERSION, v)) == failure) return rc;
  if (rc == ok) setOldestCVVersion(v);
  // The child list is required: without it the roll-up cannot be rebuilt.
  string children;
  if ((rc = f.restore(StatusFile::CHILDREN_LIST, children)) != ok) return rc;
  all_children.clear();
  std::string text = children.c_str();
  size_t at = 0;
  // Splits at single blanks. For "n1 n2" the first turn takes characters 0 to 1 and sets at to 3,
  // the second takes "n2" and sets at to 6, past the size of 5. An empty text, or a second blank
  // in a row, makes end equal to at and stops the loop.
  while (at <= text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end == at) break;
    string name(text.substr(at, end - at).c_str());
    all_children.insert(name);
    dprintfx(D_FULLDEBUG, "The child host restored is %s.\n", name.c_str());
    at = end + 1;
  }
  return rc;
}

namespace {
// The records a report of the step's end needs, each taken on its own when
// it still reads back from a file that did not rebuild the step (the rebuild
// stops at the first record it misses): the dispatch time, that the
// scheduling daemon matches the report with, the accounting bits and the
// oldest protocol version, that choose the report's form.
void salvage_report_records(StartdStep& step, StatusFile& f) {
  const int ok = StatusFile::STATUS_FILE_OK;
  int64_t dispatch = 0;
  if (f.restore(StatusFile::DISPATCH_TIME, dispatch) == ok) step.dispatchTime(static_cast<time_t>(dispatch));
  int v = 0;
  if (f.restore(StatusFile::ACCTING_BITS, v) == ok) step.acctFlags(v);
  if (f.restore(StatusFile::OLDEST_CV_VERSION, v) == ok) step.setOldestCVVersion(v);
}
}  // namespace

// Rebuilds the step from a status file on disk, for a step this process has no record of. Returns
// false when this machine has no status in the step or a required record cannot be read. The step
// has a job by then in either case, so the caller releases it with unref and does not delete it.
bool StartdStep::reconstruct(char* file_name, char* dir) {
  const char* fn = __PRETTY_FUNCTION__;
  delete status_file;
  status_file = new StatusFile(StatusFile::by_path, file_name);
  // Set early, because the name of the usage file and the log lines below are made from it.
  id(status_file->stepId());
  string local = local_host_name();
  // The local machine has to be in the step's machine list before machineStatus is asked for its
  // status further down.
  if (auto m = Ref<Machine>::adopt(Machine::get_machine(local.c_str()), fn)) {
    if (auto* cm = dynamic_cast<CvMachine*>(m.get())) machines().add(*cm);
  }
  number(status_file->stepNumber());

  Job* j = job();
  if (!j) {
    j = Job::createNew();
    // The caller's reference: dropping it (unref) lets the job and the
    // step go.
    j->get_ref(fn);
    j->number(status_file->jobNumber());
    // The job id joins host and number: scheduling host nodeA and job 12 give "nodeA.12".
    j->id(string::format("%s.%d", status_file->scheddHost().c_str(), status_file->jobNumber()));
    j->scheddHost(status_file->scheddHost());
    // Starts out without the user's data; the uid is filled in at the end, once it has been read
    // from the file.
    j->credential(new Credential);
    j->addStep(this);
  }

  if (!_dispatch_usage) {
    _dispatch_usage = Ref<DispatchUsage>(new DispatchUsage, "StartdStep");
    int n = _dispatch_usage->display_ref();
    dprintfx(D_REFCOUNT, "%s: DispatchUsage(%p) reference count incremented to %d\n", fn,
             static_cast<void*>(_dispatch_usage.get()), n);
  }
  if (!_dispatch_usage->usage_file) {
    auto* u = new UsageFile(_dispatch_usage.get(), string(dir ? dir : ""));
    u->fileName(id());
    _dispatch_usage->usage_file = u;
  }
  _dispatch_usage->usage_file->fileRead();

  _status = machineStatus(local.c_str());
  if (!_status) {
    MachineAttrSet<Status>::cursor_t c = nullptr;
    CvMachine* first = getFirstMachine(c);
    if (first)
      dprintfx(D_ALWAYS,
               "%s:Reconstruct failed to retrieve machine status for file %s, dir %s, machine %s. Wrong machine "
               "\"%s\" was found in job.\n",
               fn, file_name, dir ? dir : "", local.c_str(), first->name());
    else
      dprintfx(D_ALWAYS,
               "%s:Reconstruct failed to retrieve machine status for file %s, dir %s, machine %s. No machine found "
               "in the job.\n",
               fn, file_name, dir ? dir : "", local.c_str());
    return false;
  }
  _status->statusFile(status_file);
  _status->dispatchUsage(_dispatch_usage.get());
  int rc = restoreFromFile();
  if (rc != StatusFile::STATUS_FILE_OK) {
    dprintfx(D_ALWAYS, "%s: Step %s cannot be rebuilt from status file %s (result %d).\n", fn, id().c_str(),
             file_name, rc);
    // The step stays unusable, but its end can still be reported with the records that do read
    // back.
    salvage_report_records(*this, *status_file);
    return false;
  }
  if (job() && job()->credential()) job()->credential()->uid(static_cast<uid_t>(_uid));
  return true;
}

// Moves the files of an ended step to the terminated directory, where alreadyTerminated looks when
// a start order is repeated. If that directory is not set, the files stay where they are, but
// their objects are dropped all the same.
void StartdStep::move_files() {
  Startd* d = Startd::theStartd;
  // The conditional yields a temporary copy, which lives as long as this reference does, so the
  // lambda below may use it.
  const string& terminated = d ? d->terminated_dir : string();
  auto move = [&](const string& from, const string& base) {
    if (terminated.empty()) return;
    string to = terminated + "/" + base;
    int err = d->rename_as_product_account(from, to);
    // A failed rename is only logged: the file stays in its old place and the clean-up goes on.
    if (err) dprintfx(D_ALWAYS, "Unable to rename %s to %s, errno = %d.\n", from.c_str(), to.c_str(), err);
  };
  if (status_file) {
    if (status_file->fileExists()) move(status_file->fileName(), status_file->baseName());
    if (_status && _status->statusFile() == status_file) _status->statusFile(nullptr);
    delete status_file;
    status_file = nullptr;
  }
  if (_dispatch_usage && _dispatch_usage->usage_file) {
    UsageFile* u = _dispatch_usage->usage_file;
    if (u->fileExists()) move(u->fileName(), u->baseName());
    _dispatch_usage->usage_file = nullptr;
    delete u;
  }
}

// Lets go of the file objects without removing or renaming anything on disk, in contrast to
// delete_files and move_files. The pointer in the status is cleared too, so that it does not refer
// to the deleted object.
void StartdStep::detachFiles() {
  delete status_file;
  status_file = nullptr;
  if (_status) _status->statusFile(nullptr);
  if (_dispatch_usage && _dispatch_usage->usage_file) {
    delete _dispatch_usage->usage_file;
    _dispatch_usage->usage_file = nullptr;
  }
}
