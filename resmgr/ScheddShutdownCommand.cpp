/*
 * Takes the queues hold before the sender's record lock, the same order as ScheddResetCommand;
 * keep both alike, since opposite orders could deadlock.
 */
#include "ScheddShutdownCommand.h"

#include <ctime>

#include "ResMgrDaemon.h"
#include "thread/LockTrace.h"
#include "QueuesGuard.h"

void ScheddShutdownCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrMachine* m = senderMachine();
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  dprintfx(D_ALWAYS | D_COMMAND_TRACE, "@@@ ScheddShutdown machine %s\n", m->name());
  stream->decode();
  status = stream->skiprecord();
  if (!status || !d) return;
  QueuesGuard queuesHold(*d, "ScheddShutdownCommand::do_command");
  string label = string::format("lock for machine %s", m->name());
  TracedLock g(m->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  m->set_time_stamp(static_cast<int>(time(nullptr)));
  m->set_connected(0);
  // A record without SCHEDD_UP skips schedd_down and gets just the new time stamp and the cleared
  // connected mark.
  if (m->flags() & ResMgrMachine::SCHEDD_UP) m->schedd_down();
  queuesHold.release();
}
