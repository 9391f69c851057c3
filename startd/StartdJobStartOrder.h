// StartdJobStartOrder is the execution daemon's start order carried by a
// hierarchical message (installed as JobStartOrder::_allocFcn). deliver
// hands the order to a LocalJobStartTransaction, which admits the step on
// this node, writes the outcome into the message's status word and posts
// the message's semaphore when it is destroyed.
//
// Ownership: the order stays alive (held by the message) until the
// semaphore is posted, so the local transaction may read its job and job
// buffer.
#pragma once

#include "job/JobStartOrder.h"

class StartdJobStartOrder : public JobStartOrder {
 public:
  explicit StartdJobStartOrder(int flag) : JobStartOrder(flag) {}
  static JobStartOrder* allocStartdJobStartOrder(int flag) { return new StartdJobStartOrder(flag); }

  // Runs on the thread that received the message: notes the sender and
  // queues the local start; the order's re-usable streams are left out
  // (the framework keeps no re-usable connections).
  void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override;
};
