// AddJobRmEvent tells the registered schedulers that a job was added: it
// carries the job (an object of type CV_JobType).
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class AddJobRmEvent : public RmObjectEvent {
 public:
  AddJobRmEvent() : RmObjectEvent(CVR_JOB_ADD_EVENT, CV_JobType) {}
  static Context* createNew() { return new AddJobRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerAddJobEventType); }
  const char* type_name() const override { return "AddJobRmEvent"; }

  // Takes one reference on the job (label: this function's name), then
  // releases the one held before.
  void job(Context* j);
  Context* job() const { return object(); }
};
