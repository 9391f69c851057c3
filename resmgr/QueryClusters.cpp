/*
 * Answers a cluster query from this process's own configuration: it reads the parameters,
 * refreshes the cluster's resource manager name and machine information, and then routes the
 * cluster if the query type calls for it. The route flag set before sending goes back to 0 on each
 * path that set it, and the parameters' reference is given back there too.
 */
#include "QueryClusters.h"

#include "ClusterConsolidation.h"
#include "api/common/QueryParms.h"
#include "config/CvCluster.h"
#include "net/LocalHost.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void QueryClusters::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Got Query clusters command\n");
  dprintfx(D_COMMAND_TRACE, "@@@ QueryClusters\n");
  QueryParms* parms = receive_parms();
  if (!parms) {
    // The flags word means nothing then: the ending integer alone.
    dprintfx(D_ALWAYS, "QueryClusters cannot receive QueryParms.\n");
    stream->encode();
    send_ending_integer();
    return;
  }
  CmdT = parms->Flag;
  CvCluster* cluster = CvConfig::this_cluster;
  if (cluster) {
    string me = local_host_name();
    if (!(cluster->get_resource_manager() == me)) cluster->set_resource_manager(me);
    ClusterConsolidation::consolidate_machine_info(*cluster);
  }
  stream->routeFlag(0xC8000012u);
  stream->encode();
  // QUERY_ALL is tested first, so a request with both bits set is served as QUERY_ALL. A process
  // without a cluster takes the same path here as a failed send.
  if (CmdT & QUERY_ALL) {
    if (!cluster || !cluster->route_with_status(*stream)) {
      dprintfx(D_ALWAYS, "Cannot send cluster\n");
      stream->routeFlag(0);
      status = 0;
      parms->rel_ref(fn);
      return;
    }
  } else if (CmdT & QUERY_ENERGY) {
    // Only an energy-aware cluster has a coefficient status to send; it
    // travels in the cluster's status.
    if (cluster && cluster->get_energy_aware_enabled()) {
      if (!cluster->route_with_status(*stream))
        dprintfx(D_ALWAYS, "Cannot send cluster energy coefficients status.\n");
    }
  } else {
    dprintfx(D_ALWAYS, "QueryClusters: query type %d is not served.\n", CmdT);
  }
  send_ending_integer();
  stream->routeFlag(0);
  parms->rel_ref(fn);
}
