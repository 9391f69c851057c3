// QueryClusters (QueryClustersCmd 18): the cluster query. The cluster object
// (this process's cluster configuration, naming this machine as the
// resource manager, its status brought up to date first by
// ClusterConsolidation) is answered to QUERY_ALL, and to QUERY_ENERGY
// while the cluster is energy aware (its status carries the energy
// coefficients); QUERY_ENERGY answers nothing else otherwise. Every answer but a failed send of
// the cluster ends with the ending integer, always 0 here since the query
// names no user; parameters that cannot be read get the ending integer
// alone and the connection ends.
// Keeps the framework's thread control.
#pragma once

#include "UserCommand.h"

class QueryClusters : public UserCommand {
 public:
  void do_command() override;
};
