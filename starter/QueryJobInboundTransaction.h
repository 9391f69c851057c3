// QueryJobInboundTransaction (QueryJobsCmd 31): a query client asks for the
// step's job. Read: one QueryParms object, whose content is not used.
// Answered: the job manager's full job (the held job while no job manager
// runs the step), then the ending integer 9, in one record. A request that
// cannot be read, or a starter without a job, is answered nothing and the
// connection ends.
#pragma once

#include "fwork/InboundTransAction.h"

class QueryJobInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
