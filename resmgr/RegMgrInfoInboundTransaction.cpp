/*
 * Stamps the sending machine with the local time of arrival once its empty record has been read to
 * the end. A failed read ends the command before any machine is touched.
 */
#include "RegMgrInfoInboundTransaction.h"

#include <ctime>

#include "thread/Thread.h"

void RegMgrInfoInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void RegMgrInfoInboundTransaction::do_command() {
  ResMgrMachine* m = senderMachine();
  stream->decode();
  status = stream->skiprecord();
  if (!status) return;
  dprintfx(D_COMMAND_TRACE, "@@@ RegMgrInfo machine %s\n", m->name());
  apply(m, static_cast<int>(time(nullptr)));
}

// The flag is tested and the stamp set under one exclusive hold, so the flag cannot be cleared
// between the two by ResMgrDaemon::monitor_machines.
void RegMgrInfoInboundTransaction::apply(ResMgrMachine* m, int now) {
  const char* fn = __PRETTY_FUNCTION__;
  string label = string::format("lock for machine %s", m->name());
  TracedLock g(m->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  if (m->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER) {
    dprintfx(D_FULLDEBUG, "REGION_MGR_UPDATE: update timestamp for region manager machine %s\n", m->name());
    m->set_regmgr_time_stamp(now);
  } else {
    dprintfx(D_ALWAYS, "REGION_MGR_UPDATE: bad state! the machine %s is in REGMGR_DOWN now.\n", m->name());
  }
}
