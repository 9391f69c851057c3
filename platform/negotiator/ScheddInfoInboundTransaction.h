// ScheddInfoInboundTransaction takes a scheduling daemon's machine record
// (ScheddInfoTransaction 19): one counted byte string holding the encoded
// CvMachine, end of record. It is answered with the central manager's
// fair-share interval, 0 (fair share off), whether or not the record could
// be decoded. A machine record that says an execution daemon runs there
// makes the machine a place for steps, and the service state it carries
// opens or closes the sending daemon for start orders
// (NegotiatorDaemon::machineRecord). Only a cluster daemon may send it
// (commandFilter); a refusal is logged and ends the connection unanswered.
#pragma once

#include "fwork/InboundTransAction.h"

class ScheddInfoInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
