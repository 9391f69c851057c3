// StartdCkptUpdateInboundTransaction (CkptUpdateCmd 93, "CkptUpdate"): a
// step's starter reports on a checkpoint (a request from the job, a start,
// an end, a failure to start). The update is read with the framework's
// receiveData; a step this node does not run, an update that cannot be
// read or a sender that is not a starter or daemon of this cluster ends the
// transaction without an answer (logged). The update is applied to the
// step under its lock (CkptUpdateData::processData). This node runs no
// checkpoints: a job's request is answered 0 (refused), and starts, ends and
// failures change nothing and go nowhere. Answer (for CKPT_REQUEST only):
// one int and an end of record. Kept during shutdown (framework filter).
#pragma once

#include "api/common/CkptUpdateInboundTransaction.h"

class StartdCkptUpdateInboundTransaction : public CkptUpdateInboundTransaction {
 public:
  void do_command() override;
};
