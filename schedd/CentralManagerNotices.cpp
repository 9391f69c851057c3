/*
 * Step state changes become transactions queued to the central manager. Each tell() overload first
 * drops steps of other schedulers, then picks the command, writes the RAS entries that belong to
 * the state and hands a new transaction to doTell(). That counts the step's end, traces the notice
 * and passes it to queueJobUpdate(), which gives it to the sink if one is set and otherwise to the
 * queue. configureQueue() has to have made that queue first, or updates are logged and dropped.
 */
#include "CentralManagerNotices.h"

#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "net/MachineQueue.h"
#include "job/Job.h"
#include "job/Step.h"
#include "JobStatusOutboundTransaction.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "StepRasRecords.h"
#include "util/Debug.h"
#include "util/TimeText.h"
#include "ScheddLockGuards.h"

namespace {
// The reference traces keep the names the notices had on the daemon.
constexpr const char* kDoTellLabel = "void KmDaemon::doTellCM(OutboundTransAction*, ScheddStep*, int)";

// A step without a job is judged by isCorvaScheduled on a null pointer; the log line prints an
// empty id when ss is null.
bool from_corva(ScheddStep* ss, const char* fn) {
  Job* job = ss && ss->step ? ss->step->job() : nullptr;
  if (KmDaemon::isCorvaScheduled(job)) return true;
  dprintfx(D_FULLDEBUG, "%s: The step %s is not from Corva scheduler.\n", fn, ss ? ss->ssid.c_str() : "");
  return false;
}

// 0 stands for a state that has no notice, and tell() stops on it before it creates a transaction.
int local_code(int state) {
  switch (state) {
    case Step::STATE_PENDING: return JobStartingCmd;
    case Step::STATE_RUNNING: return JobStartedCmd;
    case Step::STATE_COMPLETED: return JobCompletedCmd;
    case Step::STATE_REJECTED: return JobRejectedCmd;
    case Step::STATE_REMOVED: return JobRemovedCmd;
    case Step::STATE_VACATED: return JobVacatedCmd;
    case Step::STATE_PREEMPTED: return JobPreemptedCmd;
    default: return 0;
  }
}
}  // namespace

CentralManagerNotices::~CentralManagerNotices() { closeQueue(); }

void CentralManagerNotices::configureQueue() {
  string cm = daemon_.managerQueues().centralManager();
  int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarCentralManagerStreamPort) : 0;
  // Without a name or a positive port an existing queue is left as it is, still pointing at its
  // former target.
  if (cm.empty() || port <= 0) return;
  if (!queue_) {
    // The constructor's reference is the daemon's; closeQueue drops it.
    queue_ = new MachineQueue(cm.c_str(), port, SockStream, AfInet);
  } else {
    queue_->setQueueParameters(cm.c_str(), port, AfInet, SockStream);
  }
}

void CentralManagerNotices::unblockQueue() {
  if (queue_) queue_->unBlockQueue();
}

int CentralManagerNotices::drainQueue(int timeout_ms) {
  // With no queue there is nothing to wait for, which counts as drained.
  return queue_ ? queue_->drainQueue(timeout_ms) : 1;
}

void CentralManagerNotices::closeQueue() {
  if (!queue_) return;
  // The queue is shut down while the daemon's reference still keeps it alive. Clearing the pointer
  // afterwards makes a second call harmless, as when the destructor runs after an explicit close.
  queue_->shutdown();
  queue_->rel_ref();
  queue_ = nullptr;
}

int CentralManagerNotices::queueJobUpdate(OutboundTransAction* t) {
  // An installed sink replaces the queue entirely, so neither a queue nor a known central manager
  // is needed.
  if (sink_) return sink_(t);
  // The name is checked as well as the queue, because a queue once made stays when the name
  // becomes empty; an update is then refused instead of going to the former manager.
  if (queue_ && !daemon_.managerQueues().centralManager().empty()) return queue_->enQueue(t) ? 1 : 0;
  dprintfx(D_CATALOG | D_ALWAYS, 29, 66,
           "%1$s: 2539-436 Cannot find central manager.\n\tUnable to queue command (%2$d) to central manager.\n",
           dprintf_command(), t ? t->command() : 0);
  dprintfx(D_CATALOG | D_ALWAYS, 29, 20, "%1$s: Verify configuration files and reconfigure this daemon.\n",
           dprintf_command());
  return 0;
}

