// SignalJobOutboundTransaction (SignalJobCmd 219) carries a signal order to
// a step's starter: the signal, the step id, the operation (219 deliver the
// signal, 53 remove, 56 vacate), kill_OK and whether a signal was given,
// end of record; nothing is read back. Tried at most four times. Holds no
// step reference.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class SignalJobOutboundTransaction : public OutboundTransAction {
 public:
  SignalJobOutboundTransaction(const int* signal, const string& step_id, int command, int kill_OK);
  void do_command() override;
  int reInit(int tries) override;

  int _retries_left = 3;
  int signal_to_starter;
  string step_id;
  int command;
  int kill_OK;
  int signal_flag;
};
