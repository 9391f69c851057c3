// OutboundStepTransAction is an order about one ScheddStep sent straight to
// one execution daemon (not through the hierarchical fan-out): it is queued
// on that machine's execution-daemon queue and, while queued, listed in the
// step's active transactions, so that the step can purge the orders still
// waiting for a machine. A purged order is cancelled once (cancel, then the
// member's cancel_requeue, which tells the step's state machine what to
// assume about the machine) and is never sent afterwards: when its queue
// reaches it, it is dropped without a word on the wire.
//
// Ownership: holds one step reference (get_stepRef) and one reference on
// the destination machine from construction to destruction. Reference
// counted; the queue owns the order once queued, the step's list holds one
// more reference while it lists it.
// Threads and locks: do_command and reInit run on the queue's thread
// without the step lock; where a member changes the step it takes the step
// lock itself. cancel_requeue runs under the step's write lock: cancel takes
// it unless the calling thread holds it already (a step purging its own
// orders).
#pragma once

#include <atomic>

#include "net/OutboundTransAction.h"
#include "util/String.h"

class CvMachine;
class ScheddStep;

class OutboundStepTransAction : public OutboundTransAction {
 public:
  enum Requeue { REQUEUE = 0, DO_NOT_REQUEUE = 1 };

  // command is the AllCommands number; index the place of the destination
  // machine in the step's machine list. REQUIRES the step lock, shared or
  // exclusive (the machine list is read here).
  OutboundStepTransAction(int command, SocketType type, ScheddStep* ss, Requeue requeue, int index) REQUIRES_SHARED(ss);
  ~OutboundStepTransAction() override;

  // A withdrawn order answers 1 without writing anything, so its queue
  // drops it as done.
  int executeCommand(CvStream* s) override;
  void enqueued(MachineQueue* q) override;
  void dequeued() override;
  // Withdraws the order and cancels it; later purges do nothing.
  void purge() override;
  // Runs cancel_requeue under the step's write lock.
  void cancel() override;
  // The base answer after a failed try: RETRY (DEQUEUE once withdrawn).
  int reInit(int tries) override;
  virtual void cancel_requeue() {}

  ScheddStep* ss;
  int retry_count = 0;
  int retry_max = 0;
  Requeue requeue_flag;

 protected:
  bool withdrawn() const { return withdrawn_.load(); }
  // Takes the order's outcome for the answer just read: true once, when no
  // purge has spoken for the machine; a purge after it then does nothing.
  // REQUIRES the step's write lock (the purge applies its outcome under it).
  bool claimOutcome() REQUIRES(ss) { return !withdrawn_.exchange(true); }
  // The destination, as the step listed it when the order was built (null
  // when the index named no machine).
  CvMachine* machine() const { return machine_; }
  const char* machineName() const { return machine_name_.c_str(); }
  const char* stepId() const;

 private:
  CvMachine* machine_ = nullptr;
  string machine_name_;
  std::atomic<bool> withdrawn_{false};
};
