// The step's end on this node: the reaping of its starter, the step's
// death, and the settling of its usage.
#include <sys/wait.h>

#include <cerrno>
#include <ctime>

#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "spool/UsageFile.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
bool utime_less(const Rusage& a, const Rusage& b) {
  if (a._ru.ru_utime_sec != b._ru.ru_utime_sec) return a._ru.ru_utime_sec < b._ru.ru_utime_sec;
  return a._ru.ru_utime_usec < b._ru.ru_utime_usec;
}

const char* event_name(Status::state_code s, char (&buf)[16]) {
  switch (s) {
    case Status::STATE_COMPLETED:
      return "completed";
    case Status::STATE_REJECTED:
      return "rejected";
    case Status::STATE_REMOVED:
      return "removed";
    case Status::STATE_VACATED:
      return "vacated";
    default:
      snprintf(buf, sizeof buf, "%d", static_cast<int>(s));
      return buf;
  }
}
}  // namespace

void StartdStep::reaper(int status) {
  const char* fn = __PRETTY_FUNCTION__;
  int pid = ended_StarterPid;
  if (status != -1 && WIFSIGNALED(status)) {
    dprintfx(D_ALWAYS, "Starter %d died on signal %d\n", pid, WTERMSIG(status));
    dprintfx(D_ALWAYS, "Starter %d core file generated, coredump status = %d\n", pid,
             WCOREDUMP(status) ? 128 : 0);
  } else {
    dprintfx(D_ALWAYS, "Starter %d exited with status %d\n", pid, status == -1 ? -1 : WEXITSTATUS(status));
  }

  StepLockGuard firstLook(*this, fn);
  bool terminated = isTerminated();
  bool recovery = (Flags & 0x4000) != 0;
  firstLook.release();
  if (terminated) return;
  if (!recovery) {
    // The starter ended before its step: it no longer counts for a
    // shutdown (a recovery starter counts anew).
    uncountActiveStarter();
    Startd* d = Startd::theStartd;
    bool dies = false;
    ShutdownGuard shutdownHold(*d, TracedLock::READ, fn);
    if (!d->shutting_down) {
      StepLockGuard stepHold(*this, fn);
      if (!isTerminated()) {
        dprintfx(D_ALWAYS, "StartdStep::reaper: Step is not terminated. Run recovery\n");
        recover_starter();
        // Without a recovery starter no reaper comes again: the step ends
        // here as a recovered one would.
        dies = StarterPid <= 0;
      }
    }
    shutdownHold.release();
    if (!dies) return;
  }

  string label = "statusLock for Status " + id();
  TracedLock g(_statusLock, TracedLock::WRITE, fn, __LINE__, label.c_str());
  StepLockGuard stepHold(*this, fn);
  if (isTerminated()) return;
  dprintfx(D_TRANSACTION, "StartdStep::reaper: Step is not terminated. Run restore\n");
  UsageGuard usageHold(*this, TracedLock::WRITE, fn);
  rusage64 ru{};
  if (status_file && status_file->restore(StatusFile::ACCUM_USAGE, ru) == StatusFile::STATUS_FILE_OK)
    step_usage_cumulative._ru = ru;
  else
    step_usage_cumulative.clear();
  if (status_file && status_file->restore(StatusFile::STARTER_USAGE, ru) == StatusFile::STATUS_FILE_OK)
    starter_usage_cumulative._ru = ru;
  else if (_dispatch_usage)
    starter_usage_cumulative.assign(_dispatch_usage->starter_usage);
  usageHold.release();
  validateStatus();
  // The final state, too: an order that comes after the step has left the
  // node rebuilds the step from its file and reports that state again.
  keepStatusRecords(false);
  stepHold.release();
  step_dies();
}

void StartdStep::step_dies() {
  const char* fn = __PRETTY_FUNCTION__;
  StepLockGuard stepHold(*this, fn);
  set_best_usage();
  last_acct_event();
  // The settled usage is what a rebuild of the ended step reports again:
  // it is written before the files move to the terminated directory.
  if (_dispatch_usage && _dispatch_usage->usage_file &&
      _dispatch_usage->usage_file->fileWrite() != UsageFile::USAGE_FILE_OK)
    dprintfx(D_ALWAYS, "%s: Cannot write the usage file of step %s, errno = %d.\n", fn, id().c_str(), errno);
  // The final status records are written by the callers, once: the
  // reaper and receive_status (keepStatusRecords).
  // Ended without its final status (the starter killed or not recovered):
  // the node does not stay at the step's frequency.
  energy.restoreUnended();
  // No checkpoint timers run on this node.
  stepHold.release();
  processStatus();
}

void StartdStep::set_best_usage() {
  DispatchUsage* d = _dispatch_usage.get();
  if (!d) return;
  DispatchUsage* s = _usage_snapshot.get();
  if (s && utime_less(d->step_usage, s->step_usage)) {
    d->step_usage.assign(s->step_usage);
    d->starter_usage.assign(s->starter_usage);
  }
  const char* fn = __PRETTY_FUNCTION__;
  UsageGuard usageHold(*this, TracedLock::WRITE, fn);
  if (utime_less(d->step_usage, step_usage_cumulative)) {
    d->step_usage.assign(step_usage_cumulative);
    d->starter_usage.assign(starter_usage_cumulative);
  } else {
    step_usage_cumulative.assign(d->step_usage);
    starter_usage_cumulative.assign(d->starter_usage);
  }
}

int StartdStep::save_usage() {
  if (!_usage_snapshot) {
    _usage_snapshot = Ref<DispatchUsage>(new DispatchUsage, "StartdStep");
  }
  if (_dispatch_usage) {
    _usage_snapshot->starter_usage.assign(_dispatch_usage->starter_usage);
    _usage_snapshot->step_usage.assign(_dispatch_usage->step_usage);
  }
  _usage_snapshot->clearEvents();
  return 0;
}

void StartdStep::last_acct_event() {
  time_t now = time(nullptr);
  Status::state_code state = _status ? _status->state() : Status::STATE_IDLE;
  dprintfx(D_TRANSACTION, "LAST_EVENT: Job %s Process %d Status = %s\n", id().c_str(),
           StarterPid > 0 ? StarterPid : ended_StarterPid, Status::stateName(state));
  char buf[16];
  if (_dispatch_usage) _dispatch_usage->update_event(1, event_name(state, buf), now);
}
