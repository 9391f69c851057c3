// MachineDownRmEvent tells the registered schedulers that a machine's
// execution daemon is down: it carries the machine's name.
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class MachineDownRmEvent : public RmNameEvent {
 public:
  MachineDownRmEvent() : RmNameEvent(CVR_MACHINE_DOWN_EVENT) {}
  static Context* createNew() { return new MachineDownRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerMachineDownEventType); }
  const char* type_name() const override { return "MachineDownRmEvent"; }
};
