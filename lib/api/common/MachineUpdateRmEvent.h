// MachineUpdateRmEvent tells the registered schedulers of a new report from
// a machine's execution daemon: it carries the machine (an object of type
// CV_MachineType).
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class MachineUpdateRmEvent : public RmObjectEvent {
 public:
  MachineUpdateRmEvent() : RmObjectEvent(CVR_MACHINE_UPDATE_EVENT, CV_MachineType) {}
  static Context* createNew() { return new MachineUpdateRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerMachineUpdateEventType); }
  const char* type_name() const override { return "MachineUpdateRmEvent"; }

  // Takes one reference on the machine (label: this function's name), then
  // releases the one held before.
  void machine(Context* m);
  Context* machine() const { return object(); }
};
