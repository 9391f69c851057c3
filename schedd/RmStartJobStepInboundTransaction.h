// RmStartJobStepInboundTransaction: placeholder until its handler is written; reads nothing.
#pragma once

#include "fwork/InboundTransAction.h"

class RmStartJobStepInboundTransaction : public InboundTransAction {
 public:
  void do_command() override {}
};
