// Contact with the central manager and the resource manager.
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "KmDaemon.h"
#include "ResetCMOutboundTransaction.h"
#include "ResetResMgrOutboundTransaction.h"
#include "SendCvMachineOutboundTransaction.h"
#include "SendCvMachineResMgrOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

namespace {
// Queues a new transaction; the queue keeps it when it accepts it.
template <typename T>
int queue_new(T* t, int (CvNetProcess::*queue)(OutboundTransAction*), KmDaemon* d) {
  t->get_ref(__PRETTY_FUNCTION__);
  int rc = (d->*queue)(t);
  t->rel_ref(__PRETTY_FUNCTION__);
  return rc;
}

CvMachine* own_record(KmDaemon* d) {
  Machine* m = d->ownMachine();
  auto* c = dynamic_cast<CvMachine*>(m);
  if (!c && m) m->rel_ref(__PRETTY_FUNCTION__);
  return c;
}
}  // namespace

int KmDaemon::resetCM() {
  return queue_new(new ResetCMOutboundTransaction(), &CvNetProcess::queueNegotiator, this);
}

int KmDaemon::resetResMgr() {
  string host = managerQueues().resourceManager();
  return queue_new(new ResetResMgrOutboundTransaction(&job_keys, host), &CvNetProcess::queueResourceManager, this);
}

void KmDaemon::drainNegotiator() {
  if (!managerQueues().drainCentralManager(kDrainNegotiatorMs))
    dprintfx(D_ALWAYS, "%s: the queue to the central manager did not drain within %d seconds.\n",
             __PRETTY_FUNCTION__, kDrainNegotiatorMs / 1000);
  if (!cmNotices().drainQueue(kDrainNegotiatorMs))
    dprintfx(D_ALWAYS, "%s: the job updates to the central manager did not drain within %d seconds.\n",
             __PRETTY_FUNCTION__, kDrainNegotiatorMs / 1000);
}

int KmDaemon::cmRecovery(string cm, int timeout) {
  int threshold = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarCentralManagerTimeout) : 0;
  return cmTimeoutToMaster(cm, timeout, threshold);
}

void KmDaemon::updateCvMachine() {
  CvMachine* own = own_record(this);
  if (!own) return;
  ScheddTreeGuard treeLock(*this, TracedLock::READ, "KmDaemon::updateCvMachine");
  int steps = globalScheddStepTree.count;
  treeLock.release();
  // The record is encoded by the notices under the same lock.
  TracedLock record(own->recordLock(), TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "machine record");
  CountGuard countHold(*this, TracedLock::WRITE, "KmDaemon::updateCvMachine");
  own->set_int(CV_VarScheddRunning, jobsRunning);
  own->set_int(CV_VarScheddPending, jobsPending);
  own->set_int(CV_VarScheddStarting, jobsStarting);
  own->set_int(CV_VarScheddIdle, jobsIdle);
  own->set_int(CV_VarScheddUnexpanded, jobsUnexpanded);
  own->set_int(CV_VarScheddHeld, jobsHeld);
  own->set_int(CV_VarScheddRemoved, jobsRemoved);
  own->set_int(CV_VarScheddRemovePending, jobsRemovePending);
  own->set_int(CV_VarScheddCompleted, jobsCompleted);
  own->set_int(CV_VarScheddNotRun, jobsNotRun);
  countHold.release();
  own->set_schedd_state(scheddState);
  own->set_int(CV_VarScheddTotalJobs, steps);
  record.release();
  if (steps != 0) {
    dprintfx(D_TRANSACTION, "updateCvMachine: Total job steps in ScheddTree: %d\n", steps);
    displayScheddStepTree("updateCvMachine");
  }
  own->rel_ref(__PRETTY_FUNCTION__);
}

int KmDaemon::updateCentralManager() {
  updateCvMachine();
  CvMachine* own = own_record(this);
  if (!own) return 0;
  OutboundTransAction* t;
  {
    TracedLock record(own->recordLock(), TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "machine record");
    t = new SendCvMachineOutboundTransaction(own);
  }
  int rc = queue_new(t, &CvNetProcess::queueCollector, this);
  own->rel_ref(__PRETTY_FUNCTION__);
  return rc;
}

int KmDaemon::updateResourceManager() {
  updateCvMachine();
  CvMachine* own = own_record(this);
  if (!own) return 0;
  OutboundTransAction* t;
  {
    TracedLock record(own->recordLock(), TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "machine record");
    t = new SendCvMachineResMgrOutboundTransaction(own);
  }
  int rc = queue_new(t, &CvNetProcess::queueResourceManager, this);
  own->rel_ref(__PRETTY_FUNCTION__);
  return rc;
}

namespace {
void flag_write(Semaphore& lock, const char* fn, int acquire_line, int release_line, bool& flag, bool value) {
  TracedLock g(lock, TracedLock::WRITE, fn, acquire_line, fn, release_line);
  flag = value;
}

bool flag_read(Semaphore& lock, const char* fn, int acquire_line, int release_line, bool& flag) {
  TracedLock g(lock, TracedLock::READ, fn, acquire_line, fn, release_line);
  return flag;
}
}  // namespace

int KmDaemon::switchTableIndex() {
  const char* fn = "virtual int KmDaemon::switchTableIndex()";
  TracedLock g(indexST_lock, TracedLock::WRITE, fn, 617, fn, 619);
  int v = indexST++;
  return v;
}

void KmDaemon::pleaseSendResetCM() {
  flag_write(sendResetCM_lock, "void KmDaemon::pleaseSendResetCM()", 668, 670, sendResetCM, true);
}

void KmDaemon::resetSendResetCM() {
  flag_write(sendResetCM_lock, "void KmDaemon::resetSendResetCM()", 673, 675, sendResetCM, false);
}

bool KmDaemon::doISendResetCM() {
  return flag_read(sendResetCM_lock, "bool KmDaemon::doISendResetCM()", 679, 681, sendResetCM);
}

void KmDaemon::pleaseSendResetResmgr() {
  flag_write(sendResetResmgr_lock, "void KmDaemon::pleaseSendResetResmgr()", 686, 688, sendResetResmgr, true);
}

void KmDaemon::resetSendResetResmgr() {
  flag_write(sendResetResmgr_lock, "void KmDaemon::resetSendResetResmgr()", 691, 693, sendResetResmgr, false);
}

bool KmDaemon::doISendResetResmgr() {
  return flag_read(sendResetResmgr_lock, "bool KmDaemon::doISendResetResmgr()", 697, 699, sendResetResmgr);
}
