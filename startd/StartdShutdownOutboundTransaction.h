// StartdShutdownOutboundTransaction (StartdShutdownCmd 27) tells the
// manager that takes the node's machine data (the resource manager here)
// that the execution daemon is going down: an empty record, no objects,
// no route flag; no answer is read.
//
// collector_sync is the shutdown sequence's semaphore (created locked, it
// waits on it): released once when the record was sent, or at the first
// failure (reInit answers DEQUEUE, the notice is dropped), or when the
// transaction is destroyed unsent (its queue was purged), so the waiting
// shutdown always resumes. The semaphore must outlive the transaction.
// Ownership: the queue owns the transaction.
#pragma once

#include "net/OutboundTransAction.h"

class Semaphore;

class StartdShutdownOutboundTransaction : public OutboundTransAction {
 public:
  explicit StartdShutdownOutboundTransaction(Semaphore& sync);
  ~StartdShutdownOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  Semaphore& collector_sync;

 private:
  void release();
  bool released_ = false;
};
