// AvailableStarterOutboundTransaction (AvailableStarterCmd) tells the
// execution daemon that this prestarted starter waits for a step: one
// record holding the starter's pid; no reply is read.
#pragma once

#include "StarterOutboundTransaction.h"

class AvailableStarterOutboundTransaction : public StarterOutboundTransaction {
 public:
  AvailableStarterOutboundTransaction();
  void do_command() override;
  const char* name() const override { return "AvailableStarter"; }
};
