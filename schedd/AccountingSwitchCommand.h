// AccountingSwitchCommand is the body of the two accounting switches
// (ControlAccountingCommand 113 for the job history, ControlReservation-
// AccountingCommand 145 for the reservation history), sent by the master of
// the machine: one routed value, a nonzero integer switching its bit of
// KmDaemon::accountingFlags on and 0 switching it off, answered by the int
// 1; a value of another type changes nothing and is answered 0 (refused),
// and a value that cannot be decoded gets no reply. Administrators and
// cluster daemons only.
#pragma once

#include "fwork/InboundTransAction.h"

class AccountingSwitchCommand : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;

 protected:
  // name: the class name for the logs; trace: the "@@@" trace word; what:
  // "accounting" or "reservation accounting"; bit: the flag it switches.
  AccountingSwitchCommand(const char* name, const char* trace, const char* what, int bit)
      : name_(name), trace_(trace), what_(what), bit_(bit) {}

 private:
  const char* name_;
  const char* trace_;
  const char* what_;
  int bit_;
};
