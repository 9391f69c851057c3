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

int JobQueue::update(Job& job) {
  std::string bytes;
  if (!encodeObject(&job, bytes)) {
    dprintfx(D_ALWAYS, "JobQueue::update: job %s cannot be encoded\n", job.id().c_str());
    return -1;
  }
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

int JobQueue::scan(int (*fn)(Job*)) {
  int handed = 0;
  int rows = scanRecords("JobQueue::scan", [&](int key, const std::string& bytes) {
    Element* e = decodeObject(bytes);
    Job* job = dynamic_cast<Job*>(e);
    if (!job) {
      if (e) release_element(e);
      dprintfx(D_ALWAYS, "JobQueue::scan: the spooled job with key %d cannot be decoded\n", key);
      return;
    }
    ++handed;
    if (fn) {
      fn(job);
    } else {
      release_element(job);
    }
  });
  return rows < 0 ? -1 : handed;
}
