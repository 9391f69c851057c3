#include "QueryEnergyTags.h"

#include "api/common/QueryParms.h"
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
  CmdUser = parms->Name;
  CmdT = parms->Flag;
  dprintfx(D_ALWAYS, "QueryEnergyTags: by %s from %s: start\n", CmdUser.c_str(), peer_name());
  stream->routeFlag(0xC10000F7u);
  stream->encode();
  dprintfx(D_ALWAYS, "Error: %s: Energy aware has been disabled for this cluster.\n", fn);
  int disabled = kDisabled;
  if (!stream->route(disabled)) {
    dprintfx(D_ALWAYS, "Error: %s: Failed to send energy tag.\n", fn);
    status = 0;
  }
  send_ending_integer();
  stream->routeFlag(0);
  parms->rel_ref(fn);
}
