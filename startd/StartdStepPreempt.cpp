// Preempt and resume of a step on this node: the freeze and thaw of its
// freezer group, the hold of its wall-clock timers, the orders to its
// starter, and the administrators' mail when a freeze or thaw fails (a
// preempt is refused without process tracking, which alone can freeze); and
// the machine policy's suspend and resume orders, carried out by the starter.
#include <cerrno>
#include <csignal>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AdminMail.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "PreemptOutboundTransaction.h"
#include "spool/StatusFile.h"
#include "Startd.h"
#include "StartdStep.h"
#include "UnpreemptOutboundTransaction.h"
#include "util/Debug.h"

namespace {
constexpr int kJobRunning = 2;
constexpr int kJobRemoved = 4;
constexpr int kJobVacated = 8;
constexpr int kJobSuspended = 16;
constexpr int kJobCompleted = 4096;
constexpr int kJobTerminating = 0x4000;
// The process-tracking states of a stop and a resume.
constexpr int kTrackStopped = 512;
constexpr int kTrackResumed = 256;
// How much of the daemon's log a stop or resume error mail carries.
constexpr int kMailLogLines = 20;

bool ending(int state) {
  return state == kJobRemoved || state == kJobVacated || state == kJobCompleted || state == kJobTerminating;
}
}  // namespace

bool StartdStep::isPreemptable() { return _status && !_status->isTerminated() && !ending(State); }

void StartdStep::explainStopResumeRC(rc_stop_resume rc) {
  const char* sid = id().c_str();
  switch (rc) {
    case SUCCESS:
      dprintfx(D_ALWAYS, "Operation successful for step %s\n", sid);
      break;
    case FAIL_WIN:
      dprintfx(D_ALWAYS, "Operation failed for step %s due to a failure managing adapter window(s).\n", sid);
      break;
    case FAIL_KE:
      dprintfx(D_ALWAYS, "Operation failed for step %s due to a failure to change the processes' state.\n", sid);
      break;
    case STEP_TERMINATED:
      dprintfx(D_ALWAYS, "Step %s is terminated or is about to be.\n", sid);
      break;
    default:
      dprintfx(D_ALWAYS, "Operation failed for step %s - reason unknown.\n", sid);
      break;
  }
}

int StartdStep::suspend_job() {
  ProcessTracking& t = Startd::theStartd->tracking;
  if (t.process_tracking_suspend_job(StarterPid, 0) != 0 && t.process_tracking_suspend_job(StarterPid, 1) != 0)
    return -1;
  _stopped = 1;
  return 0;
}

StartdStep::rc_stop_resume StartdStep::stop(int) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "stop: Starter %d step Id %s \n", StarterPid, id().c_str());
  _stop_rc = SUCCESS;
  if (_stopped) {
    dprintfx(D_FULLDEBUG, "%s: Step %s is already stopped.\n", fn, id().c_str());
    return _stop_rc;
  }
  bool terminating = State == kJobRemoved || State == kJobVacated;
  if (terminating)
    dprintfx(D_FULLDEBUG, "%s: Step %s is being terminated, process tracking state will not be changed.\n", fn,
             id().c_str());
  else
    Startd::theStartd->tracking.process_tracking_set_state(StarterPid, kTrackStopped);
  // No switch tables on this node: the step keeps its adapter resources.
  _holds_adapter_resources = true;
  if (terminating) {
    dprintfx(D_FULLDEBUG,
             "%s: Step %s is being either checkpointed or terminated.  The windows are free for the next time "
             "slice, but this step will not be suspended until the checkpoint or termination is complete.\n",
             fn, id().c_str());
    _needs_to_be_stopped = 1;
    _stopped = 1;
  } else if (suspend_job() != 0) {
    _stop_rc = FAIL_KE;
    stopErrorMail();
  }
  // Checkpoints are not taken on this node: no checkpoint interval to hold.
  ignoreWallClock();
  ++time_slice_counter;
  _stopped = 1;
  dprintfx(D_ALWAYS, "stop: Suspended Starter %d with id %s\n", StarterPid, id().c_str());
  return _stop_rc;
}

StartdStep::rc_stop_resume StartdStep::resume() {
  _resume_rc = SUCCESS;
  if (!_stopped) return _resume_rc;
  if (isTerminated()) {
    _resume_rc = STEP_TERMINATED;
    return _resume_rc;
  }
  ProcessTracking& t = Startd::theStartd->tracking;
  bool windows_only = _needs_to_be_stopped != 0;
  if (windows_only) {
    dprintfx(D_FULLDEBUG, "resume: Job is checkpointing; load windows but don't resume processes\n");
  } else if (t.process_tracking_set_state(StarterPid, kTrackResumed) != 0) {
    _resume_rc = FAIL_KE;
    resumeErrorMail();
    return _resume_rc;
  }
  if (!windows_only && t.process_tracking_resume_job(StarterPid, 0) != 0) {
    _resume_rc = FAIL_KE;
    resumeErrorMail();
    return _resume_rc;
  }
  monitorWallClock();
  _stopped = 0;
  dprintfx(D_ALWAYS, "resume: Resumed Starter %d %s\n", StarterPid, id().c_str());
  return _resume_rc;
}

