// StatusUpdateInboundTransaction (JobStatusCmd 63 from a starter) takes a
// state change of a step from the starter that runs it: the step id, then
// the step's Status in its fast-path form, end of record. The Status is read
// into the step's own status on this machine and acted on
// (StartdStep::receive_status); the answer is one int, 1 taken or -1
// refused (a sender that is not a starter or daemon of this cluster, a step
// that is not in the starter table, no status on this machine, a Status
// that cannot be read; an unreadable Status leaves the previous state). No
// answer when the step id cannot be read.
//
// Runs on a transaction thread without the process's thread control (it
// waits for the step's locks); holds one reference on the step's job from
// the look-up to its end.
#pragma once

#include "InboundStartd.h"

class StatusUpdateInboundTransaction : public InboundStartd {
 public:
  void do_command() override;
  void set_thread_control() override;
};
