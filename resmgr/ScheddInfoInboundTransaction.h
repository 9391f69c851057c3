// ScheddInfoInboundTransaction (ScheddInfoTransaction 19): a scheduling
// daemon's machine record, sent as one opaque datum that holds the encoded
// CvMachine. The datum is read whole and then applied to the sender's
// record (ResMgrMachine::scheddInfo), which marks the scheduling daemon up
// or down as the record's state says. No answer. A datum that cannot be
// read, or a record in it that cannot be decoded, changes nothing. The
// sender must be a daemon of a machine of the cluster (InboundColTransAction).
#pragma once

#include "InboundColTransAction.h"

class ScheddInfoInboundTransaction : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;
};
