// SendCvMachineResMgrOutboundTransaction (ScheddInfoTransaction 19) sends
// this daemon's machine record to the resource manager (route-flag top byte
// 0x2c) and reads nothing back. Ownership, encoding and retries are those of
// CvMachineRecordOutboundTransaction.
#pragma once

#include "CvMachineRecordOutboundTransaction.h"

class SendCvMachineResMgrOutboundTransaction : public CvMachineRecordOutboundTransaction {
 public:
  explicit SendCvMachineResMgrOutboundTransaction(CvMachine* machine);

  // Status: nonzero when the record went out.
  void do_command() override;
};
