// The scheduling daemon's history files: made from the configuration, one
// record appended per ended step.
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "history/JobHistoryFile.h"
#include "history/ReservationHistoryFile.h"
#include "job/Job.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

namespace {
// The cluster's accounting bits are the history files' bits.
static_assert(CvCluster::A_ON == HistoryFile::A_ON && CvCluster::A_DETAIL == HistoryFile::A_DETAIL &&
                  CvCluster::A_RES == HistoryFile::A_RES,
              "ACCT bits differ between the configuration and the history files");

void delete_history_files(JobHistoryFile*& job, ReservationHistoryFile*& reservation) {
  // The destructors close each file under its own lock.
  delete job;
  job = nullptr;
  delete reservation;
  reservation = nullptr;
}
}  // namespace

void KmDaemon::initHistoryFiles() {
  const char* fn = "void KmDaemon::initHistoryFiles()";
  CvCluster* c = CvConfig::this_cluster;
  int configured = c ? c->get_acct_flags() : -1;
  TracedLock g(history_lock, TracedLock::WRITE, fn, __LINE__, "History Files Lock");
  if (configured >= 0) accountingFlags = configured;
  int flags = accountingFlags;
  delete_history_files(jobHistory, reservationHistory);
  if (flags & HistoryFile::A_ON)
    jobHistory = new JobHistoryFile(c ? c->get_history_path() : string(), accountingFlags);
  if (flags & HistoryFile::A_RES)
    reservationHistory = new ReservationHistoryFile(
        c ? c->get_reservation_history_path() : string(), accountingFlags);
}

void KmDaemon::closeHistoryFiles() {
  const char* fn = "void KmDaemon::closeHistoryFiles()";
  TracedLock g(history_lock, TracedLock::WRITE, fn, __LINE__, "History Files Lock");
  delete_history_files(jobHistory, reservationHistory);
}


void KmDaemon::historyShareLock(const char* caller) { traced_lock_read(history_lock, caller, __LINE__, "History Files Lock"); }

void KmDaemon::historyUnLock(const char* caller) { traced_unlock(history_lock, caller, __LINE__, "History Files Lock"); }

namespace {
// REQUIRES the step held for write. See KmDaemon::appendStepHistory. The
// step's history-written flag is stored with it, so a step read back from
// the spool is appended here only when its record was never written (or
// written just before a crash that came before the step was stored again:
// then its record is in the file twice).
int append_once(KmDaemon* d, Step* step) {
  const char* fn = "int append_once(KmDaemon*, Step*)";
  if (!step || step->historyWritten() || !step->accountingOn()) return 0;
  int written = 0;
  HistoryShareGuard historyHold(*d, fn);
  // append sets the step's history-written flag.
  if (d->jobHistory && (d->accountingFlags & HistoryFile::A_ON)) written = d->jobHistory->append(step);
  return written;
}
}  // namespace

int KmDaemon::appendStepHistory(ScheddStep* ss) {
  if (!ss || !ss->step) return 0;
  return append_once(this, ss->step);
}

void KmDaemon::appendJobHistory(Job* job) {
  const char* fn = "void KmDaemon::appendJobHistory(Job*)";
  if (!job || !(accountingFlags & HistoryFile::A_ON)) return;
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    if (!s->accountingOn()) continue;
    s->stepLock(Step::STEP_LOCK_WRITE, fn, __LINE__);
    if (append_once(this, s)) startPreserveStepThread(s);
    s->stepLock(Step::STEP_LOCK_RELEASE, fn, __LINE__);
  }
}
