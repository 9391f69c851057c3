// MachineUpdateAdapterRmEvent tells the registered schedulers that the
// adapters of a machine changed: it carries the machine (an object of type
// CV_MachineType).
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class MachineUpdateAdapterRmEvent : public RmObjectEvent {
 public:
  MachineUpdateAdapterRmEvent() : RmObjectEvent(CVR_MACHINE_UPDATE_ADAPTER_EVENT, CV_MachineType) {}
  static Context* createNew() { return new MachineUpdateAdapterRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerUpdateAdapterEventType); }
  const char* type_name() const override { return "MachineUpdateAdapterRmEvent"; }

  // Takes one reference on the machine (label: this function's name), then
  // releases the one held before.
  void machine(Context* m);
  Context* machine() const { return object(); }
};
