/*
 * Turns jobs into byte records for the row operations of ObjectQueue, and back into jobs when
 * scanning. Writers encode the job first and enter the queue only with finished bytes, so an
 * encoding failure is logged without touching the spool or calling the error callback. Scans
 * decode each record and pass ownership of the job to the callback.
 */
#include "spool/JobQueue.h"

#include <string>

#include "job/Job.h"
#include "job/Step.h"
#include "sdo/Context.h"
#include "util/Debug.h"

int JobQueue::store(Job& job) {
  std::string bytes;
  if (!encodeObject(&job, bytes)) {
    dprintfx(D_ALWAYS, "JobQueue::store: job %s cannot be encoded\n", job.id().c_str());
    return -1;
  }
  return storeRecord("JobQueue::store", job.queueKey(), job.id(), bytes);
}

int JobQueue::storeNew(Job& job) {
  std::string bytes;
  if (!encodeObject(&job, bytes)) {
    dprintfx(D_ALWAYS, "JobQueue::store: job %s cannot be encoded\n", job.id().c_str());
    return -1;
  }
  return addRecord("JobQueue::store", job.queueKey(), job.id(), bytes);
}

int JobQueue::update(Job& job) {
  std::string bytes;
  if (!encodeObject(&job, bytes)) {
    dprintfx(D_ALWAYS, "JobQueue::update: job %s cannot be encoded\n", job.id().c_str());
    return -1;
  }
  // Only an existing row is changed, so updating a job already terminated answers -1 and does not
  // bring it back.
  return replaceRecord("JobQueue::update", job.queueKey(), job.id(), bytes);
}

int JobQueue::update(Step& step) {
  // A step is spooled only as part of its job, so its job is rewritten.
  Job* job = step.job();
  if (!job) {
    dprintfx(D_ALWAYS, "JobQueue::update: step %s has no job\n", step.id().c_str());
    return -1;
  }
  return update(*job);
}

int JobQueue::terminate(Job& job) {
  return removeRecord("JobQueue::terminate", job.queueKey());
}

int JobQueue::holds(int key) {
  return hasRecord("JobQueue::holds", key);
}

namespace {
// Hands one spooled job to fn, or logs a record that is no job; false then.
bool hand_job(const char* op, int key, const std::string& bytes, int (*fn)(Job*)) {
  Job* job = ObjectQueue::decodeAs<Job>(bytes);
  if (!job) {
    dprintfx(D_ALWAYS, "%s: the spooled job with key %d cannot be decoded\n", op, key);
    return false;
  }
  // With a null fn the job is freed here; the result of fn is ignored.
  ObjectQueue::handOver(job, fn);
  return true;
}
}  // namespace

int JobQueue::scan(int (*fn)(Job*)) {
  int handed = 0;
  // The rows are copied out before the first call, so fn may use this queue. With three rows, one
  // undecodable, the answer is 2.
  int rows = scanRecords("JobQueue::scan", [&](int key, const std::string& bytes) {
    if (hand_job("JobQueue::scan", key, bytes, fn)) ++handed;
  });
  return rows < 0 ? -1 : handed;
}

int JobQueue::scan_old_spool(int (*fn)(Job*), int& id) {
  // A record that does not decode makes the answer -1, but later ones are still read. If the
  // highest old key is 7 and the .dir file names no higher number, id becomes 9.
  return scanOldRecords(
      "JobQueue::scan_old_spool", "job_queue",
      [&](int key, const std::string& bytes) { return hand_job("JobQueue::scan_old_spool", key, bytes, fn); }, id);
}
