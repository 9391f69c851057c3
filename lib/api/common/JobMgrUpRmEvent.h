// JobMgrUpRmEvent tells the registered schedulers that a scheduling daemon
// reset: it carries its machine's name.
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class JobMgrUpRmEvent : public RmNameEvent {
 public:
  JobMgrUpRmEvent() : RmNameEvent(CVR_JOB_MGR_UP_EVENT) {}
  static Context* createNew() { return new JobMgrUpRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerJobMgrUpEventType); }
  const char* type_name() const override { return "JobMgrUpRmEvent"; }
};
