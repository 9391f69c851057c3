#include "RegMgrNotifyOutboundTransAction.h"

#include "fwork/AllCommands.h"
#include "thread/Thread.h"

RegMgrNotifyOutboundTransAction::RegMgrNotifyOutboundTransAction()
    : OutboundTransAction(RegMgrNotifyCmd, SockStream) {
  sender = CV_XactRegMgr;
  receiver = CV_XactMaster;
}

void RegMgrNotifyOutboundTransAction::set_thread_control() {
  Thread::loseControl();
}

void RegMgrNotifyOutboundTransAction::do_command() {
  status = stream->endofrecord(1);
}
