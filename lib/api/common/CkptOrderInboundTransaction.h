// CkptOrderInboundTransaction is the base of the daemons' handlers of a checkpoint order (CkptOrderCmd); each
// daemon derives its own do_command. receiveData reads the object from the transaction's stream into the one
// given and skips the rest of the record. On success the parameters' requestingMachine names the peer machine
// of the connection (empty when the connection has none): the machine whose daemon sent the order, whatever
// the order itself says.
#pragma once

#include "api/common/CkptParms.h"
#include "fwork/CvUserCommand.h"

class CkptOrderInboundTransaction : public CvUserCommand {
 public:
  // 0 when the object was read; any other value: the stream held no
  // complete, well-formed object of that kind (p is then to be discarded).
  int receiveData(CkptParms* p);
};
