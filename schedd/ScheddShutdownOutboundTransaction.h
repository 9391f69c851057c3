// ScheddShutdownOutboundTransaction (ScheddShutdownCmd 24) tells the
// collector, or the resource manager, that this scheduling daemon is going
// down. It sends an empty record, reads nothing, and is tried once.
//
// collector_sync belongs to the shutdown code, which waits on it until the
// notice was sent or given up. The notice posts it exactly once: in
// do_command, else in reInit (which answers DEQUEUE), else when the notice
// is destroyed without having run (a purged queue). After posting it never
// touches the semaphore again, so the waiter may destroy it as soon as it
// wakes. A null semaphore is allowed and never posted.
// Reference counted; the queue owns it once queued.
#pragma once

#include <atomic>

#include "net/OutboundTransAction.h"

class ScheddShutdownOutboundTransaction : public OutboundTransAction {
 public:
  explicit ScheddShutdownOutboundTransaction(Semaphore* sync);
  ~ScheddShutdownOutboundTransaction() override;

  // Status: nonzero when the record went out.
  void do_command() override;
  int reInit(int tries) override;

  Semaphore* collector_sync;

 private:
  void post_once();

  std::atomic<bool> posted{false};
};
