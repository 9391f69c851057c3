// QueryJobInboundTransaction (QueryJobsCmd 31): the programming interface
// asks which of the steps it names run on this node. The request is a
// QueryParms; with the flag word exactly QUERY_STEPID each listed step id
// found in the starter table answers its whole Job (in list order), with
// exactly QUERY_PROCID nothing is found (no process-id look-up here), any
// other flag word selects nothing. The answer is one record: the jobs, then
// the ending integer element 9, also after a request that could not be
// read. Read only; the framework's filter, so the query is answered during
// a shutdown too.
//
// Ownership: qu_parms is made and released by do_command; each step found
// is held through a reference on its job until it has been sent. Each job
// is encoded under its step's lock and written after that lock is let go.
#pragma once

#include "fwork/InboundTransAction.h"

class QueryParms;

class QueryJobInboundTransaction : public InboundTransAction {
 public:
  ~QueryJobInboundTransaction() override;
  void do_command() override;

  QueryParms* qu_parms = nullptr;

 private:
  // Sends the ending indicator and ends the record; 0 when that failed.
  int sendEnd(const char* failure_text);
};
