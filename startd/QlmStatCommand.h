// QlmStatCommand (QueryQlmStatCmd 97): the programming interface asks for
// the node's workload statistics. The request is a QueryParms; the answer
// is one int, 3 when the flag word has QUERY_STEPID (resources are not
// enforced on this node), else 1 (the query is not valid), then one empty
// record. A request that cannot be read is logged and not answered.
// Refused while the daemon shuts down.
#pragma once

#include "InboundStartd.h"

class QlmStatCommand : public InboundStartd {
 public:
  void do_command() override;
};
