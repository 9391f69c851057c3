// SendExecutableInboundTransaction (SendExecutableCmd 59) sends a starter the
// executable of its step from the daemon's spool ("<spool>/job%06d.ickpt.%d":
// the job's queue key and the executable index of the step's master task).
// The request is the step id; the answer is a status int in its own record,
// 1 when the file was opened and follows (NetFile), 0 when there is none.
//
// A step the daemon does not hold gets no answer, and neither does a peer
// other than an authenticated cluster daemon on one of the step's machines
// (StepPeerCheck): the transaction fails, so the connection ends and the
// starter's read fails.
//
// Threads: runs on its transaction thread; holds one step reference and the
// step's executable lock shared from the lookup to its end. Failure results:
// a stream that fails leaves the transaction's status 0.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class Step;

class SendExecutableInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

  // The spool path of the step's executable; empty when the step has no
  // job or no master task to say which executable it runs.
  static string executablePath(const string& spool, Step* step);

  string sid;
};
