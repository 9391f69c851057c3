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
// one keeps them, so a later record carries the changes, and is not to be
// queued (buffered() false).
//
// do_command sends the block as one counted opaque datum and ends the
// record; no answer is read. reInit: three retries, then the record is
// dropped. A buffered record that goes without having been delivered
// (dropped after its retries, purged with its queue) gives its changes
// back to the machine when it is destroyed (StartdMachine::
// restoreChangeBits, under the record lock), so the next record carries
// them: the bits cleared at construction are only lent to it.
//
// setOutcome: a function told, on the sending thread, true when the record
// was sent and false after each failed try (the region manager's time-out
// report watches it).
//
// to_whom: 0 central manager, 1 resource manager, 2 region manager.
// Ownership: the block belongs to the transaction; the queue owns the
// transaction. The machine passed in must outlive the transaction (the
// daemon's own machine does: the daemon keeps it for its life); it is not
// counted, so that records of machines the caller owns outright can be
// built too.
#pragma once

#include <functional>
#include <string>

#include "config/ChangeBits.h"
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
  // Whether do_command sent it.
  bool delivered() const { return delivered_; }
  void setOutcome(std::function<void(bool sent)> f) { outcome_ = std::move(f); }
  // The encoded block (an XDR record stream: instance, then machine).
  const std::string& data() const { return data_; }
  static const char* destinationText(int to_whom);

  int _retries = 3;
  int to_whom;

 private:
  std::string data_;
  bool buffered_ = false;
  bool delivered_ = false;
  // What the record carries, given back when it is never delivered.
  StartdMachine* machine_ = nullptr;
  ChangeBits lent_bits_;
  bool lent_refresh_adapters_ = false;
  bool lent_refresh_machine_ = false;
  std::function<void(bool)> outcome_;
};
