// StarterOutboundTransaction is the base of what the starter sends to its
// execution daemon: a stream transaction routed from the starter to the
// execution daemon. After a failed try reInit retries up to retry_max more
// times; then it gives up and records the outcome in the starter's
// cmd_status: RC_FAIL for an internet destination, RC_RETRY (one more pass
// over a new connection) for the daemon's unix socket.
// Not thread-safe: one queue sends it at a time.
#pragma once

#include "net/OutboundTransAction.h"

class StarterOutboundTransaction : public OutboundTransAction {
 public:
  explicit StarterOutboundTransaction(int code);
  int reInit(int tries) override;
  // The name used in the retry messages, and the one of the give-up
  // message (the same unless a transaction says otherwise).
  virtual const char* name() const = 0;
  virtual const char* giveUpName() const { return name(); }

  int retry_count = 0;
  int retry_max = 3;
};
