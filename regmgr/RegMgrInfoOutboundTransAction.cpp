#include "RegMgrInfoOutboundTransAction.h"

#include "fwork/AllCommands.h"
#include "thread/Thread.h"

RegMgrInfoOutboundTransAction::RegMgrInfoOutboundTransAction()
    : OutboundTransAction(RegmgrInfoTransaction, SockStream) {
  sender = CV_XactRegMgr;
  receiver = CV_XactResd;
}

void RegMgrInfoOutboundTransAction::set_thread_control() {
  Thread::loseControl();
}

void RegMgrInfoOutboundTransAction::do_command() {
  status = stream->endofrecord(1);
}
