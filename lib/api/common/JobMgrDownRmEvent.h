// JobMgrDownRmEvent tells the registered schedulers that a scheduling daemon
// is down: it carries its machine's name.
//
// Ownership: one reference is held on each object carried. Reference
// counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class JobMgrDownRmEvent : public RmNameEvent {
 public:
  JobMgrDownRmEvent() : RmNameEvent(CVR_JOB_MGR_DOWN_EVENT) {}
  static Context* createNew() { return new JobMgrDownRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerJobMgrDownEventType); }
  const char* type_name() const override { return "JobMgrDownRmEvent"; }
};
