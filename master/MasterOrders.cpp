// The master's orders to the daemons of its own machine, and the queues
// they travel on.
#include "DaemonProcess.h"
#include "DrainCommand.h"
#include "Master.h"
#include "ResumeCommand.h"
#include "thread/LockTrace.h"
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

// The control command's other orders. Until they are built nothing is
// sent.
void Master::sendFlushCommand() {}
void Master::sendSuspendCommand() {}
void Master::sendDumplogsCommand() {}
void Master::sendDumplocksCommand() {}
void Master::sendAcctEventCommand(CtlParms*) {}
void Master::sendDrainClassCommand(int, CtlParms*) {}
void Master::sendResumeClassCommand(int, CtlParms*) {}
