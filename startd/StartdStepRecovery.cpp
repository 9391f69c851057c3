// A step that lost its starter: a recovery starter takes it up, or, when
// the step can be neither rebuilt nor reached, it is ended as vacated.
#include <signal.h>

#include <cerrno>

#include "net/MachineQueue.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "Startd.h"
#include "StartdStep.h"
#include "StarterProcess.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

void StartdStep::recover_starter() {
  int old_pid = 0;
  if (status_file && status_file->restore(StatusFile::STARTER_PID, old_pid) != StatusFile::STATUS_FILE_OK)
    old_pid = 0;
  // The machine's SMT setting is not switched per step here, so there is
  // none to put back.
  if (old_pid > 0) Startd::theStartd->clean_starter_log(old_pid);
  // A limit acts once in the step's life (0x40 hard, 0x20 soft CPU), and a
  // step already signalled (0x100) is not sampled again: a recovery keeps
  // those marks.
  Flags = (Flags & 0x160) | 0x4000;
  auto* p = new StarterProcess;
  p->enable_checkpointing = false;
  // The recovery starter's reaper holds the step until it has handed the
  // end on.
  ref("StarterProcess::reaper");
  p->step = this;
  dprintfx(D_ALWAYS, "Step %s: Starting Corva_starter in recovery mode\n", id().c_str());
  StarterPid = p->exec_recover_starter(id());
  if (StarterPid <= 0) {
    p->step = nullptr;
    delete p;
    unref("StarterProcess::reaper");
    return;
  }
  // Orders now go to the recovery starter's own command socket.
  starter_unix_path = string();
  starter_unix_stream_queue.reset();
  dprintfx(D_ALWAYS, "JOB_RECOVERY: Step %s: Starting in recover mode. Starter process id = %d\n", id().c_str(),
           StarterPid);
  Flags |= 0x4;
  State = 128;
  StateTimer = static_cast<int>(time(nullptr));
  if (!status_file || status_file->save(StatusFile::STARTER_PID, StarterPid) != StatusFile::STATUS_FILE_OK) {
    dprintfx(D_ALWAYS, "JOB_RECOVERY: %s can't to write status file, errno = %d\n", id().c_str(), errno);
    kill(StarterPid, SIGKILL);
    Startd::theStartd->handleIOerror();
  }
}

void StartdStep::failedRecovery() {
  const char* fn = __PRETTY_FUNCTION__;
  static const char* kMessage = "Startd could not read Job Status File or reach the Starter.";
  StepLockGuard stepHold(*this, fn);
  if (_status) {
    _status->state(Status::STATE_VACATED);
    _status->setMessage(string(kMessage), Status::MSG_ERROR);
  }
  if (status_file) {
    status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_VACATED));
    status_file->save(StatusFile::MESSAGE, string(kMessage));
  }
  stepHold.release();
  string label = "statusLock for Status " + id();
  TracedLock g(_statusLock, TracedLock::WRITE, fn, __LINE__, label.c_str());
  if (_status)
    processStatus();
  else
    dprintfx(D_ALWAYS, "%s: Step %s has no status on this machine to report.\n", fn, id().c_str());
  g.release();
  Startd::forceUpdate();
}
