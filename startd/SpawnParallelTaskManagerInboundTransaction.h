// SpawnParallelTaskManagerInboundTransaction (SpawnParallelTaskManagerCmd
// 130): the connection goes to the step's starter with code 130; no answer
// of its own.
#pragma once

#include "PassSocketInboundTransaction.h"

class SpawnParallelTaskManagerInboundTransaction : public PassSocketInboundTransaction {
 public:
  void do_command() override;
};
