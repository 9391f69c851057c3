// SendJobStepInboundTransaction (SendJobStepCmd 88): a starter started for
// one step fetches it. Read: the step id and the starter's own pid. Answer
// 1 when the step is in the starter table and has not ended, else 0; after
// a 1 the step's level and its Job follow in one record (route word
// 0x45000058) and the starter's acknowledgement is read, which marks the
// step received (Flags 0x2000). For a step with energy measurement the
// first request records the starter's real pid (it may run behind a
// wrapper). Only a starter or daemon of this cluster may ask; anyone else
// is answered 0, as for a step that is not here.
#pragma once

#include "InboundStartd.h"

class SendJobStepInboundTransaction : public InboundStartd {
 public:
  void do_command() override;
};
