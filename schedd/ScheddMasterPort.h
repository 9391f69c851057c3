// ScheddMasterPort: placeholder until the master port order is written.
#pragma once

#include "fwork/HierarchicalData.h"

class ScheddMasterPort : public HierMasterPort {
 public:
  static HierMasterPort* allocScheddMasterPort() { return new ScheddMasterPort; }
};
