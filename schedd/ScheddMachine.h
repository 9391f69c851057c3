// ScheddMachine is the scheduling daemon's machine record: a CvMachine that
// also lists the steps currently active on the machine (queuedSteps, in
// filing order), so that work aimed at one machine finds every step concerned
// without walking the step tree. The daemon installs it as the machine
// registry's factory (KmDaemon::allocateMachine).
//
// Ownership: each listing holds one step reference (get_stepRef); a step
// filed twice is listed twice. Destroying the record frees the links only.
// Locking: the list is guarded by the record's machine queue lock, taken
// exclusive and untraced; step references are released after it is dropped,
// and no step lock is ever requested while it is held (lock order: step lock,
// then machine queue lock).
//
// The record also owns the machine's execution-daemon queue (startdQueue),
// made on first use toward the machine's Corva_startd stream port and shut
// down with the record; the direct step orders go through it.
#pragma once

#include <mutex>

#include "config/CvMachine.h"
#include "thread/Semaphore.h"
#include "util/UiList.h"

class MachineQueue;
class ScheddStep;

class ScheddMachine : public CvMachine {
 public:
  explicit ScheddMachine(const char* machine_name = "");
  ~ScheddMachine() override;

  // Calls f on each listed step, front to back, without the machine queue
  // lock held; each step is kept alive by a reference for the call.
  virtual void scanQueuedSteps(void (*f)(ScheddStep*));
  // Lists ss at the end, taking one step reference.
  virtual void enqueueStep(ScheddStep* ss);
  // Unlists the first listing of ss and releases its reference; a step that
  // is not listed changes nothing.
  virtual void dequeueStep(ScheddStep* ss);

  // The number of listings (for traces and tests).
  int queuedStepCount();

  // The queue to the machine's execution daemon, made on first use (the
  // host and port as the hierarchical messages resolve them); the record
  // keeps its reference, the caller takes none.
  MachineQueue* startdQueue();
  // The queue if it was made, else null (nothing is made).
  MachineQueue* existingStartdQueue();

 private:
  std::mutex startd_queue_lock;
  MachineQueue* startd_queue = nullptr;

  UiList<ScheddStep> queuedSteps;
  Semaphore queue_lock{1, 0, Semaphore::SEM_DEFAULT};
};
