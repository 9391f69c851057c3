// LocalResourcesInboundTransaction (LocalResourcesTx 109, the answer of a
// remote cluster's central manager about its machines). This daemon keeps
// no resources of remote clusters: the answer is read to the end of its
// record, logged and dropped; nothing is replied. Cluster daemons only.
#pragma once

#include "fwork/InboundTransAction.h"

class LocalResourcesInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
