/*
 * Moves tags from posting threads to one writer thread through pending_, with lock_ guarding the
 * queue and the state flags. A single condition variable, changed_, serves both directions: it
 * wakes the writer for new work or a stop, and wakes drain and stop when a write or the thread
 * ends. The write itself runs with lock_ released, so posting does not wait for the database.
 */
#include "EnergyTagWriter.h"

#include <chrono>

#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
const char kCompleteStep[] = "void KmDaemon::completeStep(ScheddStep*, Step::state_code)";
}

EnergyTagWriter::~EnergyTagWriter() {
  stop(0);
}

void EnergyTagWriter::writeOne(const CvEnergyTag& tag) {
  if (write_(tag) < 1)
    dprintfx(D_ALWAYS, "%s: ENERGY: ERROR, can't write energy policy tag %s into database for step %s\n",
             kCompleteStep, tag.energy_tag_name.c_str(), tag.job_step_id.c_str());
}

void EnergyTagWriter::post(Ref<CvEnergyTag> tag) {
  if (!tag) return;
  std::unique_lock<std::mutex> g(lock_);
  if (stopping_) {
    g.unlock();
    dprintfx(D_ALWAYS,
             "%s: ENERGY: The energy policy tag %s of step %s is not stored: the daemon is stopping.\n",
             kCompleteStep, tag->energy_tag_name.c_str(), tag->job_step_id.c_str());
    return;
  }
  if (!started_) {
    started_ = true;
    running_ = true;
    ThreadAttrs attrs;
    // The new thread needs lock_ before it can look at the queue, so it waits until this post has
    // pushed its tag. On failure both flags are reset, and the next post tries to start a thread
    // again.
    if (Thread::start(attrs, &EnergyTagWriter::run, this, 0, "EnergyTagWriter") < 0) {
      running_ = false;
      started_ = false;
      g.unlock();
      dprintfx(D_ALWAYS, "EnergyTagWriter: Cannot start the thread that stores energy policy tags.\n");
      writeOne(*tag);
      return;
    }
  }
  pending_.push_back(std::move(tag));
  changed_.notify_all();
}

bool EnergyTagWriter::drain(int ms) {
  std::unique_lock<std::mutex> g(lock_);
  // An empty queue is not enough, as the last tag may still be in the writer's hands. A writer
  // that is not running ends the wait early, since nothing more would be written.
  return changed_.wait_for(g, std::chrono::milliseconds(ms),
                           [&] { return (pending_.empty() && !writing_) || !running_; }) &&
         pending_.empty() && !writing_;
}

void EnergyTagWriter::stop(int ms) {
  drain(ms);
  std::deque<Ref<CvEnergyTag>> left;
  {
    std::unique_lock<std::mutex> g(lock_);
    stopping_ = true;
    changed_.notify_all();
    // Waits without a time limit, so ms bounds only the drain. With three tags posted and the
    // first being written, stop(0) lets that write end, then drops and logs the other two.
    changed_.wait(g, [&] { return !running_; });
    left.swap(pending_);
  }
  for (const Ref<CvEnergyTag>& tag : left)
    dprintfx(D_ALWAYS,
             "%s: ENERGY: The energy policy tag %s of step %s is not stored: the daemon is stopping.\n",
             kCompleteStep, tag->energy_tag_name.c_str(), tag->job_step_id.c_str());
}

void EnergyTagWriter::run(void* self) {
  static_cast<EnergyTagWriter*>(self)->work();
}

void EnergyTagWriter::work() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    changed_.wait(g, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) break;
    Ref<CvEnergyTag> tag = std::move(pending_.front());
    pending_.pop_front();
    // Set before the lock is released, so drain does not take the emptied queue for finished work.
    writing_ = true;
    g.unlock();
    writeOne(*tag);
    tag = nullptr;
    g.lock();
    writing_ = false;
    changed_.notify_all();
  }
  running_ = false;
  changed_.notify_all();
}
