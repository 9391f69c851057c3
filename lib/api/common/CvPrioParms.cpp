#include "api/common/CvPrioParms.h"

namespace {
Context* make() {
  return new CvPrioParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_PrioParmsType, make);
}  // namespace
