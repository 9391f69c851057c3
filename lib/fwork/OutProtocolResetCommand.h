// OutProtocolResetCommand (ProtocolResetCmd 36): tells a daemon the
// protocol version a host really speaks. Wire: the host name (string) and
// the version (int), end of record; nothing is read back (the receiver,
// InProtocolResetCommand, answers nothing).
//
// A failed try is retried by its queue until the order has been tried
// max_tries times in all (3 unless given), then given up (reInit answers
// DEQUEUE): a daemon that does not take the order (one that does not serve
// 36 ends the connection) costs a bounded number of tries. The counts are
// the order's own bookkeeping and do not travel.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class OutProtocolResetCommand : public OutboundTransAction {
 public:
  OutProtocolResetCommand(const string& host, int version, int max_tries = 3);
  void do_command() override;
  int reInit(int tries) override;

  const string& host() const { return host_; }
  int version() const { return version_; }

 private:
  string host_;
  int version_;
  int tries_ = 0;
  int max_tries_;
};
