// DisableSavelogCommandIn (DisableSavelogCmd 121, registered as
// "DisableSavelog"): a daemon of this machine could not write to the
// directory where old logs are saved and stopped saving them. The master
// tells the administrators: one mail ("Corvane Problem") and two log lines,
// at most once between two configuration passes (the master's
// showMessageSaveDir, set at start and by every reconfiguration; taken with
// an exchange, so two notices at once mail once).
//
// The request is the code alone and nothing is answered. Any peer may send
// it: all it can cause is that one mail per configuration pass.
#pragma once

#include "fwork/InboundTransAction.h"

class DisableSavelogCommandIn : public InboundTransAction {
 public:
  void do_command() override;
};
