// GetJobidInboundTransaction (GetJobidCmd 30): hands the submit side a new
// job number and the daemon's host name, in one record, and records the
// number as handed to the peer's authenticated uid (KmDaemon's
// issuedJobNumbers), which alone may submit a job under it. A daemon that
// takes no new jobs (drained, draining, flushed, flushing) answers
// "Drained" and -1. Reads no request data.
#pragma once

#include "fwork/InboundTransAction.h"

class GetJobidInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
