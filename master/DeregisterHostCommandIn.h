// DeregisterHostCommandIn (DeregisterHostCmd 224): a configurator ends its
// registration with the configuration service; its machine leaves the
// registered hosts (nothing happens for one never registered), and with a
// database configuration also those of the configuration database
// (CvConfigDB::deregisterHost; a failure is logged). The request holds the
// code alone; nothing is answered.
//
// Only a daemon of a cluster machine may send it (ConfigService::refusePeer).
#pragma once

#include "fwork/InboundTransAction.h"

class DeregisterHostCommandIn : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
