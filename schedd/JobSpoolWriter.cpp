/*
 * Runs one background thread that takes posted jobs in order and updates their stored records.
 * lock_ guards the list, writing_ and the three flags, but is let go while a job is written, so
 * posting does not wait for the disk. A job moves from pending_ to writing_ within one hold of the
 * lock, so drain and forget cannot miss it in between. changed_ serves all waiters, which is why
 * each change wakes all of them.
 */
#include "JobSpoolWriter.h"

#include <algorithm>
#include <chrono>

#include "job/Job.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "ScheddJob.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
const char* kLabel = "JobSpoolWriter";
}

JobSpoolWriter::~JobSpoolWriter() {
  // Zero leaves no time for pending jobs, but stop still waits for the thread to end, so work()
  // cannot outlive the object.
  stop(0);
}

void JobSpoolWriter::post(Job* job) {
  if (!job) return;
  std::unique_lock<std::mutex> g(lock_);
  if (stopping_) return;
  // Only the pending list is searched. A job being written at this moment is queued again, because
  // its latest change may have come too late for that write.
  if (std::find(pending_.begin(), pending_.end(), job) != pending_.end()) return;
  job->get_ref(kLabel);
  pending_.push_back(job);
  if (!started_) {
    started_ = true;
    running_ = true;
    ThreadAttrs attrs;
    if (Thread::start(attrs, &JobSpoolWriter::run, this, 0, "JobSpoolWriter") < 0) {
      dprintfx(D_ALWAYS, "JobSpoolWriter: Cannot start the thread that writes jobs to the spool.\n");
      running_ = false;
      started_ = false;
      // lock_ has been held since the push, so the last entry is this job. With started_ cleared,
      // the next post tries to start the thread again.
      pending_.pop_back();
      g.unlock();
      release(job);
      return;
    }
  }
  changed_.notify_all();
}

void JobSpoolWriter::forget(Job* job) {
  Job* dropped = nullptr;
  {
    std::unique_lock<std::mutex> g(lock_);
    auto it = std::find(pending_.begin(), pending_.end(), job);
    if (it != pending_.end()) {
      dropped = *it;
      pending_.erase(it);
      // A drain may be waiting for this very job to leave the list.
      changed_.notify_all();
    }
    changed_.wait(g, [&] { return writing_ != job; });
  }
  // Done without lock_, as this may be the job's last reference.
  if (dropped) release(dropped);
}

bool JobSpoolWriter::drain(int ms) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] {
    // With no thread running the list would not shrink, so the wait ends at once and the result
    // depends on whether jobs are left.
    return (pending_.empty() && !writing_) || !running_;
  }) && pending_.empty();
}

void JobSpoolWriter::stop(int ms) {
  drain(ms);
  std::deque<Job*> left;
  {
    std::unique_lock<std::mutex> g(lock_);
    stopping_ = true;
    changed_.notify_all();
    // The thread looks at stopping_ only between jobs, so this wait has no time limit; ms bounds
    // just the drain.
    changed_.wait(g, [&] { return !running_; });
    left.swap(pending_);
  }
  if (!left.empty())
    dprintfx(D_ALWAYS, "JobSpoolWriter: %d job(s) were not written to the spool.\n",
             static_cast<int>(left.size()));
  for (Job* j : left) release(j);
}

void JobSpoolWriter::run(void* self) {
  static_cast<JobSpoolWriter*>(self)->work();
}

void JobSpoolWriter::work() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    changed_.wait(g, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) break;
    Job* job = pending_.front();
    pending_.pop_front();
    writing_ = job;
    g.unlock();
    // A job that has left the daemon is not written back.
    string id = job->id();
    ScheddJob* sj = daemon_.findJob(id);
    // The pointers are compared because another Job may by now be in the tree under the same id.
    bool current = sj && static_cast<Job*>(sj->_job) == job;
    if (sj) sj->rel_jobRef(kLabel);
    if (current && daemon_.jobQueue && daemon_.jobQueue->update(*job) < 0)
      dprintfx(D_ALWAYS, "JobSpoolWriter: Cannot update job %s in spool.\n", id.c_str());
    // Released before writing_ is cleared, so when forget returns the writer no longer holds its
    // reference.
    release(job);
    g.lock();
    writing_ = nullptr;
    changed_.notify_all();
  }
  running_ = false;
  changed_.notify_all();
}

void JobSpoolWriter::release(Job* job) {
  job->rel_ref(kLabel);
}
