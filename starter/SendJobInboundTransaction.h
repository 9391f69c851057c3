// SendJobInboundTransaction (SendJobStepCmd from the execution daemon): after
// its own restart the daemon fetches the running step back from the
// starter; answered with the job and the starter's pid in one record.
#pragma once

#include "StartdOrderInboundTransaction.h"

class SendJobInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
