#include "startd/StartdStep.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "config/CvCluster.h"
#include "fwork/LocalHost.h"
#include "fwork/MachineQueue.h"
#include "job/Job.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "startd/RejectJobOutboundTransaction.h"
#include "startd/SendStatusOutboundTransaction.h"
#include "startd/SignalJobOutboundTransaction.h"
#include "startd/Startd.h"
#include "startd/StarterProcess.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/TimeText.h"

StartdStep::StartdStep() : step_lock(1, 0, Semaphore::SEM_DEFAULT), _statusLock(1, 0, Semaphore::SEM_DEFAULT) {}

StartdStep::~StartdStep() {
  delete status_file;
  if (starter_queue_) starter_queue_->rel_ref();
}

void StartdStep::ref(const char* label) {
  if (Job* j = job()) {
    int n = j->get_ref(label);
    dprintfx(D_REFCOUNT, "%s: Step %s reference count incremented to %d\n", label, id().c_str(), n);
  }
}

void StartdStep::unref(const char* label) {
  if (Job* j = job()) {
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

int StartdStep::initialize() {
  _status = machineStatus(local_host_name().c_str());
  if (!_status) {
    dprintfx(D_ALWAYS, "%s: Failed to retrieve machine status for step %s on %s.\n", __PRETTY_FUNCTION__,
             id().c_str(), local_host_name().c_str());
    return 1;
  }
  class_name = getStepVars().jobClass();
  int tasks = taskInstanceCount();
  _taskcount = tasks > 0 ? tasks : 1;
  if (!status_file) status_file = new StatusFile(id());
  return 0;
}

int StartdStep::accept_start_job_request() {
  Startd* d = Startd::theStartd;
  StarterTable& t = d->Starters;
  const char* fn = __PRETTY_FUNCTION__;
  int answer = 1;
  traced_lock_write(t, fn, __LINE__, "Lock for starter table");
  if (StartdStep* old = t.findLocked(id())) {
    answer = old->dispatchTime() == dispatchTime() ? 2 : -1;
    dprintfx(D_ALWAYS, "JOB_START: Step %s is already active here (dispatched at %s); start order %s.\n",
             id().c_str(), time_text(old->dispatchTime()).c_str(), answer == 2 ? "ignored" : "rejected");
  } else if (status_file->fileExists()) {
    // A status file without a step in the table: the step ran here before
    // (and has ended, or its daemon restarted).
    int64_t when = 0;
    if (status_file->restore(StatusFile::DISPATCH_TIME, when) == StatusFile::STATUS_FILE_OK &&
        when == static_cast<int64_t>(dispatchTime()))
      answer = 2;
    else
      answer = -1;
    dprintfx(D_ALWAYS, "JOB_START: Step %s already has a status file, %s; start order %s.\n", id().c_str(),
             status_file->fileName().c_str(), answer == 2 ? "ignored" : "rejected");
  } else {
    d->delete_status_files(id());
    int rc = status_file->create();
    if (rc == StatusFile::STATUS_FILE_OK) {
      bool ok = status_file->save(StatusFile::DISPATCH_TIME, static_cast<int64_t>(dispatchTime())) ==
                    StatusFile::STATUS_FILE_OK &&
                status_file->save(StatusFile::STATE, static_cast<int>(_status->state())) ==
                    StatusFile::STATUS_FILE_OK &&
                status_file->save(StatusFile::JOB_KEY, jobKey()) == StatusFile::STATUS_FILE_OK &&
                status_file->save(StatusFile::CLASS_NAME, class_name) == StatusFile::STATUS_FILE_OK &&
                (!job() || status_file->save(StatusFile::SCHEDD_HOST, job()->scheddHost()) ==
                               StatusFile::STATUS_FILE_OK);
      if (!ok) rc = StatusFile::STATUS_FILE_FAILURE;
    }
    if (rc != StatusFile::STATUS_FILE_OK) {
      int err = errno;
      dprintfx(D_ALWAYS, "JOB_START: Cannot create status file %s for step %s, errno = %d.\n",
               status_file->fileName().c_str(), id().c_str(), err);
      answer = 0;
    }
  }
  traced_unlock(t, fn, __LINE__, "Lock for starter table");
  if (answer == 0) {
    delete_files();
    d->handleIOerror();
  }
  return answer;
}

void StartdStep::delete_files() {
  if (status_file) status_file->remove();
  const string& dir = Startd::theStartd->executeDirectory();
  if (!dir.empty() && startd_step_id_is_safe(id())) {
    string usage = dir + "/job_usage." + id();
    if (unlink(usage.c_str()) != 0 && errno != ENOENT)
      dprintfx(D_ALWAYS, "Cannot remove usage file %s, errno = %d.\n", usage.c_str(), errno);
  }
}

bool StartdStep::isTerminated() { return !_status || _status->isTerminated(); }

int StartdStep::start_job() {
  auto* p = new StarterProcess;
  // The starter's reaper holds the step until it has handed the end on.
  ref("StarterProcess::reaper");
  p->step = this;
  p->enable_checkpointing = getStepVars().checkpoint() != StepVars::CHECKPOINT_NO;
  int pid = p->exec_starter(id());
  if (pid <= 0) {
    p->step = nullptr;
    delete p;
    unref("StarterProcess::reaper");
    return 0;
  }
  StarterPid = pid;
  State = 2048;
  PendingStateTimer = static_cast<int>(time(nullptr));
  if (status_file) status_file->save(StatusFile::STARTER_PID, pid);
  dprintfx(D_TRANSACTION, "JOB_START: Step %s: starter process %d started.\n", id().c_str(), pid);
  return 1;
}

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
    case 14: return "Duplicate job key encountered.";
    case 16: return string::format("The job step is a PVM job. Version %s of Corvane does not support PVM.", release);
    case 17:
      return string::format("The job step is an NQS job. Version %s of Corvane for Linux does not support NQS.",
                            release);
    case 21: return "Startd could not assign CPUs to each task to meet the affinity requirements of the step.";
    case 30: return string::format(
          "The job step %s will be rejected because the hccr component must be installed in order to run a "
          "checkpointable job step.",
          message.c_str());
    default: return string::format("Startd rejected the job step (reason %d). %s", reason, message.c_str());
  }
}

