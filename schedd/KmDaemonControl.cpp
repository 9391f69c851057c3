// The daemon's service state (drain, flush, resume), the purge of a machine,
// and the drain and resume that a failing and a recovered spool ask for.
#include <unistd.h>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AdminMail.h"
#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "DrainLocalScheddCommand.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "LocalScheddQueue.h"
#include "ResumeLocalScheddCommand.h"
#include "ScheddMachine.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StartdVacateOutboundTransaction.h"
#include "spool/ObjectQueue.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

namespace {
const char kSpoolLock[] = "spoolErrorLock";

// This daemon's machine name, as the mails give it.
string machine_name(KmDaemon* d) {
  if (Machine* m = d->ownMachine()) {
    string n = m->name();
    m->rel_ref(__PRETTY_FUNCTION__);
    return n;
  }
  return local_host_name();
}

// Sends subject and body lines to the administrators (fwork/AdminMail.h).
void mail_administrators(const string& subject, const string* lines, int count) {
  string body;
  for (int i = 0; i < count; ++i) body += lines[i];
  ::mail_administrators(subject, body);
}

// Queues a new local command; the queue keeps it when it accepts it.
int queue_local(KmDaemon* d, OutboundTransAction* t) {
  t->get_ref(__PRETTY_FUNCTION__);
  int rc = d->queueLocalScheddCommand(t);
  t->rel_ref(__PRETTY_FUNCTION__);
  return rc;
}

// A recovered spool whose resume could not be queued: the context timer's
// next checks try again. Guarded by spoolErrorLock; one daemon per process.
bool g_resume_owed = false;

// Queues the resume of a daemon drained for the spool, or notes that it is
// owed when the local queue refuses it; a daemon not (or no longer) drained
// for the spool owes none.
void queue_spool_resume(KmDaemon* d) REQUIRES(d->spoolErrorLock) {
  int state = d->scheddState;
  g_resume_owed = false;
  if ((state != scheddDrained && state != scheddDraining) || d->drainedBeforeSpoolError) return;
  if (queue_local(d, new ResumeLocalScheddCommand)) return;
  g_resume_owed = true;
  dprintfx(D_ALWAYS,
           "ResumeSchedd: the resume of this Corva_schedd could not be queued; the next spool check tries "
           "again.\n");
}
}  // namespace

bool KmDaemon::scheddIsIdle() {
  CountGuard countHold(*this, TracedLock::READ, "KmDaemon::scheddIsIdle");
  bool idle = jobsRunning == 0 && jobsPending == 0 && jobsStarting == 0 && jobsRemovePending == 0;
  return idle;
}

const char* KmDaemon::closedToNewJobs() const {
  switch (scheddState.load()) {
    case scheddRunning:
      return nullptr;
    case scheddDrained:
      return "drained";
    case scheddDraining:
      return "draining";
    case scheddFlushed:
      return "flushed";
    case scheddFlushing:
      return "flushing";
    default:
      return "shutting down";
  }
}

void KmDaemon::drainCommand(bool fromSpoolError) {
  dprintfx(D_COMMAND_TRACE, "@@@ DrainSchedd\n");
  dprintfx(D_ALWAYS, "DRAIN_COMMAND: Schedd is draining.\n");
  scheddState.store(scheddIsIdle() ? scheddDrained : scheddDraining);
  dprintfx(D_ALWAYS, "DRAIN_COMMAND: scheddDrainedBeforeSpoolError : %s\n", fromSpoolError ? "false" : "true");
  drainedBeforeSpoolError = !fromSpoolError;
  context_timer.wakeup();
}

void KmDaemon::flushCommand() {
  dprintfx(D_COMMAND_TRACE, "@@@ FlushSchedd\n");
  dprintfx(D_TRANSACTION, "FLUSH_COMMAND: Schedd is flushing.\n");
  scheddState.store(scheddIsIdle() ? scheddFlushed : scheddFlushing);
  context_timer.wakeup();
}

void KmDaemon::resumeCommand() {
  dprintfx(D_ALWAYS, "RESUME_COMMAND: Schedd is resuming..\n");
  dprintfx(D_COMMAND_TRACE, "@@@ ResumeSchedd\n");
  drainedBeforeSpoolError = false;
  scheddState.store(scheddRunning);
  context_timer.wakeup();
}

void KmDaemon::purgeCommand(const char* machineName) {
  const char* name = machineName ? machineName : "";
  Machine* m = Machine::find_machine(name, 1);
  if (!m) {
    dprintfx(D_ALWAYS, "PURGE: Machine %s not known. Purge complete.\n", name);
    return;
  }
  if (auto* sm = dynamic_cast<ScheddMachine*>(m)) {
    // Each cancelled step order takes its step's write lock for its
    // clean-up; no step lock is held here.
    if (MachineQueue* q = sm->existingStartdQueue()) q->purgeQueue();
    sm->scanQueuedSteps(&KmDaemon::queueVacateOrder);
  }
  dprintfx(D_ALWAYS, "PURGE: All transactions to machine %s are purged.\n", name);
  m->rel_ref(__PRETTY_FUNCTION__);
}

void KmDaemon::queueVacateOrder(ScheddStep* ss) {
  KmDaemon* d = theKmDaemon;
  if (!ss || !ss->step || !d) return;
  StepLockGuard stepHold(ss, TracedLock::READ, "KmDaemon::queueVacateOrder");
  for (int i = 0; i < ss->machineListCount(); ++i) {
    CvMachine* m = ss->machine_list[i];
    auto* t = m ? new StartdVacateOutboundTransaction(ss, i, *d) : nullptr;
    if (t) t->get_ref("KmDaemon::queueVacateOrder");
    if (!t || !d->queueToStartd(m, t))
      dprintfx(D_ALWAYS, "REJECT_PROC: %s unable to queue vacate order to %s.\n", ss->ssid.c_str(),
               m ? m->name() : string::format("machine %d", i).c_str());
    if (t) t->rel_ref("KmDaemon::queueVacateOrder");
  }
  stepHold.release();
}

