// CvConfigApi is the configuration object of a command process: a CvConfig
// with no fields of its own. The cluster settings a command reads stay in
// the framework's stanzas (CvConfig::this_cluster and the stanza trees),
// which the command process's config() reads.
// Ownership: made by ApiProcess::allocateConfig; the caller owns it.
// Thread safety: as CvConfig.
#pragma once

#include "config/CvConfig.h"

class CvConfigApi : public CvConfig {
 public:
  CvConfigApi();
  const char* type_name() const override { return "CvConfigApi"; }
};
