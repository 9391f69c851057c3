/*
 * Streams the cluster's regions one after another straight onto the connection, with no router in
 * between. do_command first gathers the references, then routes, and sends the ending integer only
 * after the last region went out, which is how a client tells a whole answer from a broken one.
 */
#include "QueryRegions.h"

#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvCluster.h"
#include "config/CvRegion.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

void QueryRegions::set_thread_control() {
  Thread::loseControl();
}

void QueryRegions::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Got Query regions command\n");
  dprintfx(D_COMMAND_TRACE, "@@@ QueryRegions\n");
  // The Ref gives the parameters back on every way out, including the early return after a failed
  // region.
  auto parms = Ref<QueryParms>::adopt(receive_parms(), fn);
  if (!parms) {
    dprintfx(D_ALWAYS, "QueryRegions cannot receive QueryParms.\n");
    return;
  }
  CmdT = parms->Flag;
  stream->routeFlag(0xC80000CFu);
  stream->encode();
  if (CmdT & QUERY_ALL) {
    CvCluster* cluster = CvConfig::this_cluster;
    std::vector<Ref<CvRegion>> regions;
    // Without a cluster the list stays empty and the answer is the ending integer alone.
    if (cluster)
      for (CvRegion* r : cluster->regionList()) regions.push_back(Ref<CvRegion>::adopt(r, fn));
    for (Ref<CvRegion>& region : regions) {
      string name;
      region->get_name(name);
      dprintfx(D_FULLDEBUG, "cvrstatus: send region %s\n", name.c_str());
      Element* e = region.get();
      status = stream->route(e);
      if (!status) {
        // Part of the region may be on the wire: an ending integer after it
        // would read as a whole answer, so the client sees the end of the
        // connection instead.
        dprintfx(D_ALWAYS, "Cannot send region %s\n", name.c_str());
        stream->routeFlag(0);
        return;
      }
    }
    dprintfx(D_FULLDEBUG, "cvrstatus: All regions sent\n");
  } else {
    dprintfx(D_ALWAYS, "Unknown query regions command type\n");
  }
  send_ending_integer();
  // Clears the flag set before the answer, as the failure path above does too.
  stream->routeFlag(0);
}
