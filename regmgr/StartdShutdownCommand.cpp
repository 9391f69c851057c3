/*
 * Ends the inbound record before touching the sender's machine, so a record that cannot be
 * finished leaves the machine unchanged.
 */
#include "StartdShutdownCommand.h"

#include <ctime>

#include "RegMgrDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void StartdShutdownCommand::do_command() {
  RegMgrMachine* m = senderMachine();
  dprintfx(D_ALWAYS | D_COMMAND_TRACE, "@@@ StartdShutdown machine %s\n", m->name());
  stream->decode();
  status = stream->skiprecord();
  if (!status) return;
  dprintfx(D_ALWAYS | D_COMMAND_TRACE, "@@@ StartdShutdownLocal machine %s\n", m->name());
  {
    string label = string::format("lock for machine %s", m->name());
    // Held only inside this block, so the daemon's updateDue below runs after the machine's record
    // lock is released.
    TracedLock g(m->recordLock(), TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, label.c_str());
    m->startd_shutdown(static_cast<int>(time(nullptr)));
  }
  if (RegMgrDaemon* d = RegMgrDaemon::theRegMgr) d->updateDue(false);
}
