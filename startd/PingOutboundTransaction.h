// PingOutboundTransaction (PingCmd 75) asks the starter of a step rebuilt
// after a restart of the daemon whether it is still there: an empty record,
// answered with one int whose value does not matter. An answer passes the
// step's current status on (a step whose node tree was collecting its
// status asks the nodes below to report again first); no answer recovers
// the starter, or, for a step that has ended, passes its final status on.
// Never retried.
//
// Ownership: holds a reference on the step for its life (the base) and a
// reference to the caller's semaphore, posted by the destructor, so the
// caller (StartdStep::queueDeferredStatus) goes on only when the ping has
// been carried out or given up.
#pragma once

#include "StartdOutboundTransaction.h"

class Semaphore;

class PingOutboundTransaction : public StartdOutboundTransaction {
 public:
  PingOutboundTransaction(StartdStep* step, Semaphore& synchronize);
  ~PingOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // What follows a ping that got no answer.
  static void noAnswer(StartdStep* step);
  // What follows an answer, or a ping to a step that has ended: the
  // roll-up asked to collect again, and the step's status passed on (into
  // the new cycle when there is one). Takes the children lock, then the
  // status lock.
  static void passStatusOn(StartdStep* step);

 private:
  Semaphore& synchronize;
};
