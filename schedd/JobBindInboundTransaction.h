// JobBindInboundTransaction (JobBindCmd 126) is the central manager's
// binding of a step to a reservation: the step id (string), the
// reservation id (string) and the binding method (int, CV_reservation_mode)
// in one record. Answered with the int 0 as soon as the request was read,
// before the step is looked for; a request cut short is logged and not
// answered. Only the current central manager may send it
// (InboundCmTransAction). What the order changes: JobControl::bindReservation.
#pragma once

#include "InboundCmTransAction.h"

class JobBindInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
