/*
 * Commands pass from enQueue through pending_ to one worker, which runs each of them without
 * holding lock_. That lock guards the deque and the three flags; the worker, drain() and stop()
 * wait on the same condition, hence notify_all and a predicate for each. stopping_ is not reset,
 * so a stopped queue stays stopped. A queued command must not call stop(), which would wait for
 * its own worker to end.
 */
#include "LocalScheddQueue.h"

#include <chrono>

#include "fwork/AllCommands.h"
#include "fwork/CvNetProcess.h"
#include "net/OutboundTransAction.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
const char kLabel[] = "LocalScheddQueue";
}

LocalScheddQueue& LocalScheddQueue::instance() {
  static LocalScheddQueue* q = new LocalScheddQueue;
  return *q;
}

LocalScheddQueue::~LocalScheddQueue() { stop(); }

int LocalScheddQueue::enQueue(OutboundTransAction* t) {
  if (!t) return 0;
  std::unique_lock<std::mutex> g(lock_);
  if (stopping_) return 0;
  if (!running_) {
    ThreadAttrs attrs;
    if (Thread::start(attrs, &LocalScheddQueue::run, this, 0, kLabel) < 0) {
      dprintfx(D_ALWAYS, "%s: Cannot start the thread that runs the local commands.\n", kLabel);
      return 0;
    }
    // Set while lock_ is held: the new worker needs that lock first, so it cannot clear the flag
    // before it is set here.
    running_ = true;
  }
  t->get_ref(kLabel);
  pending_.push_back(t);
  changed_.notify_all();
  return 1;
}

bool LocalScheddQueue::drain(int ms) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pending_.empty() && !busy_; });
}

void LocalScheddQueue::stop() {
  std::deque<OutboundTransAction*> left;
  {
    std::unique_lock<std::mutex> g(lock_);
    stopping_ = true;
    left.swap(pending_);
    changed_.notify_all();
    changed_.wait(g, [&] { return !running_; });
  }
  for (OutboundTransAction* t : left) t->rel_ref(kLabel);
}

void LocalScheddQueue::run(void* self) { static_cast<LocalScheddQueue*>(self)->work(); }

void LocalScheddQueue::work() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    changed_.wait(g, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) break;
    OutboundTransAction* t = pending_.front();
    pending_.pop_front();
    // Set before the unlock, so that drain() does not take an emptied deque for an idle queue.
    busy_ = true;
    g.unlock();
    dprintfx(D_TRANSACTION, "%s: running local command %s\n", kLabel, command_name(t->command()));
    CvNetProcess* p = CvNetProcess::theCvNetProcess;
    if (p) p->configLock.lockConfigRead(__PRETTY_FUNCTION__);
    while (t->reExecute() == 0) {
    }
    if (p) p->configLock.unlockConfig(__PRETTY_FUNCTION__);
    Thread::loseControl();
    t->rel_ref(kLabel);
    g.lock();
    busy_ = false;
    changed_.notify_all();
  }
  running_ = false;
  changed_.notify_all();
}
