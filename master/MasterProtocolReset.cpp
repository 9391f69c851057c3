// The protocol reset passed on to this machine's managed daemons.
#include "Master.h"
#include "fwork/OutProtocolResetCommand.h"
#include "thread/LockTrace.h"
#include "util/Ref.h"

void Master::reset_protocol(string& name, int correct_protocol_version) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(daemon_list_lock, TracedLock::READ, fn, __LINE__, "daemon_list_lock");
  // One order per daemon run here, each on its own queue; a queue that
  // does not take its order leaves it to the handle, which drops it.
  // Queuing only hands the order over: nothing waits on the network here.
  auto order = [&] {
    return Ref<OutProtocolResetCommand>(new OutProtocolResetCommand(name, correct_protocol_version), fn);
  };
  if (daemon_processes[CM]) queueNegotiator(order().get());
  if (daemon_processes[STARTD]) queueStartd(order().get());
  if (daemon_processes[SCHEDD]) queueSchedd(order().get());
  if (daemon_processes[RESD]) queueResourceManager(order().get());
  if (daemon_processes[REGMGR]) queueRegionalManager(order().get());
}