template <class Change>
void StartdStep::changeStatus(const char* caller, Change change) {
  string label = "statusLock for Status " + id();
  traced_lock_write(_statusLock, caller, __LINE__, label.c_str());
  stepLock(caller);
  bool send = change();
  stepUnLock(caller);
  if (send) processStatus();
  traced_unlock(_statusLock, caller, __LINE__, label.c_str());
}

void StartdStep::rejectJob(int reason, const string& message) {
  changeStatus(__PRETTY_FUNCTION__, [&] {
    if (isTerminated()) return false;
    string text = rejectText(reason, reason == 30 ? id() : message);
    dprintfx(D_ALWAYS, "JOB_START: Step %s rejected: %s\n", id().c_str(), text.c_str());
    if (StarterPid > 0) {
      // The starter ends the step and reports it.
      enQueue(new RejectJobOutboundTransaction(this, text));
      return false;
    }
    _status->setMessage(local_host_name() + ": " + text, Status::MSG_ERROR);
    _status->state(Status::STATE_REJECTED);
    State = 4;
    if (status_file) status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_REJECTED));
    return true;
  });
}

void StartdStep::rejectByDaemon(const string& errmsg) {
  changeStatus(__PRETTY_FUNCTION__, [&] {
    if (isTerminated()) return false;
    dprintfx(D_ALWAYS, "RejectJobOutboundTransaction::reInit: Kill starter\n");
    kill_starter(SIGTERM);
    _status->state(Status::STATE_REJECTED);
    _status->setMessage(local_host_name() + ": " + errmsg, Status::MSG_ERROR);
    if (status_file) status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_REJECTED));
    return true;
  });
}

void StartdStep::vacate_order(int sig, int* result) {
  dprintfx(D_TRANSACTION, "Called vacate_order() for step %s.\n", id().c_str());
  changeStatus(__PRETTY_FUNCTION__, [&] {
    State = 8;
    if (StarterPid > 0) {
      if (result)
        enQueue(new SignalJobOutboundTransaction(result, id(), 56, 2));
      else
        kill_starter(sig);
      return false;
    }
    dprintfx(D_ALWAYS, "VACATE_JOB: no starter process active for step %s.\n", id().c_str());
    if (isTerminated()) return false;
    _status->state(Status::STATE_VACATED);
    if (status_file) status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_VACATED));
    return true;
  });
}

void StartdStep::kill_starter(int sig) {
  if (StarterPid > 0 && kill(StarterPid, sig) != 0)
    dprintfx(D_ALWAYS, "Cannot send signal %d to starter %d of step %s, errno = %d\n", sig, StarterPid,
             id().c_str(), errno);
}

int StartdStep::enQueue(OutboundTransAction* t) {
  if (StarterPid <= 0) {
    t->get_ref(__PRETTY_FUNCTION__);
    t->rel_ref(__PRETTY_FUNCTION__);
    return 0;
  }
  if (!starter_queue_ || starter_queue_pid_ != StarterPid) {
    if (starter_queue_) starter_queue_->rel_ref();
    string path = string::format("%s/.%d_startd_sun", Startd::theStartd->commDirectory().c_str(), StarterPid);
    starter_queue_ = new MachineQueue(path.c_str(), SockStream);
    starter_queue_pid_ = StarterPid;
  }
  return starter_queue_->enQueue(t);
}

void StartdStep::processStatus() {
  if (!job() || job()->scheddHost().empty()) {
    dprintfx(D_ALWAYS, "%s: Step %s has no scheduling daemon to report to.\n", __PRETTY_FUNCTION__, id().c_str());
    return;
  }
  auto* t = new SendStatusOutboundTransaction(this);
  if (!Startd::theStartd->queueSchedd(job()->scheddHost(), t)) {
    t->get_ref(__PRETTY_FUNCTION__);
    t->rel_ref(__PRETTY_FUNCTION__);
  }
}
