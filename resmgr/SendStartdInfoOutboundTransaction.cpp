#include "SendStartdInfoOutboundTransaction.h"

#include <vector>

#include "config/CvMachineGroup.h"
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
  const char* fn = __PRETTY_FUNCTION__;
  auto* out = new BufferFileDesc;
  CvStream buf(out);
  buf.routeFlag(make_route_flag(CV_XactResd, CV_XactCM, ForwardStartdInfoTransaction));
  buf.encode();
  bool ok = true;
  {
    ResMgrMachine::CentralManagerEncoding as_for_cm(cm);
    TracedLock sync(CvMachineGroup::CvMachineGroupSync, TracedLock::READ, fn, __LINE__, "CvMachineGroupSync");
    BT_Path::Levels v(0, 5);
    auto& path = CvMachineGroup::machinegroupNamePath();
    for (CvMachineGroup* g = path.locate_first(v); g && ok; g = path.locate_next(v)) {
      TracedLock group(g->group_lock, TracedLock::READ, fn, __LINE__, g->lock_label.c_str());
      string name = g->getMyName();
      if (!buf.route(name)) {
        dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer machine group name.\n");
        ok = false;
      } else {
        dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: Buffer machine group name %s success.\n", name.c_str());
        Element* e = g;
        if (!buf.route(e)) {
          dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer CvMachineGroup.\n");
          ok = false;
        }
      }
    }
  }
  if (!ok) return false;
  string end("END");
  if (!buf.route(end) || !buf.endofrecord(1)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer END.\n");
    return false;
  }
  buf.routeFlag(0);
  bytes = out->bytes();
  return true;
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
  stream->encode();
  char* p = data.data();
  int len = static_cast<int>(data.size());
  if (!stream->route_bytes(p, len)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send datum.\n");
    status = 0;
    return;
  }
  if (!stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
    status = 0;
    return;
  }
  status = 1;
}

int SendStartdInfoOutboundTransaction::reInit(int) {
  --_retries;
  if (ResMgrDaemon* d = ResMgrDaemon::theResMgr) d->refreshStartdInfo();
  return _retries > 0 ? RETRY : DEQUEUE;
}
