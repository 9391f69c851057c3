// BinaryControlCommand: the master's on/off orders to the daemons of its
// machine, one code each: ControlLogCmd 111 (logging), ControlSavelogCmd 112
// (saving old logs), ControlAccountingCmd 113 (accounting) and
// ControlReservationAccountingCmd 145 (reservation accounting).
//
// Wire: the code, one routed int element (1 on, 0 off), end of record; the
// receiver answers one int in a record of its own. The try succeeds when that
// answer is read; its value is not used. After a failed try reInit answers
// RETRY while retries_left was above 0 (lowering it), then DEQUEUE: built
// with 3, an order is tried at most four times.
#pragma once

#include "net/OutboundTransAction.h"

class BinaryControlCommand : public OutboundTransAction {
 public:
  BinaryControlCommand(int code, bool on, int retries_left = 3);
  void do_command() override;
  int reInit(int tries) override;

  bool on() const { return _on_off; }
  int retriesLeft() const { return retries_left; }

 private:
  bool _on_off;
  int retries_left;
};
