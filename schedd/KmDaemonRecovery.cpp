// The spool read back at start: reservations, jobs and fair-share data,
// with the migration of a spool of an earlier version first.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "FairShare/FairShareHashtable.h"
#include "config/CvMachine.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "reservation/Reservation.h"
#include "JobSpoolFiles.h"
#include "KmDaemon.h"
#include "util/TimeText.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "FairShare/FairShareQueue.h"
#include "spool/JobQueue.h"
#include "spool/ReservationQueue.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

namespace {
// A stat that fails for whatever reason counts as absent, so a path that cannot be reached is
// treated like one that is not there.
bool exists(const string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The old .pag/.dir pair of a queue: present, and removed after migrating.
struct OldSpool {
  // Only the two paths are built here and the disk is not touched. With dir "/spool" and base
  // "job_queue" they are /spool/job_queue.pag and /spool/job_queue.dir.
  OldSpool(const string& dir, const char* base)
      : pag(dir + "/" + base + ".pag"), dirf(dir + "/" + base + ".dir") {}
  // One file of the pair is enough, so a pair of which only half was removed still counts as an
  // old spool at the next start.
  bool present() const { return exists(pag) || exists(dirf); }
  // The results of unlink are ignored, because present() also accepts a pair of which one file is
  // already gone.
  void remove() const {
    unlink(pag.c_str());
    unlink(dirf.c_str());
  }
  string pag, dirf;
};

// Callback of scan_old_spool in readJobQueue. It moves one job into the current queue and gives
// the object up; nothing enters the daemon's trees here, since the scan of the current queue that
// follows delivers the job again through job_from_spool.
int job_from_old_spool(Job* job) {
  KmDaemon* d = KmDaemon::theKmDaemon;
  int rc = d->jobQueue->store(*job);
  if (rc < 0)
    dprintfx(D_ALWAYS,
             "Unable to store job %s from previous spool into the current job spool. The job must be discarded.\n",
             job->id().c_str());
  // Reached on success and on failure alike, after the message that still reads the job's id.
  release_element(job);
  return rc;
}

int reservation_from_old_spool(Reservation* r) {
  KmDaemon* d = KmDaemon::theKmDaemon;
  int rc = d->reservationQueue->store(*r);
  if (rc < 0)
    dprintfx(D_ALWAYS,
             "Unable to store reservation %s from previous spool into the current reservation spool. The "
             "reservation must be discarded.\n",
             r->id().c_str());
  release_element(r);
  return rc;
}

// Unlike jobs and reservations, the record is deleted outright rather than released. The table
// argument stays unused: the record goes only to the queue, and readFairShareQueue has the table
// read that queue afterwards.
int fairsharedata_from_old_spool(FairShareData* data, FairShareHashtable*) {
  KmDaemon* d = KmDaemon::theKmDaemon;
  int rc = d->fairshareQueue->store(*data);
  if (rc < 0)
    dprintfx(D_ALWAYS,
             "Unable to store FairShareData %s from previous spool into the current fairshare spool. The "
             "FairShareData must be discarded.\n",
             data->getName().c_str());
  delete data;
  return rc;
}

// Runs for each stored reservation while readReservationQueue holds the reservation tree lock for
// write, so it takes no lock itself. The return value is 0 for a duplicate too, which keeps a
// repeated record from being reported as a failed one.
int reservation_from_spool(Reservation* r) {
  KmDaemon* d = KmDaemon::theKmDaemon;
  const string& id = r->id();
  // The first record with an id wins; a later one is released. The id is a reference into r, so it
  // must not be read after that release.
  if (d->globalScheddReservationTreePath.locate_value(&id)) {
    release_element(r);
    return 0;
  }
  d->globalScheddReservationTreePath.insert_element(r);
  // This reference belongs to the tree. KmDaemon::shutdown gives it back when it takes the
  // reservation out again.
  r->get_ref(__PRETTY_FUNCTION__);
  dprintfx(D_RESERVATION,
           "RES: KmDaemon::reservationFromSpool: Reservation %s has been added to "
           "globalScheddReservationTreePath(size=%d).\n",
           id.c_str(), d->globalScheddReservationTree.count);
  string text;
  dprintfx(D_RESERVATION, "\n%s\n", r->to_string(text).c_str());
  return 0;
}

// Jobs are only collected during the scan. They enter the daemon's trees in doScanQueueJob, after
// jobs lacking executables have been dropped. The reference taken here keeps a job alive while it
// is on spool_list and is released under the same label by whoever takes it off.
int job_from_spool(Job* job) {
  job->get_ref("KmDaemon::jobFromSpool");
  KmDaemon::theKmDaemon->spool_list.insert_last(job);
  return 0;
}

// Whether the job's record can stand without all of its executables in the
// spool: a job of another cluster or an interactive one never had them here,
// and a distributing scale-across job gives its files up once the central
// manager has it.
bool needs_executables(Job* job) {
  if (job->clusterInfo() || job->stepType() != Job::BATCH) return false;
  Job::cursor_t c = nullptr;
  Step* first = job->getFirstJobStep(c);
  // A batch job without any step yields a null first step and therefore counts as needing its
  // executables.
  return !(first && first->getStepVars().flagIsSet(STEPVARS_FLAG_DISTRIBUTE));
}

// Takes the local batch jobs whose executables are missing out of the list
// and their records out of the queue: such a job can never run. An older
// version stored the record before the files arrived and died in between,
// or the daemon died while ending the job, between its files and its
// record. Their other files go with the files that no job owns.
void drop_jobs_without_executables(KmDaemon& d) {
  const char* fn = "void KmDaemon::readJobQueue()";
  UiList<Job>::cursor_t cur = nullptr;
  for (Job* job = d.spool_list.next(cur); job; job = d.spool_list.next(cur)) {
    // The value is the number of a missing executable, or -1 when none is missing or the job needs
    // none. Number 0 is a valid result, hence the test for less than zero.
    int missing = needs_executables(job) ? JobSpoolFiles::missingExecutable(d.spoolDirectory(), *job) : -1;
    if (missing < 0) continue;
    string exe = JobSpoolFiles::executable(d.spoolDirectory(), job->queueKey(), missing);
    dprintfx(D_ALWAYS,
             "%s: Job %s lacks its executable %s in the spool, removing the job from the job queue.\n", fn,
             job->id().c_str(), exe.c_str());
    // A record that cannot be removed is only logged. The job still leaves the list, so it is not
    // queued in this run.
    if (d.jobQueue->terminate(*job) < 0)
      dprintfx(D_ALWAYS, "%s: Cannot remove job %s from the job queue.\n", fn, job->id().c_str());
    d.spool_list.delete_next(cur);
    // The list's reference goes last, since the terminate call and the messages still use the job.
    job->rel_ref("KmDaemon::jobFromSpool");
  }
}

}  // namespace

void KmDaemon::readReservationQueue() {
  OldSpool old(spoolDirectory(), "reservation_queue");
  if (reservationQueue && old.present()) {
    dprintfx(D_ALWAYS,
             "A reservation spool from a previous version of Corvane has been found. Migrating data to the new "
             "spool format.\n");
    int id = 0;
    if (reservationQueue->scan_old_spool(reservation_from_old_spool, id) < 0)
      dprintfx(D_ALWAYS, "SPOOL ERROR: Not all Reservation data could be migrated from the previous spool.\n");
    reservationQueue->setNextID(id - 1);
    old.remove();
  }
  ReservationTreeGuard resTreeLock(*this, TracedLock::WRITE, __PRETTY_FUNCTION__);
  dprintfx(D_RESERVATION, "RES: Calling KmDaemon::readReservationQueue\n");
  // A daemon without a reservation queue is handled like a failed scan, and both end the process
  // with code 28.
  int rc = reservationQueue ? reservationQueue->scan(reservation_from_spool) : -1;
  if (rc == -1) {
    // Released by hand because exit() does not run the destructors of local objects, the guard
    // among them.
    resTreeLock.release();
    dprintfx(D_ALWAYS,
             "SPOOL ERROR: failed to read reservation data from spool due to spool eror. \nThis process will "
             "exit now.\n");
    exit(28);
    return;
  }
  dprintfx(D_RESERVATION, "RES: %s: Reservation Queue scanned\n", __PRETTY_FUNCTION__);
}

// The order matters: old records are migrated first so that one scan sees them all, incomplete
// jobs are dropped before stray files are removed, the remaining jobs are inserted, and only then
// are the steps requeued. A failed scan ends the process instead of going on with a partial queue.
void KmDaemon::readJobQueue() {
  const char* fn = "void KmDaemon::readJobQueue()";
  dprintfx(D_COMMAND_TRACE, "Reading job queue\n");
  OldSpool old(spoolDirectory(), "job_queue");
  if (jobQueue && old.present()) {
    dprintfx(D_ALWAYS,
             "A job spool from a previous version of Corvane has been found. Migrating data to the new spool "
             "format.\n");
    int id = 0;
    if (jobQueue->scan_old_spool(job_from_old_spool, id) < 0)
      dprintfx(D_ALWAYS, "SPOOL ERROR: Not all Job data could be migrated from the previous spool.\n");
    jobQueue->setNextID(id - 1);
    old.remove();
  }
  if (!jobQueue || jobQueue->scan(job_from_spool) == -1) {
    dprintfx(D_ALWAYS,
             "SPOOL ERROR: failed to read job data from spool due to spool error. This process will exit now.\n");
    exit(28);
  }
  drop_jobs_without_executables(*this);
  if (removeJobFilesFromSpool() != 0)
    dprintfx(D_ALWAYS, "%s: Error during recovery processing of jcf and executable files.\n", fn);
  // Taken before the loop, which empties the list.
  int count = spool_list.size();
  while (Job* job = spool_list.delete_first()) {
    doScanQueueJob(job);
    job->rel_ref("KmDaemon::jobFromSpool");
  }
  dprintfx(D_ALWAYS, "%s: Job Queue scanned -- Job count = %d\n", fn, count);
  dprintfx(D_COMMAND_TRACE, "Done reading job queue\n");
  requeueAllSteps();
  dprintfx(D_COMMAND_TRACE, "Done requeuing all steps\n");
}

// Rebuilds the working state of one job from its record. A job that is not a KmJob, or that
// insertJob turns down, is left out with its steps; the caller still drops its own reference.
void KmDaemon::doScanQueueJob(Job* job) {
  auto* km = dynamic_cast<KmJob*>(job);
  if (!km || insertJob(km, 1) != 0) return;
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    if (s->dispatchTime())
      dprintfx(D_ALWAYS, "doScanQueue: Step %s was dispatched at %s.\n", s->id().c_str(),
               NLS_Time_r(s->dispatchTime()).c_str());
    ScheddStep* ss = findStep(s->id(), "doScanQueueJob");
    if (ss) {
      StepLockGuard stepHold(ss, TracedLock::WRITE, "doScanQueueJob");
      KmStep* ks = ss->step;
      Status::state_code machine_state = ks ? ks->establishMachineState() : Status::STATE_IDLE;
      // Read once before the loop, so every machine of the step is given the same answer.
      bool create = s->machineUsageCount() == 0;
      bool machine_failure = s->getStepVars().flagIsSet(STEPVARS_FLAG_PENDING_MACHFAILURE);
      CvMachine* failed = nullptr;
      for (int i = 0; i < ss->machineListCount(); ++i) {
        CvMachine* m = ss->machine_list[i];
        Status* st = m ? s->machineStatus(m->name()) : nullptr;
        if (!st) continue;
        ss->initDispatchUsage(m, st, create);
        // With a failure pending, idle machines are not requeued; only the first machine marked
        // down is picked. For statuses running, down, down, failed becomes the machine at index 1.
        if (machine_failure) {
          if (!failed && st->state() == Status::STATE_MACHINE_DOWN) failed = m;
        } else if (st->state() == Status::STATE_IDLE) {
          ss->requeueStep(i, machine_state);
        }
      }
      dprintfx(D_ALWAYS, "doScanQueueJob: Step %s is marked %s.\n", s->id().c_str(),
               Step::stateName(s->state()));
      if (failed) {
        // The failure of the machine was stored but not yet applied when the
        // daemon stopped: replay it.
        s->getStepVars().clearFlag(STEPVARS_FLAG_PENDING_MACHFAILURE);
        // Taken for the new thread before it starts, because the thread may run to its end before
        // start returns. If no thread starts, the reference is given back below.
        ss->get_stepRef("doScanQueueJob");
        ThreadAttrs attrs;
        int rc = Thread::start(attrs, &KmDaemon::startJobStatusCommand, ss, failed, 1, "startJobStatusCommand");
        if (rc < 0) {
          dprintfx(D_ALWAYS, "doScanQueueJob: Cannot start thread to update status for step %s.  rc = %d\n",
                   s->id().c_str(), rc);
          ss->rel_stepRef("doScanQueueJob");
        } else {
          dprintfx(D_TRANSACTION, "doScanQueueJob: Thread TI-%d successfully started to perform jobStatusCommand.\n",
                   rc);
        }
      } else if (ks) {
        switch (s->state()) {
          case Step::STATE_COMPLETED:
          case Step::STATE_REMOVED:
            if (ss->machineListCount() > 0) {
              // The execution daemons may still keep the step's files.
              Vector<Vector<string>> nodes(0, 5);
              ks->getStartdNodes(nodes);
              removeStartdFiles(ks, nodes);
            }
            break;
          default:
            if (Step::isRunningLikeNotMigrating(s->state())) verifyJobStatus(ss);
            break;
        }
      }
      // The lock is let go before the step reference, as the guard works on ss and must not
      // outlive it.
      stepHold.release();
      ss->rel_stepRef("doScanQueueJob");
    }
    if (s->mode() == Step::PARALLEL && job->schedulerId() != kCorvaSchedulerId) job_keys.recordJobKey(s, s->jobKey());
  }
}

