/*
 * Takes a request whose only content is its end of record, then hands the asking machine to the
 * daemon object, which sends the versions separately. commandFilter screens the sender before that
 * work.
 */
#include "QueryMachineVersionCommand.h"

#include <vector>

#include "ReportSenderCheck.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

int QueryMachineVersionCommand::commandFilter() {
  // The mask keeps the low 24 bits of the route flag: 0xC80000EA would give 0xEA, which is 234,
  // this command's number.
  return refuse_unless_configured_daemon(peer, machine, static_cast<int>(routeFlag() & 0xffffff));
}

void QueryMachineVersionCommand::set_thread_control() {
  Thread::loseControl();
}

void QueryMachineVersionCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  const char* from = machine ? machine->name() : "an unknown machine";
  dprintfx(D_FULLDEBUG, "Got QueryMachineVersion command from %s\n", from);
  stream->decode();
  status = stream->skiprecord();
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Error route endofrecord from schedd daemon on %s.\n", fn, from);
    return;
  }
  auto* asking = dynamic_cast<ResMgrMachine*>(machine);
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  // A null machine also casts to null, so an unknown sender ends here with the status of the
  // record just read.
  if (!asking || !d) return;
  dprintfx(D_FULLDEBUG, "calling forwardStartdUpdateInfoToSchedd to %s\n", from);
  // Holds the asking machine through the forwarding; the loop below gives the reference back.
  asking->get_ref(fn);
  std::vector<ResMgrMachine*> list{asking};
  d->forwardStartdUpdateInfoToSchedd(list, 0);
  for (ResMgrMachine* m : list) m->rel_ref(fn);
}
