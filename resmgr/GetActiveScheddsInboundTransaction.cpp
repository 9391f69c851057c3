/*
 * Reads to the end of the request, collects the matching machines and sends each name as its own
 * element before a closing integer. The machines come with a reference that the loop gives back
 * one by one.
 */
#include "GetActiveScheddsInboundTransaction.h"

#include <vector>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

void GetActiveScheddsInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ GetActiveSchedds\n");
  stream->decode();
  status = stream->skiprecord();
  if (!status) return;
  std::vector<ResMgrMachine*> list;
  ResMgrDaemon::get_active_schedds(list, 0);
  stream->encode();
  stream->routeFlag(make_route_flag(CV_XactResd, CV_XactMaster, GetActiveScheddsCmd));
  for (ResMgrMachine* m : list) {
    string label = string::format("lock for machine %s", m->name());
    TracedLock g(m->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
    // Built under the lock but sent after its release, so a slow connection does not hold up
    // writers of this record.
    Element* e = Element::allocate_string(m->name());
    g.release();
    // A failed send does not end the loop, so the remaining references are still released.
    if (!stream->route(e)) dprintfx(D_ALWAYS, "Cannot send schedd name %s\n", m->name());
    release_element(e);
    m->rel_ref(fn);
  }
  stream->routeFlag(0);
  send_ending_integer();
}
