// JobNewInboundTransaction takes a scheduling daemon's job notice: JobNewCmd
// 7 (the job, the ending integer; answered with one int) and
// RecurringJobArrivedCmd 171 (the same, answered with a binding number and
// then the int). The central manager makes no reservations, so the binding
// number is 0. The job's idle steps are handed to NegotiatorDaemon::jobArrived
// under the sending daemon's name. A job that cannot be decoded is not
// answered and ends the connection; a decoded object that is not a job is
// answered -1. Only a cluster daemon may send it (commandFilter); a refusal
// is logged and ends the connection unanswered.
#pragma once

#include "fwork/InboundTransAction.h"

class JobNewInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
