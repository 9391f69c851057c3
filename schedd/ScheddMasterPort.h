// ScheddMasterPort is the scheduling daemon's master port order: the payload
// of the one hierarchical message that tells every machine of a parallel
// batch step the port of the step's master task and the master host (the
// first machine of the step's machine list). KmDaemon::tryToSendMasterPort
// builds and sends it; the daemon installs allocScheddMasterPort as the
// framework's HierMasterPort allocation hook.
//
// When the message failed, reportFailure rejects the step on the first
// failed machine that was actually sent the order (a machine marked
// HIC_NOT_SEND is never blamed), at most one machine per report; the reject
// counts toward the step's reject limit and runs on a thread of its own
// (KmDaemon::forceReject). Unknown steps and machines are logged and skipped.
//
// Ownership: reference counted as every HierarchicalData; the order holds no
// step and no machine. reportFailure runs on the message's sending thread,
// works on a step reference of its own from KmDaemon::findStep and takes no
// step lock itself.
#pragma once

#include "net/HierarchicalData.h"

class ScheddMasterPort : public HierMasterPort {
 public:
  ScheddMasterPort() = default;
  ~ScheddMasterPort() override = default;

  // The framework's allocation hook: an empty order, filled by decoding.
  static HierMasterPort* allocScheddMasterPort();

  void reportFailure() override;
};
