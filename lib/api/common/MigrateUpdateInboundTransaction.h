// MigrateUpdateInboundTransaction is the base of the daemons' handlers of a migration update
// (MigrateUpdateCmd); each daemon derives its own do_command. receiveData reads the object from the
// transaction's stream into the one given and skips the rest of the record.
#pragma once

#include "api/common/MigrateUpdateData.h"
#include "fwork/InboundTransAction.h"

class MigrateUpdateInboundTransaction : public InboundTransAction {
 public:
  // 0 when the object was read; any other value: the stream held no
  // complete, well-formed object of that kind (p is then to be discarded).
  int receiveData(MigrateUpdateData* p);
};