void StartdStep::stopStepProcesses() {
  if (Startd::theStartd->tracking.process_tracking_set_state(StarterPid, kTrackStopped) != 0 ||
      suspend_job() != 0) {
    dprintfx(D_ALWAYS, "%s: Failed for step %s.\n", __PRETTY_FUNCTION__, id().c_str());
    return;
  }
  _needs_to_be_stopped = 0;
}

int StartdStep::preempt() {
  if (status_file && status_file->save(StatusFile::ADAPTER_PREEMPTABLE, adapter_preemptable) != StatusFile::STATUS_FILE_OK)
    dprintfx(D_ALWAYS, "JOB_PREEMPT: %s can't write status file, errno = %d\n", id().c_str(), errno);
  if (!isPreemptable()) {
    dprintfx(D_ALWAYS, "Step %s is either terminated or in the process of termination. Skipping preemption.\n",
             id().c_str());
    return 1;
  }
  // Only the freezer groups of process tracking halt a job's processes
  // here; without them the starter would report the step preempted while
  // its job runs on, so the step is left running and the order refused.
  if (!ProcessTracking::on()) {
    dprintfx(D_ALWAYS,
             "JOB_PREEMPT: Process tracking is off on this machine, the processes of step %s cannot be frozen. "
             "Skipping preemption.\n",
             id().c_str());
    return 1;
  }
  if (_status->state() == Status::STATE_PENDING) {
    dprintfx(D_TRANSACTION,
             "JOB_PREEMPT: step %s has not reached READY state, setting a pending preempt request.\n",
             id().c_str());
    _pending_preempt = 1;
    return 0;
  }
  _pending_preempt = 0;
  rc_stop_resume rc = stop(18);
  explainStopResumeRC(rc);
  dprintfx(D_ALWAYS, "Sending preempt trans to starter\n");
  enQueue(new PreemptOutboundTransaction(adapter_preemptable));
  return rc == SUCCESS ? 0 : 1;
}

int StartdStep::unpreempt() {
  if (!isPreemptable()) {
    dprintfx(D_ALWAYS, "Step %s is either terminated or in the process of termination. Skipping unpreemption\n",
             id().c_str());
    return 1;
  }
  if (_pending_preempt == 1) {
    _pending_preempt = 0;
    return 0;
  }
  if (energy.energyMeasured()) {
    dprintfx(D_FULLDEBUG, "%s: Current freq = %d, need set node frequency to %d\n", id().c_str(),
             CvEnergyUtil::get_cur_freq(0), _cpu_frequency);
    energy.energySetFrequency();
    dprintfx(D_FULLDEBUG, "%s: Current freq = %d\n", id().c_str(), CvEnergyUtil::get_cur_freq(0));
    energy.energyStart("%s: current enerugy = %ld\n");
  }
  rc_stop_resume rc = resume();
  explainStopResumeRC(rc);
  dprintfx(D_ALWAYS, "Sending unpreempt trans to starter\n");
  if (rc == STEP_TERMINATED) return 0;
  if (rc != SUCCESS) return 1;
  enQueue(new UnpreemptOutboundTransaction);
  return 0;
}

// Checkpoints are not taken on this node: neither order has a checkpoint
// interval to hold or resume.
void StartdStep::suspend_order() {
  dprintfx(D_ALWAYS, "Called suspend_order()\n");
  if (StarterPid < 1) {
    dprintfx(D_ALWAYS, "Called suspend_order, but no starter process active\n");
    return;
  }
  kill_starter(SIGUSR1);
  change_state(kJobSuspended);
}

void StartdStep::resume_order() {
  dprintfx(D_ALWAYS, "Called resume_order()\n");
  if (StarterPid < 1) {
    dprintfx(D_ALWAYS, "Called resume_order, but no starter process active\n");
    return;
  }
  kill_starter(SIGCONT);
  change_state(kJobRunning);
}

namespace {
// The administrators' mail about a failed stop (or resume) of a step.
void stop_resume_mail(const string& first, const char* reporting, const char* why) {
  dprintfx(D_TRANSACTION, "%s", first.c_str());
  dprintfx(D_TRANSACTION, "%s", reporting);
  string body = first;
  if (why) body += why;
  string log = CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_log() : string();
  mail_administrators("Corvane Problem\n", body, log, kMailLogLines);
}
}  // namespace

void StartdStep::stopErrorMail() {
  string first = string::format(
      "Step %s encountered an error during suspension on machine %s. Depending on the severity of this error "
      "the step may fail to restart during resume.\n",
      id().c_str(), local_host_name().c_str());
  const char* why = nullptr;
  if (_stop_rc == FAIL_KE)
    why = "The process tracking kernel extension was unable to stop\nthe job step's processes.\n";
  else if (_stop_rc == FAIL_WIN)
    why = "The job step's adapter windows could not be disabled.\n";
  stop_resume_mail(first, "Reporting job suspension error to administrators.\n", why);
}

void StartdStep::resumeErrorMail() {
  string first = string::format("Step %s encountered an error during resume on machine %s.\n", id().c_str(),
                                local_host_name().c_str());
  const char* why = nullptr;
  if (_resume_rc == FAIL_KE)
    why = "The process tracking kernel extension was unable to continue\nthe job step's processes.\n";
  else if (_resume_rc == FAIL_WIN)
    why = "The job step's adapter windows could not be enabled.\n";
  stop_resume_mail(first, "Reporting job resumption failure to administrators.\n", why);
}
