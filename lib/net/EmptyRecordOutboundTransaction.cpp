#include "net/EmptyRecordOutboundTransaction.h"

#include "thread/Thread.h"

EmptyRecordOutboundTransaction::EmptyRecordOutboundTransaction(int number, int sender_kind, int receiver_kind)
    : OutboundTransAction(number, SockStream) {
  sender = sender_kind;
  receiver = receiver_kind;
}

void EmptyRecordOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void EmptyRecordOutboundTransaction::do_command() {
  status = stream->endofrecord(1);
}
