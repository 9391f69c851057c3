// ResourceManagerUpRmEvent tells the registered schedulers that the resource
// manager is up (at its start, or to a scheduler whose event queue was
// disabled). It carries no data.
//
// Reference counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

class ResourceManagerUpRmEvent : public RmEvent {
 public:
  ResourceManagerUpRmEvent() : RmEvent(CVR_RESOURCE_MGR_UP_EVENT) {}
  static Context* createNew() { return new ResourceManagerUpRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerUpEventType); }
  const char* type_name() const override { return "ResourceManagerUpRmEvent"; }
};
