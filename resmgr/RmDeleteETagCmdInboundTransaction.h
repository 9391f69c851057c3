// RmDeleteETagCmdInboundTransaction (DeleteEnergyTagCmd 248): a request to
// remove energy policy tags: in one record the user name, the job or step
// id and the tag name (strings), then the deadline (a 64-bit integer). A
// request that cannot be read whole is not acknowledged and the connection
// ends. Energy tags live in the configuration database, which this
// resource manager does not use: the cluster is never energy aware here, so
// every request read is acknowledged -2 (one int in its own record) and
// nothing is removed. Keeps the framework's thread control.
#pragma once

#include <cstdint>

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class RmDeleteETagCmdInboundTransaction : public InboundTransAction {
 public:
  // The acknowledgement while energy awareness is disabled.
  static constexpr int kDisabled = -2;

  void do_command() override;

  string user_name;
  string job_id;
  string etag_name;
  int64_t deadline = 0;
};
