// QueryRegions (QueryRegionsCmd 207): the region query. QUERY_ALL routes
// every region of the cluster's region list (CvCluster::regionList) in list
// order, each held by a reference while it is routed; any other query type
// is logged and answers no region. The answer ends with the ending integer
// (always 0: the query names no user). Parameters that cannot be read get
// no answer; a region that cannot be sent ends the transaction (status 0)
// without the ending integer. Gives up the thread control.
#pragma once

#include "UserCommand.h"

class QueryRegions : public UserCommand {
 public:
  void set_thread_control() override;
  void do_command() override;
};
