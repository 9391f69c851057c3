// SendCvMachineOutboundTransaction (ScheddInfoTransaction 19) sends this
// daemon's machine record to the central manager's collector (route-flag
// top byte 0x23) and reads back one int, the central manager's fair-share
// interval, which this daemon follows: 0 turns fair-share scheduling off
// here, a positive interval turns it on and becomes the interval, a negative
// one is a warning only. The interval is read even when sending failed; an
// interval that cannot be read changes nothing and fails the try.
// Ownership, encoding and retries are those of
// CvMachineRecordOutboundTransaction. The fair-share switches (FairShare)
// are process-wide.
#pragma once

#include "CvMachineRecordOutboundTransaction.h"

class SendCvMachineOutboundTransaction : public CvMachineRecordOutboundTransaction {
 public:
  explicit SendCvMachineOutboundTransaction(CvMachine* machine);

  // Status: nonzero when the record went out and the interval was read.
  void do_command() override;

 private:
  // Follows the central manager's interval v; true when fair share is on
  // afterwards and the fair-share data may follow.
  bool applyFairShareInterval(int v);
};
