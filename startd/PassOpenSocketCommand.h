// PassOpenSocketCommand (PassOpenSocketCmd 76): answered 1, then the
// connection goes to the step's starter with code 76.
#pragma once

#include "PassSocketInboundTransaction.h"

class PassOpenSocketCommand : public PassSocketInboundTransaction {
 public:
  void do_command() override;
};
