// UpdateStepRmEvent tells the registered schedulers that a job step changed:
// it carries the step (an object of type CV_StepType).
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class UpdateStepRmEvent : public RmObjectEvent {
 public:
  UpdateStepRmEvent() : RmObjectEvent(CVR_JOB_STEP_UPDATE_EVENT, CV_StepType) {}
  static Context* createNew() { return new UpdateStepRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerUpdateStepEventType); }
  const char* type_name() const override { return "UpdateStepRmEvent"; }

  // Takes one reference on the step (label: this function's name), then
  // releases the one held before.
  void step(Context* s);
  Context* step() const { return object(); }
};
