// AllMachinesRmEvent gives a newly registered scheduler every known machine:
// a list of machines (objects of type CV_MachineType), in the order added.
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class AllMachinesRmEvent : public RmObjectListEvent {
 public:
  AllMachinesRmEvent() : RmObjectListEvent(CVR_ALL_MACHINES_EVENT, CV_MachineType) {}
  static Context* createNew() { return new AllMachinesRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerAllMachinesEventType); }
  const char* type_name() const override { return "AllMachinesRmEvent"; }

  // Takes one reference on the machine and appends it; null is ignored.
  void addMachine(Context* m);
  Context* machine(int i) { return objectAt(i); }
};
