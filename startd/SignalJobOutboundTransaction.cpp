#include "SignalJobOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "StartdOutboundTransaction.h"
#include "util/Debug.h"

SignalJobOutboundTransaction::SignalJobOutboundTransaction(const int* signal, const string& id, int cmd, int ok)
    : OutboundTransAction(SignalJobCmd, SockStream),
      signal_to_starter(signal ? *signal : 0),
      step_id(id),
      command(cmd),
      kill_OK(ok),
      signal_flag(signal ? 1 : 0) {
  sender = CV_XactStartd;
  receiver = CV_XactStarter;
}

void SignalJobOutboundTransaction::do_command() {
  stream->encode();
  string id = step_id;
  if (!stream->route(signal_to_starter) || !stream->route(id) || !stream->route(command) ||
      !stream->route(kill_OK) || !stream->route(signal_flag) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "Cannot send signal command data to starter\n");
    status = 0;
  }
}

int SignalJobOutboundTransaction::reInit(int) { return startd_three_retries_policy(_retries_left); }
