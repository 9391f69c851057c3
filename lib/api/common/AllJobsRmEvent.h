// AllJobsRmEvent gives a newly registered scheduler every job it may see: a
// list of jobs (objects of type CV_JobType).
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class AllJobsRmEvent : public RmObjectListEvent {
 public:
  AllJobsRmEvent() : RmObjectListEvent(CVR_ALL_JOBS_EVENT, CV_JobType) {}
  static Context* createNew() { return new AllJobsRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerAllJobsEventType); }
  const char* type_name() const override { return "AllJobsRmEvent"; }

  // Takes one reference on the job and appends it; null is ignored.
  void addJob(Context* j);
  Context* job(int i) { return objectAt(i); }
};
