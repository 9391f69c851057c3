// SpawnMpichParallelTaskInboundTransaction (SpawnMpichParallelTaskCmd 167,
// and through SpawnSSHDInboundTransaction SpawnSSHDCmd 241): the connection
// goes to the step's starter with the request's own code, taken from the
// stream's route-flag word; no answer of its own.
#pragma once

#include "PassSocketInboundTransaction.h"

class SpawnMpichParallelTaskInboundTransaction : public PassSocketInboundTransaction {
 public:
  void do_command() override;
};
