/*
 * Keeps, for one machine, the list of steps filed on it and the lazily made queue to its execution
 * daemon. The two have separate locks: a mutex covers the making of the queue, a semaphore covers
 * the list. Step references are taken before a step enters the list and dropped after the
 * semaphore is released.
 */
#include "ScheddMachine.h"

#include "net/CvRouteDaemon.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/MachineQueue.h"
#include "ScheddStep.h"

namespace {
// Scoped hold of the machine queue lock.
class QueueHold {
 public:
  explicit QueueHold(Semaphore& s) : s_(s) { s_.p(); }
  ~QueueHold() { release(); }
  void release() {
    // The flag lets a method release early without the destructor posting the semaphore a second
    // time.
    if (held_) s_.v();
    held_ = false;
  }

 private:
  Semaphore& s_;
  bool held_ = true;
};
}  // namespace

ScheddMachine::ScheddMachine(const char* machine_name) : CvMachine(machine_name) {}

ScheddMachine::~ScheddMachine() {
  if (!startd_queue) return;
  // Stops its worker; what is still queued is dropped as purged.
  startd_queue->shutdown();
  startd_queue->rel_ref();
}

MachineQueue* ScheddMachine::startdQueue() {
  std::lock_guard<std::mutex> g(startd_queue_lock);
  if (!startd_queue) {
    string host;
    int port = 0;
    // If the address cannot be resolved, the queue is still made, with the record's own name as
    // host.
    if (!HierarchicalCommunique::resolve(name(), CV_XactStartd, host, port)) host = name();
    startd_queue = new MachineQueue(host.c_str(), port, SockStream, AfInet);
  }
  return startd_queue;
}

MachineQueue* ScheddMachine::existingStartdQueue() {
  std::lock_guard<std::mutex> g(startd_queue_lock);
  return startd_queue;
}

void ScheddMachine::enqueueStep(ScheddStep* ss) {
  ss->get_stepRef("virtual void ScheddMachine::enqueueStep(ScheddStep*)");
  QueueHold hold(queue_lock);
  queuedSteps.insert_last(ss);
}

void ScheddMachine::dequeueStep(ScheddStep* ss) {
  QueueHold hold(queue_lock);
  UiList<ScheddStep>::cursor_t c = nullptr;
  // A null result means there was no listing, hence no reference to release.
  ScheddStep* found = queuedSteps.delete_elem(ss, c);
  hold.release();
  if (found) ss->rel_stepRef("virtual void ScheddMachine::dequeueStep(ScheddStep*)");
}

void ScheddMachine::scanQueuedSteps(void (*f)(ScheddStep*)) {
  const char* label = "virtual void ScheddMachine::scanQueuedSteps(void (*)(ScheddStep*))";
  UiList<ScheddStep> taken;
  QueueHold hold(queue_lock);
  UiList<ScheddStep>::cursor_t c = nullptr;
  for (ScheddStep* ss = queuedSteps.next(c); ss; ss = queuedSteps.next(c)) {
    ss->get_stepRef(label);
    taken.insert_last(ss);
  }
  hold.release();
  UiList<ScheddStep>::cursor_t t = nullptr;
  // f runs over a private copy, so it may itself call enqueueStep or dequeueStep on this machine.
  for (ScheddStep* ss = taken.next(t); ss; ss = taken.next(t)) f(ss);
  while (ScheddStep* ss = taken.delete_first()) ss->rel_stepRef(label);
}

int ScheddMachine::queuedStepCount() {
  QueueHold hold(queue_lock);
  return queuedSteps.size();
}
