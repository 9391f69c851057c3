// The master's orders to the daemons of its own machine, and the queues
// they travel on.
#include "AcctEventCommand.h"
#include "DaemonProcess.h"
#include "DrainClassCommand.h"
#include "DrainCommand.h"
#include "DumplocksCommand.h"
#include "DumplogsCommand.h"
#include "FlushCommand.h"
#include "Master.h"
#include "ResumeClassCommand.h"
#include "ResumeCommand.h"
#include "SuspendCommand.h"
#include "api/common/CtlParms.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/Ref.h"

int Master::queueStartd(OutboundTransAction* t) {
  return queues.queueLocalStartd(t);
}

int Master::queueSchedd(OutboundTransAction* t) {
  return queues.queueLocalSchedd(t);
}

int Master::queueRegionalManager(OutboundTransAction* t) {
  return queues.queueRegionalManager(t);
}

namespace {
// One order of class T to the execution daemon (destination 4 or 5) and one
// to the scheduling daemon (1 or 5), each only when that daemon is run here.
template <class T>
void send_to_local_daemons(Master& m, int destination, const char* fn) {
  if (m.NotFlag) return;
  TracedLock g(m.daemon_list_lock, TracedLock::READ, fn, __LINE__, "daemon_list_lock");
  // Queuing only hands the order over: nothing waits on the network here.
  if ((destination == 4 || destination == 5) && m.daemon_processes[Master::STARTD]) {
    Ref<T> order(new T, fn);
    m.queueStartd(order.get());
  }
  if ((destination == 1 || destination == 5) && m.daemon_processes[Master::SCHEDD]) {
    Ref<T> order(new T, fn);
    m.queueSchedd(order.get());
  }
}
}  // namespace

void Master::sendDrainCommand(int destination) {
  send_to_local_daemons<DrainCommand>(*this, destination, __PRETTY_FUNCTION__);
}

void Master::sendResumeCommand(int destination) {
  send_to_local_daemons<ResumeCommand>(*this, destination, __PRETTY_FUNCTION__);
}

void Master::sendFlushCommand() {
  // The central manager's queue, whichever daemons run here.
  Ref<FlushCommand> order(new FlushCommand, __PRETTY_FUNCTION__);
  queueNegotiator(order.get());
}

void Master::sendSuspendCommand() {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(daemon_list_lock, TracedLock::READ, fn, __LINE__, "daemon_list_lock");
  if (!daemon_processes[STARTD]) return;
  Ref<SuspendCommand> order(new SuspendCommand, fn);
  queueStartd(order.get());
}

namespace {
// One order of class T for each daemon run here that takes dumps, in this
// order: central manager, scheduling daemon, execution daemon, region
// manager, resource manager (the keyboard-idle daemon takes none).
template <class T>
void send_to_dumping_daemons(Master& m, const char* fn) {
  TracedLock g(m.daemon_list_lock, TracedLock::READ, fn, __LINE__, "daemon_list_lock");
  auto order = [&] { return Ref<T>(new T, fn); };
  if (m.daemon_processes[Master::CM]) m.queueNegotiator(order().get());
  if (m.daemon_processes[Master::SCHEDD]) m.queueSchedd(order().get());
  if (m.daemon_processes[Master::STARTD]) m.queueStartd(order().get());
  if (m.daemon_processes[Master::REGMGR]) m.queueRegionalManager(order().get());
  if (m.daemon_processes[Master::RESD]) m.queueResourceManager(order().get());
}

// The class orders: nothing for an empty class list (or an empty first
// name), nothing but a trace for a destination other than the execution
// daemon (4), else one order T holding its own reference on parms when the
// execution daemon runs here.
template <class T>
void send_class_order(Master& m, int destination, CtlParms* parms, const char* order_name,
                      const char* control_name, const char* fn) {
  Ref<CtlParms> held(parms, fn);
  if (!parms) return;
  if (parms->Commandlist.size() == 0 || parms->Commandlist[0].length() == 0) {
    dprintfx(D_ALWAYS, "Class list for %s is empty, not sending %s to StartD\n", order_name, order_name);
    return;
  }
  if (destination != 4) {
    dprintfx(D_FULLDEBUG, "Unknown destination for the %s command \n", control_name);
    return;
  }
  TracedLock g(m.daemon_list_lock, TracedLock::READ, fn, __LINE__, "daemon_list_lock");
  if (!m.daemon_processes[Master::STARTD]) return;
  Ref<T> order(new T(parms), fn);
  m.queueStartd(order.get());
}
}  // namespace

void Master::sendDumplogsCommand() {
  const char* fn = __PRETTY_FUNCTION__;
  if (NotFlag) return;
  if (auto printer = Ref<Printer>::adopt(Printer::refDefPrinter(), nullptr)) {
    int rc = printer->dumpLogsToFile();
    if (rc == -3)
      dprintfx(D_ALWAYS, "%s: The logging buffer is disabled.\n", fn);
    else if (rc == -4)
      dprintfx(D_ALWAYS, "%s: The logging buffer is empty.\n", fn);
    else if (rc != 0)
      dprintfx(D_ALWAYS, "%s: Failed to dump logs in buffer to file.\n", fn);
  }
  send_to_dumping_daemons<DumplogsCommand>(*this, fn);
}

void Master::sendDumplocksCommand() {
  const char* fn = __PRETTY_FUNCTION__;
  if (NotFlag) return;
  // This framework keeps no lock trace to write.
  dprintfx(D_ALWAYS, "%s: The locking dump is disabled.\n", fn);
  send_to_dumping_daemons<DumplocksCommand>(*this, fn);
}

void Master::sendAcctEventCommand(CtlParms* parms) {
  const char* fn = __PRETTY_FUNCTION__;
  Ref<CtlParms> held(parms, fn);
  if (!parms) return;
  TracedLock g(daemon_list_lock, TracedLock::READ, fn, __LINE__, "daemon_list_lock");
  if (!daemon_processes[STARTD]) return;
  Ref<AcctEventCommand> order(new AcctEventCommand(parms), fn);
  queueStartd(order.get());
}

void Master::sendDrainClassCommand(int destination, CtlParms* parms) {
  send_class_order<DrainClassCommand>(*this, destination, parms, "DrainClassCommand", "DRAINCLASS",
                                      __PRETTY_FUNCTION__);
}

void Master::sendResumeClassCommand(int destination, CtlParms* parms) {
  send_class_order<ResumeClassCommand>(*this, destination, parms, "ResumeClassCommand", "RESUMECLASS",
                                       __PRETTY_FUNCTION__);
}