int KmDaemon::queueLocalScheddCommand(OutboundTransAction* t) {
  return LocalScheddQueue::instance().enQueue(t);
}

void KmDaemon::setSpoolError(const char* operation) {
  KmDaemon* d = theKmDaemon;
  const char* fn = "static void KmDaemon::setSpoolError(const char*)";
  const char* op = operation ? operation : "";
  dprintfx(D_ALWAYS, "DrainSchedd: spool access function %s failed, the spool filesytem is not available now.\n",
           op);
  if (!d) return;
  int state = d->scheddState;
  if (state == scheddDrained || state == scheddDraining) {
    dprintfx(D_FULLDEBUG, "DrainSchedd: This Corva_schedd has been drained already.\n");
    return;
  }
  bool set_here = false;
  TracedLock g(d->spoolErrorLock, TracedLock::WRITE, fn, __LINE__, kSpoolLock);
  if (!d->spoolError) {
    if (ObjectQueue::spoolWritable(d->spoolDirectory().c_str())) {
      dprintfx(D_ALWAYS,
               "DrainSchedd: access for spool directory successful. The Schedd will not be drained.\n");
      return;
    }
    d->spoolError = true;
    d->errorSpoolFile = op;
    g_resume_owed = false;
    set_here = true;
  }
  g.release();
  if (!set_here) {
    dprintfx(D_FULLDEBUG, "DrainSchedd: This Corva_schedd is being drained now.\n");
    return;
  }
  sendSpoolFailureMail(op);
  if (!queue_local(d, new DrainLocalScheddCommand)) {
    // Nothing will drain the daemon, so no failure episode is in force: the
    // next failing operation starts one again.
    dprintfx(D_ALWAYS,
             "DrainSchedd: the drain of this Corva_schedd could not be queued; the next spool failure "
             "tries again.\n");
    TracedLock g(d->spoolErrorLock, TracedLock::WRITE, fn, __LINE__, kSpoolLock);
    d->spoolError = false;
    return;
  }
  dprintfx(D_ALWAYS, "DrainSchedd: This Corva_schedd will be drained now.\n");
}

void KmDaemon::checkSpool() {
  KmDaemon* d = theKmDaemon;
  const char* fn = "static void KmDaemon::checkSpool()";
  dprintfx(D_FULLDEBUG, "%s: Entered.\n", fn);
  if (!d) return;
  TracedLock g(d->spoolErrorLock, TracedLock::WRITE, fn, __LINE__, kSpoolLock);
  if (!d->spoolError) {
    dprintfx(D_FULLDEBUG, "CheckSpool: this schedd doesn't hit spool failure problem, Ignored.\n");
    // The recovery was mailed already; only the resume is still to come.
    if (g_resume_owed && ObjectQueue::spoolWritable(d->spoolDirectory().c_str())) queue_spool_resume(d);
  } else {
    dprintfx(D_FULLDEBUG, "CheckSpool: The schedd hit spool failure issue, check if spool can be recovered.\n");
    if (ObjectQueue::spoolWritable(d->spoolDirectory().c_str())) {
      dprintfx(D_ALWAYS, "ResumeSchedd: the spool file system has been recovered now.\n");
      sendSpoolRecoveryMail();
      d->spoolError = false;
      queue_spool_resume(d);
    }
  }
}

void KmDaemon::sendSpoolFailureMail(const char* function) {
  KmDaemon* d = theKmDaemon;
  if (!d) return;
  dprintfx(D_ALWAYS, "%s: Send Corvane Problem email to Corvane admin.\n", __PRETTY_FUNCTION__);
  string host = machine_name(d);
  string spool = d->spoolDirectory();
  string subject = catalog_text(21, 32, "Corvane Problem\n");
  string lines[2];
  lines[0] = dprintfToBuf(D_CATALOG, 30, 54,
                          "%1$s: 2539-780 An error occurred in the function %2$s on %3$s while attempting to read "
                          "or update the file %4$s in the spool directory %5$s.\n",
                          d->myName(), function ? function : "", host.c_str(), "", spool.c_str());
  dprintfx(D_ALWAYS, "%s\n", lines[0].c_str());
  lines[1] = dprintfToBuf(D_CATALOG, 21, 54,
                          "Cannot access the Corvane spool file system, %1$s, on machine %2$s. The Corva_schedd "
                          "daemon will be drained on the machine.\n\n",
                          spool.c_str(), host.c_str());
  dprintfx(D_ALWAYS, "%s\n", lines[1].c_str());
  mail_administrators(subject, lines, 2);
}

void KmDaemon::sendSpoolRecoveryMail() {
  KmDaemon* d = theKmDaemon;
  if (!d) return;
  dprintfx(D_ALWAYS, "%s: Send Corvane Recovery email to Corvane admin.\n", __PRETTY_FUNCTION__);
  string host = machine_name(d);
  string spool = d->spoolDirectory();
  string subject = catalog_text(21, 53, "Corvane Recovery\n");
  string line = dprintfToBuf(D_CATALOG, 21, 55,
                             "The Corvane spool file system, %1$s, on machine %2$s can be accessed again. This "
                             "Corva_schedd daemon will be resumed.\n\n",
                             spool.c_str(), host.c_str());
  dprintfx(D_ALWAYS, "%s\n", line.c_str());
  mail_administrators(subject, &line, 1);
}
