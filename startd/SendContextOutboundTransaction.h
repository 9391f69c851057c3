// SendContextOutboundTransaction (StartdInfoTransaction 20, traced as
// "SEND_CONTEXT") reports the local machine upstream. The record is encoded
// when the transaction is built, under the machine's record lock: a buffer
// stream (an XDR record stream over memory) under the route flag
// sender 4, receiver, command 20 gets the machine-group instance (a framed
// object of the machine's shared figures: CPUs, large-page count, memory and
// size, level, real memory, subnet, swap space, total memory), then the
// machine (framed, StartdMachine::encode: the daemon state, then every
// changed field), and the record is ended. Only a record that was buffered
// whole clears the machine's change bits (and the refresh flags); a failed
// one keeps them, so a later record carries the changes.
//
// do_command sends the block as one counted opaque datum and ends the
// record; no answer is read. reInit: three retries, then the record is
// dropped (its change bits were cleared when it was built).
//
// to_whom: 0 central manager, 1 resource manager, 2 region manager.
// Ownership: the block belongs to the transaction; the queue owns the
// transaction. The machine passed in is not kept.
#pragma once

#include <string>

#include "net/OutboundTransAction.h"

class StartdMachine;

class SendContextOutboundTransaction : public OutboundTransAction {
 public:
  SendContextOutboundTransaction(int to_whom, StartdMachine* machine);
  ~SendContextOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // Whether the record was buffered whole at construction.
  bool buffered() const { return buffered_; }
  // The encoded block (an XDR record stream: instance, then machine).
  const std::string& data() const { return data_; }
  static const char* destinationText(int to_whom);

  int _retries = 3;
  int to_whom;

 private:
  std::string data_;
  bool buffered_ = false;
};