void CentralManagerNotices::doTell(OutboundTransAction* t, ScheddStep* ss, int state) {
  // t arrives without a reference. This one keeps it alive while it is traced and queued, even if
  // the queue finishes with it at once on another thread; the rel_ref at the end disposes of it
  // when nobody else took one.
  t->get_ref(kDoTellLabel);
  if (ss) {
    CountGuard countHold(daemon_, TracedLock::WRITE, "KmDaemon::doTellCM");
    // The totals count steps that ended, not notices delivered: they rise before queueing and stay
    // raised if the queue refuses t. Pending, running and preempted states change none of them.
    if (state == Step::STATE_COMPLETED) ++daemon_.totalJobsCompleted;
    if (state == Step::STATE_REJECTED) ++daemon_.totalJobsRejected;
    if (state == Step::STATE_REMOVED) ++daemon_.totalJobsRemoved;
    if (state == Step::STATE_VACATED) ++daemon_.totalJobsVacated;
    countHold.release();
    // A start and a resume both arrive as STATE_RUNNING, so only the command tells them apart for
    // the trace.
    string name = (state == Step::STATE_RUNNING && t->command() == JobResumedCmd)
                      ? string("JOB_RESUMED")
                      : string(Step::stateName(static_cast<Step::state_code>(state)));
    time_t when = ss->step ? ss->step->dispatchTime() : 0;
    dprintfx(D_COMMAND_TRACE, "doTellCM: (%s)%s to CM\n", ss->ssid.c_str(), name.c_str());
    dprintfx(
        D_TRANSACTION, "doTellCM: Step %s (dispatched at %s) reports status (%s) to CM. # of machines = %d\n",
        ss->ssid.c_str(), time_text(when).c_str(), name.c_str(), ss->step ? ss->step->machineCount() : 0);
  }
  queueJobUpdate(t);
  t->rel_ref(kDoTellLabel);
}

// Notices to other clusters' central managers need multicluster work, which
// this daemon does not do: with a cluster nothing is sent.
void CentralManagerNotices::tell(ScheddStep* ss, int state, CvMCluster* cluster) {
  if (!from_corva(ss, "void KmDaemon::tellCM(ScheddStep*, Step::state_code, CvMCluster*)") || cluster) return;
  // For example, STATE_VACATED gives JobVacatedCmd, a vacate event in the RAS log, one more in
  // totalJobsVacated and then the queued notice.
  int code = local_code(state);
  if (!code) return;
  OutboundTransAction* t;
  if (state == Step::STATE_REJECTED) {
    string none;
    t = new CMRejectOutboundTransaction(ss, code, none);
    step_ras::rejected(ss, none);
  } else {
    t = new JobStatusOutboundTransaction(ss, code);
    if (state == Step::STATE_VACATED) step_ras::vacated(ss);
  }
  doTell(t, ss, state);
}

// The type of the third argument selects the overload: an int, even a literal 0, is taken as the
// previous state, while the cluster overload needs a pointer or nullptr.
void CentralManagerNotices::tell(ScheddStep* ss, int state, int previous) {
  if (!from_corva(ss, "void KmDaemon::tellCM(ScheddStep*, Step::state_code, Step::state_code)")) return;
  if (state != Step::STATE_RUNNING) {
    dprintfx(D_ALWAYS,
             "tellCM: ERROR JobResumedCmd/JobStartedCmd not sent. State parameter for step %s was not STATE_RUNNING.\n",
             ss->ssid.c_str());
    return;
  }
  int code = previous == Step::STATE_RESUME_PENDING ? JobResumedCmd : JobStartedCmd;
  // The submitting program of an interactive job hears of the resume as
  // the central manager does.
  Job* job = ss->step ? ss->step->job() : nullptr;
  if (code == JobResumedCmd && job && job->stepType() == Job::INTERACTIVE) daemon_.tellAPI(ss);
  doTell(new JobStatusOutboundTransaction(ss, code), ss, Step::STATE_RUNNING);
}

void CentralManagerNotices::tell(ScheddStep* ss, int state, int completion_code, CvMCluster* cluster) {
  if (!from_corva(ss, "void KmDaemon::tellCM(ScheddStep*, Step::state_code, int, CvMCluster*)") || cluster) return;
  if (state != Step::STATE_COMPLETED) {
    dprintfx(D_ALWAYS,
             "tellCM: ERROR JobCompleteCmd not sent. State parameter for step %s was not STATE_COMPLETED.\n",
             ss->ssid.c_str());
    return;
  }
  // The record is written before the notice is queued, so the job's history has the completion
  // even when the central manager cannot be told.
  step_ras::completedRecord(ss, completion_code);
  doTell(new CMCompletionOutboundTransaction(ss, JobCompletedCmd, completion_code), ss, Step::STATE_COMPLETED);
}

void CentralManagerNotices::tell(ScheddStep* ss, int state, string& machine, CvMCluster* cluster) {
  if (!from_corva(ss, "void KmDaemon::tellCM(ScheddStep*, Step::state_code, string&, CvMCluster*)") || cluster)
    return;
  if (state != Step::STATE_REJECTED) {
    dprintfx(D_ALWAYS,
             "tellCM: ERROR JobRejectedCmd not sent. State parameter for step %s was not STATE_REJECTED.\n",
             ss->ssid.c_str());
    return;
  }
  // Both RAS entries are made before queueing for the same reason, and they name the same machine
  // as the notice.
  step_ras::rejected(ss, machine);
  step_ras::rejectedRecord(ss, machine);
  doTell(new CMRejectOutboundTransaction(ss, JobRejectedCmd, machine), ss, Step::STATE_REJECTED);
}
