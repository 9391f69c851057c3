#include "QueryRegions.h"

#include "api/common/QueryParms.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void QueryRegions::set_thread_control() {
  Thread::loseControl();
}

void QueryRegions::do_command() {
  dprintfx(D_FULLDEBUG, "Got Query regions command\n");
  dprintfx(D_COMMAND_TRACE, "@@@ QueryRegions\n");
  QueryParms* parms = receive_parms();
  if (!parms) {
    dprintfx(D_ALWAYS, "QueryRegions cannot receive QueryParms.\n");
    return;
  }
  CmdT = parms->Flag;
  stream->routeFlag(0xC80000CFu);
  stream->encode();
  if (CmdT & QUERY_ALL)
    dprintfx(D_FULLDEBUG, "cvrstatus: All regions sent\n");
  else
    dprintfx(D_ALWAYS, "Unknown query regions command type\n");
  send_ending_integer();
  stream->routeFlag(0);
  parms->rel_ref(__PRETTY_FUNCTION__);
}
