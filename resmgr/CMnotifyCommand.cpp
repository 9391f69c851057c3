/*
 * Reads a central manager name off the stream, hands it to the daemon to reset its queues and then
 * passes on the energy-aware state, which goes out after an unreadable name too.
 */
#include "CMnotifyCommand.h"

#include "ReportSenderCheck.h"
#include "ResMgrDaemon.h"
#include "ResMgrEnergy.h"
#include "fwork/ConfigHold.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int CMnotifyCommand::commandFilter() {
  return refuse_unless_own_machine(peer, machine, static_cast<int>(routeFlag() & 0xffffff));
}

void CMnotifyCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  if (!stream->route(central_manager) || !stream->skiprecord() || central_manager.empty() ||
      central_manager.length() > kMaxNameLength) {
    dprintfx(D_ALWAYS, "CM_NOTIFY: Can't receive CM name from master.\n");
    status = 0;
    // The central manager there is learns the cluster's energy-aware state
    // after every notice.
    if (ResMgrDaemon* d = ResMgrDaemon::theResMgr) d->energy().forwardEnergyAwareInfo();
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ CMnotifyResd cm %s\n", central_manager.c_str());
  dprintfx(D_ALWAYS, "CM_NOTIFY: Received new central manager %s.\n", central_manager.c_str());
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  {
    // The inner block ends the exclusive hold before the energy state is forwarded, so that step
    // does not run under it.
    ConfigTradedForWrite exclusive(fn);
    d->reset_cm_queues(central_manager);
  }
  d->energy().forwardEnergyAwareInfo();
}
