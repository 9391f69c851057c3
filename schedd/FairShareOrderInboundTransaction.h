// FairShareOrderInboundTransaction: placeholder until its handler is written; reads nothing.
#pragma once

#include "fwork/InboundTransAction.h"

class FairShareOrderInboundTransaction : public InboundTransAction {
 public:
  void do_command() override {}
};
