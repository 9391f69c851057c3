// HoldInboundTransaction takes a scheduling daemon's hold order (HoldCmd
// 40): one CvHoldParms object, end of record; answered with one int, the
// number of steps whose hold changed (-1 when the parameters could not be
// read or were not hold parameters). A user or system hold keeps the named
// steps (Steplist, and every step of the jobs of Joblist) from being placed;
// a release lets them be placed again.
//
// Only a cluster daemon may send the order, and it changes only the steps
// that the sending scheduling daemon owns; the other steps it names are
// logged and left alone. The change itself is NegotiatorDaemon::holdSteps.
#pragma once

#include "fwork/InboundTransAction.h"

class HoldInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
