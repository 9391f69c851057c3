/*
 * Reads the empty shutdown record, marks the sender's machine as down and queues an event that
 * tells the registered schedulers. do_command handles the stream and leaves the machine untouched
 * if the record cannot be skipped; apply needs nothing but the machine.
 */
#include "StartdShutdownCommand.h"

#include <ctime>

#include "api/common/MachineDownRmEvent.h"
#include "ResMgrDaemon.h"
#include "api/common/SchedulerRegistrationsGuard.h"

void StartdShutdownCommand::do_command() {
  ResMgrMachine* m = senderMachine();
  dprintfx(D_ALWAYS | D_COMMAND_TRACE, "@@@ StartdShutdown machine %s\n", m->name());
  stream->decode();
  status = stream->skiprecord();
  if (!status) return;
  apply(m);
}

void StartdShutdownCommand::apply(ResMgrMachine* m) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS | D_COMMAND_TRACE, "@@@ StartdShutdownLocal machine %s\n", m->name());
  string label = string::format("lock for machine %s", m->name());
  // One hold of the write lock covers the four changes, so a reader under this lock cannot see
  // half of them.
  TracedLock g(m->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  m->set_time_stamp(static_cast<int>(time(nullptr)));
  m->set_startd_running(0);
  m->clearFlag(ResMgrMachine::STARTD_UP);
  m->set_startd_state(string("Down"));
  // The machine lock is given up before the daemon is notified and the registrations are locked,
  // so the two locks are not held together.
  g.release();
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  d->startdReported(true);
  dprintfx(D_FULLDEBUG, "Send CVR_MACHINE_DOWN_EVENT for machine %s to all registered processes.\n", m->name());
  auto* e = new MachineDownRmEvent;
  e->machineName(string(m->name()));
  SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations", fn);
  d->registrations().queueEvent(e);
}
