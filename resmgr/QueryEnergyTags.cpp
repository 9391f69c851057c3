/*
 * Answers an energy tag query by reading the matching tags, then sending their count, the tags and
 * the ending integer. The count goes first, so it is fixed before any tag is routed. A failure
 * along the way sets status to 0, and the tags are freed through ResMgrEnergy only after the last
 * use of them.
 */
#include "QueryEnergyTags.h"

#include "api/common/QueryParms.h"
#include "config/CvCluster.h"
#include "job/CvEnergyTag.h"
#include "ResMgrDaemon.h"
#include "ResMgrEnergy.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void QueryEnergyTags::set_thread_control() {
  Thread::loseControl();
}

void QueryEnergyTags::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ QueryEnergyTags\n");
  QueryParms* parms = receive_parms();
  if (!parms) {
    dprintfx(D_ALWAYS, "Validation check failed for Query, returning null step\n");
    stream->encode();
    send_ending_integer();
    return;
  }
  CmdUserList = parms->UserList;
  CmdStepList = parms->StepList;
  CmdETagList = parms->ETagList;
  CmdUser = parms->Name;
  CmdT = parms->Flag;
  dprintfx(D_ALWAYS, "QueryEnergyTags: by %s from %s: start\n", CmdUser.c_str(), peer_name());
  stream->routeFlag(0xC10000F7u);
  stream->encode();
  CvCluster* cluster = CvConfig::this_cluster;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!cluster || !cluster->get_energy_aware_enabled() || !d) {
    dprintfx(D_ALWAYS, "Error: %s: Energy aware has been disabled for this cluster.\n", fn);
    // The disabled mark travels in the place of the count, so a reader of the answer must test for
    // -2 before using it as a number of tags.
    int disabled = kDisabled;
    if (!stream->route(disabled)) status = 0;
    send_ending_integer();
    stream->routeFlag(0);
    parms->rel_ref(fn);
    return;
  }
  std::vector<CvEnergyTag*> tags = (CmdT & QUERY_ALL)
                                       ? d->energy().readAllETagsFromDB()
                                       : d->energy().readETagsFromDB(CmdUserList, CmdETagList, CmdStepList);
  for (CvEnergyTag* t : tags) t->display_etag(true);
  int n = static_cast<int>(tags.size());
  int sent = 0;
  if (stream->route(n)) {
    for (CvEnergyTag* t : tags) {
      Element* e = t;
      if (!stream->route(e)) {
        dprintfx(D_ALWAYS, "Error: %s: Failed to send energy tag.\n", fn);
        break;
      }
      ++sent;
    }
  } else {
    // This has to be set here: with no tags, sent and n are both 0 and the comparison below would
    // not notice that the count failed to go out.
    status = 0;
  }
  // With n = 3 and a failure on the second tag, sent is 1 and status becomes 0; the ending integer
  // is still sent after the short list.
  if (sent != n) {
    stream->routeFlag(0);
    dprintfx(D_ALWAYS, "Error: %s: Not all energy tags were sent out.\n", fn);
    status = 0;
  }
  send_ending_integer();
  stream->routeFlag(0);
  dprintfx(D_ALWAYS, "QueryEnergyTags: by %s from %s: end\n", CmdUser.c_str(), peer_name());
  parms->rel_ref(fn);
  ResMgrEnergy::clear_etags(tags);
}
