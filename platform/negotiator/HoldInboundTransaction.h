// HoldInboundTransaction takes a hold order (HoldCmd 40): one CvHoldParms
// object, end of record; answered with one int, the number of steps whose
// hold changed (-1 when the parameters could not be read or were not hold
// parameters).
//
// From a cluster daemon it is the scheduling daemon's notice of what it
// held or released: a user or system hold keeps the named steps (Steplist,
// and every step of the jobs of Joblist) from being placed; a release lets
// them be placed again. It changes only the steps the sending scheduling
// daemon owns; the other steps it names are logged and left alone
// (NegotiatorDaemon::holdSteps).
//
// From a user (the authenticated peer) it is the release command: only
// CV_HOLD_RELEASE is taken, for the steps of the user's own jobs (any job
// for an administrator), and the release becomes a hold-flag order to the
// step's scheduling daemon (NegotiatorDaemon::releaseSteps). An
// unauthenticated peer is refused by the filter.
#pragma once

#include "fwork/InboundTransAction.h"

class HoldInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
