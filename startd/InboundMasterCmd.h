// InboundMasterCmd is the base of the operator orders that the node's master
// passes on for the control command (DrainCmd 45, ResumeCmd 46, FlushCmd 47,
// SuspendCmd 48, DrainClassCmd 85, ResumeClassCmd 86, AcctEventCmd 61).
// Its filter refuses them while the daemon shuts down, as InboundStartd's
// does, and from anyone but the master of this machine: an authenticated
// cluster daemon on this machine, the test the manager notices use too
// (InboundStartd::senderIsLocalMaster). A refusal is logged with the
// sender; the command driver then runs nothing and nothing is answered,
// as for every refused command of the daemon.
//
// receiveCtlParms is the reading of the orders that carry a CtlParms: the
// record decoded into a new parameter record, its command list copied out
// and the record released on every path. Answers false on a decoding
// failure (the success word cleared: the record was not read to its end).
#pragma once

#include "InboundStartd.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class InboundMasterCmd : public InboundStartd {
 public:
  int commandFilter() override;

 protected:
  // The name the refusal is logged with ("DrainStartd", ...).
  virtual const char* orderName() const = 0;
  bool receiveCtlParms(Vector<string>& list);
  // Reads the rest of a request that carries nothing.
  void endRequest();
};
