#include "SendStartdInfoOutboundTransaction.h"

#include <vector>

#include "config/MachineGroupForward.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

SendStartdInfoOutboundTransaction::SendStartdInfoOutboundTransaction()
    : OutboundTransAction(ForwardStartdInfoTransaction, SockStream) {
  sender = CV_XactResd;
  receiver = CV_XactCM;
}

void SendStartdInfoOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

bool SendStartdInfoOutboundTransaction::bufferMachineGroups(std::string& bytes, Machine* cm) {
  return MachineGroupForward::buffer(
      bytes, make_route_flag(CV_XactResd, CV_XactCM, ForwardStartdInfoTransaction), cm, nullptr);
}

void SendStartdInfoOutboundTransaction::do_command() {
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  string cm = d ? d->forwardingCentralManager() : string();
  if (cm.empty()) return;
  // Every update of an execution daemon is forwarded (each poll on a busy
  // or test cluster): routine traffic, told only when debugging.
  dprintfx(D_FULLDEBUG, "Forwarding startd info to CM\n");
  data.clear();
  Machine* cm_machine = Machine::find_machine(cm.c_str(), 1);
  bool buffered = bufferMachineGroups(data, cm_machine);
  if (cm_machine) cm_machine->rel_ref(__PRETTY_FUNCTION__);
  // An encoding failure sends nothing and leaves the result alone.
  if (!buffered) return;
  status = MachineGroupForward::send(*stream, data);
}

int SendStartdInfoOutboundTransaction::reInit(int) {
  --_retries;
  if (ResMgrDaemon* d = ResMgrDaemon::theResMgr) d->refreshStartdInfo();
  return _retries > 0 ? RETRY : DEQUEUE;
}