// Works in two passes. The steps are gathered with a reference each under the tree's read lock,
// then handled one at a time under their own write lock after the tree is released. The references
// keep a step valid if it leaves the tree in between.
void KmDaemon::requeueAllSteps() {
  const char* fn = "void KmDaemon::requeueAllSteps()";
  std::vector<ScheddStep*> steps;
  ScheddTreeGuard treeLock(*this, TracedLock::READ, fn);
  BT_Path::Levels levels(0, 5);
  for (ScheddStep* ss = globalScheddStepTreePath.locate_first(levels); ss;
       ss = globalScheddStepTreePath.locate_next(levels)) {
    ss->get_stepRef(fn);
    steps.push_back(ss);
  }
  treeLock.release();
  for (ScheddStep* ss : steps) {
    StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
    // Cleared under the step's write lock and before requeueStep, so the requeue already sees a
    // step that is past its initialization.
    ss->flags &= ~INITIALIZING;
    // A machine status keeps no energy readings, so nothing is copied back
    // into working values here.
    if (ss->step) requeueStep(ss, ss->step->state());
    stepHold.release();
    ss->rel_stepRef(fn);
  }
}

void KmDaemon::readFairShareQueue() {
  OldSpool old(spoolDirectory(), "fair_share_queue");
  if (fairshareQueue && old.present()) {
    dprintfx(D_ALWAYS,
             "A fairshare spool from a previous version of Corvane has been found. Migrating data to the new "
             "spool format.\n");
    int id = 0;
    if (fairshareQueue->scan_old_spool(fairsharedata_from_old_spool, globalScheddFairShareHashtable, id) < 0)
      dprintfx(D_ALWAYS, "SPOOL ERROR: Not all FairShareData objects could be migrated from the previous spool.\n");
    fairshareQueue->setNextID(id - 1);
    old.remove();
  }
  // The pointers are cut to unsigned to match %x, so where pointers have 64 bits only the low 32
  // are printed.
  dprintfx(D_FAIRSHARE, "FAIRSHARE: fairShareQueue = %x, &fairShareQueue = %x\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(fairshareQueue)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&fairshareQueue)));
  // The table gets the address of the member, not the queue pointer itself, and so follows a later
  // change of the member. It must be set before the read that comes next.
  globalScheddFairShareHashtable->setFairShareQueue(&fairshareQueue);
  if (!globalScheddFairShareHashtable->readFairShareQueue()) {
    dprintfx(D_ALWAYS,
             "SPOOL ERROR: failed to read fairshare data from spool due to spool error. This process will exit "
             "now.\n");
    exit(28);
  }
}
