// JobQueue is the scheduling daemon's persistent job queue: the spool rows of
// kind "Job" in the shared spool database (ObjectQueue.h), one row per job,
// keyed by the job's job queue key and holding the job with all its steps.
// Its ids come from the next-id key "CvObject.Job.next" unless set otherwise.
//
// Failure results: every operation answers a negative value when the spool
// cannot be read or written (after calling the error callback with the
// operation's name). Thread safety and durability as for ObjectQueue.
// Ownership: store/update/terminate only read the job; scan hands every job
// it decodes (reference count 0) to the callback, which owns it.
#pragma once

#include "spool/ObjectQueue.h"

class Job;
class Step;

class JobQueue : public ObjectQueue {
 public:
  JobQueue(const char* spool_dir, int flags, int mode, ErrorCallback on_error)
      : ObjectQueue("Job", spool_dir, flags, mode, on_error) {}

  // Writes the job under its job queue key (replacing an older copy); 0 once
  // it is durable, -1 on failure.
  int store(Job& job);
  // Writes a new job: 1 when its key is taken by a stored job already
  // (nothing is written), 0 once durable, -1 on failure.
  int storeNew(Job& job);
  // Rewrites a stored job; -1 on failure or when the job was never stored.
  int update(Job& job);
  // Rewrites the job that owns the step; -1 when the step has no job.
  int update(Step& step);
  // Removes the job from the spool (0 also when it was not there), -1 on
  // failure.
  int terminate(Job& job);
  // 1 when a job is stored under that job queue key, 0 when none is, -1 on
  // failure.
  int holds(int key);
  // Calls fn once per stored job, in key order; answers the number of jobs
  // handed over, or -1 when the spool cannot be read. A record that does not
  // decode is logged and skipped.
  int scan(int (*fn)(Job*));
  // Reads the jobs of the old spool pair "job_queue.pag"/"job_queue.dir" and
  // hands each to fn (which owns it; fn typically stores it in this queue).
  // Negative when not every job could be read; id as for
  // ObjectQueue::scanOldRecords.
  int scan_old_spool(int (*fn)(Job*), int& id);
};
