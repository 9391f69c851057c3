// DeregisterHostTx (DeregisterHostCmd 224): a configurator ends its host's
// registration with a master's configuration service. After the opening
// the request is the end of the record alone; nothing is answered. The
// transaction fails (and is retried as CvConfigOutboundTx says) when the
// record cannot be sent.
//
// Ownership and thread safety: CvConfigOutboundTx's.
#pragma once

#include <vector>

#include "fwork/CvConfigOutboundTx.h"

class DeregisterHostTx : public CvConfigOutboundTx {
 public:
  explicit DeregisterHostTx(const std::vector<string>& servers);
  ~DeregisterHostTx() override;

  void do_command() override;
};
