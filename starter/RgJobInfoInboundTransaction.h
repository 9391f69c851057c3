// RgJobInfoInboundTransaction (RgJobInfoCmd 151) and its sibling
// RgJobErrorInboundTransaction (RgJobErrorCmd 188, RgJobErrorInboundTransaction.h):
// a program of the programming interface on a Ridgeline system asks for the
// step's block id and job name. Answered first: the block id and the step
// id, in one record; then the program's acknowledgement is read. The error
// variant then rejects the step, its block having failed to boot.
// exchange() answers whether the acknowledgement was read.
#pragma once

#include "fwork/InboundTransAction.h"

class RgJobInfoInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

 protected:
  bool exchange(string& block_id, string& step_id);
};
