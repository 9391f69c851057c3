// ResourceManagerDownRmEvent tells the registered schedulers that the
// resource manager shuts down. It carries no data.
//
// Reference counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class ResourceManagerDownRmEvent : public RmEvent {
 public:
  ResourceManagerDownRmEvent() : RmEvent(CVR_RESOURCE_MGR_DOWN_EVENT) {}
  static Context* createNew() { return new ResourceManagerDownRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerDownEventType); }
  const char* type_name() const override { return "ResourceManagerDownRmEvent"; }
};
