// HierarchicalOutboundTransaction is the base of the execution daemon's
// status and accounting sends about one step to the scheduling daemon: it
// keeps the step (one reference on its job for the transaction's life), the
// step id and dispatch time copied at construction, the Status it sends
// (owned; named status_copy because the framework's success word is
// `status`), the answer read back, and the wire routines the sends share.
//
// Every routine stores its outcome in the success word (nonzero = sent) and
// answers it; a failure is logged with msg_prefix and the step id.
// A transaction belongs to its queue once queued; it runs on the queue's
// thread and gives up the process's thread control while it runs.
#pragma once

#include <ctime>

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class StartdStep;
class Status;

class HierarchicalOutboundTransaction : public OutboundTransAction {
 public:
  HierarchicalOutboundTransaction(int code, StartdStep* step, int retry_count, int retry_max);
  // Deletes the status and releases the step.
  ~HierarchicalOutboundTransaction() override;
  void set_thread_control() override;

  int txStepId();
  // The dispatch time narrowed to 32 bits.
  int txDispatchTime();
  // status_copy: full form for a peer below version 220, else fast path.
  int txStatus();
  // The step's cumulative step usage, then its starter usage (fast path),
  // read under the step's cumulative usage lock.
  int txCumulativeUsages();
  int txEndOfRecord();
  // Reads the answer into ack and skips the rest of its record.
  int rxAck();

  int retry_count;
  int retry_max;
  const char* msg_prefix = "";
  string step_id;
  StartdStep* ss;
  time_t dispatch_time;
  int ack = 0;
  string schedd_node;
  Status* status_copy = nullptr;
};
