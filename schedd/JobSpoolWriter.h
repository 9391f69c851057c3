// JobSpoolWriter rewrites jobs in the spool's job queue on a thread of its
// own. A job is written whole, and writing it reads each of its steps under
// that step's lock; a thread that holds one step of a job for write and
// writes the job would wait for the holder of a sibling step doing the same,
// for ever. So nobody writes a job while holding a step lock: they post it
// here, and the writer, holding no step lock, writes each posted job with
// the state its steps have when it is written.
//
// A job posted again before it is written is written once. A job that has
// left the daemon's job tree is not written; terminating a job calls
// forget() between taking it out of the tree and removing its record, so a
// write in progress cannot bring the record back. Nor does a write make a
// record appear for a job that has none yet (one whose files are still
// arriving): it only replaces a stored record.
//
// Ownership: holds one job reference per posted job until it is written or
// dropped. Thread-safe. The writer thread starts with the first post.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

class Job;
class KmDaemon;

class JobSpoolWriter {
 public:
  explicit JobSpoolWriter(KmDaemon& daemon) : daemon_(daemon) {}
  ~JobSpoolWriter();
  JobSpoolWriter(const JobSpoolWriter&) = delete;
  JobSpoolWriter& operator=(const JobSpoolWriter&) = delete;

  // Posts job for a rewrite (null is ignored).
  void post(Job* job);
  // Drops a pending write of job and waits for a write of it in progress.
  void forget(Job* job);
  // Waits until every posted job is written, at most ms; true when done.
  bool drain(int ms);
  // Writes what is posted (at most ms), then stops the writer; later posts
  // are dropped.
  void stop(int ms);

 private:
  static void run(void* self);
  void work();
  void release(Job* job);

  KmDaemon& daemon_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Job*> pending_;
  Job* writing_ = nullptr;
  bool started_ = false;
  bool running_ = false;
  bool stopping_ = false;
};
