// ResetResMgrOutboundTransaction (ScheddResetCmd 22) asks the resource
// manager for a fresh start and for this daemon's job-key range: it sends an
// empty record and reads one int, the start of the range, which becomes the
// base of the daemon's job keys. When the answer cannot be read the keys are
// left as they were and the try fails, so the queue sends the request again
// (the default reInit).
//
// Ownership: job_keys is the daemon's and must outlive the transaction; the
// transaction is reference counted and owned by the resource manager's
// queue once queued.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class JobKeys;

class ResetResMgrOutboundTransaction : public OutboundTransAction {
 public:
  // resmgr names the resource manager's machine in the log lines when the
  // queue has not named the destination.
  ResetResMgrOutboundTransaction(JobKeys* keys, const string& resmgr);

  // Status: nonzero when the request went out and the key base was read.
  void do_command() override;

  JobKeys* job_keys;

 private:
  const char* destinationName();

  string resmgr_name;
};
