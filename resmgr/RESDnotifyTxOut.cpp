#include "RESDnotifyTxOut.h"

#include "fwork/AllCommands.h"
#include "thread/Thread.h"

RESDnotifyTxOut::RESDnotifyTxOut() : OutboundTransAction(RESDnotifyCmd, SockStream) {
  sender = CV_XactResd;
  receiver = CV_XactMaster;
}

void RESDnotifyTxOut::set_thread_control() {
  Thread::loseControl();
}

void RESDnotifyTxOut::do_command() {
  status = stream->endofrecord(1);
}
