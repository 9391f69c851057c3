// StartdCkptOrderInboundTransaction (CkptOrderCmd 94, "CkptOrder"): an
// order to checkpoint a step of this node, read with the framework's
// receiveData (CkptParms). There is no answer on the connection: a refusal
// goes back as a CKPT_START_FAIL checkpoint update (CkptUpdateCmd 93) to the
// scheduling daemon of the machine that sent the order (requestingMachine,
// the connection's peer); an order from anyone but a daemon of this cluster
// is refused (logged) without an update. This node runs no checkpoints: an abort is
// ignored (nothing is checkpointing), an order for a step that is not
// running here is refused as not running, and any other is refused because
// the order cannot be handed to the step's starter. Kept during shutdown
// (framework filter); runs on the connection's thread.
#pragma once

#include "api/common/CkptOrderInboundTransaction.h"
#include "util/String.h"

class StartdCkptOrderInboundTransaction : public CkptOrderInboundTransaction {
 public:
  void do_command() override;

  // Queues a CKPT_START_FAIL update for step_id carrying message to the
  // scheduling daemon on host (nothing without a host).
  static void sendStartError(const string& host, const string& step_id, const string& message);
};
