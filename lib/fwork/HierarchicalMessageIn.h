// HierarchicalMessageIn (HierarchicalMessageCmd 103) receives a hierarchical
// message: it acknowledges it, passes it on to this node's children on a
// thread of its own, and delivers the payload here. Only cluster daemons may
// send it. It runs without the thread control, since the payload's work
// here may need it.
//
// HierarchicalFailureIn (HierarchicalFailureCmd 102) receives, on the
// originator, the machines a message did not reach, and hands them to the
// payload's reportFailure. Only cluster daemons may send it.
#pragma once

#include "fwork/InboundTransAction.h"

class HierarchicalMessageIn : public InboundTransAction {
 public:
  int commandFilter() override;
  void set_thread_control() override;
  void do_command() override;
  // How long the payload's delivery on this node may take.
  static int delivery_timeout_ms;
};

class HierarchicalFailureIn : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
