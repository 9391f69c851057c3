/*
 * Sends one on/off value and reads the reply, leaving the outcome in status, while reInit spends
 * the retry budget.
 */
#include "BinaryControlCommand.h"

#include "fwork/AllCommands.h"
#include "sdo/Context.h"
#include "sdo/Element.h"
#include "util/Debug.h"

BinaryControlCommand::BinaryControlCommand(int code, bool on, int retries)
    : OutboundTransAction(code, SockStream), _on_off(on), retries_left(retries) {
  sender = CV_XactMaster;
}

void BinaryControlCommand::do_command() {
  const char* name = command_name(number);
  dprintfx(D_FULLDEBUG, "Turning %s %s.\n", name, _on_off ? "on" : "off");
  stream->encode();
  Element* value = Element::allocate_int(_on_off ? 1 : 0);
  status = stream->route(value);
  // Released before status is tested, so the early return below cannot leak it.
  release_element(value);
  if (!status) {
    dprintfx(D_ALWAYS, "Error sending control value for %s command\n", name);
    return;
  }
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "Unable to send endofrecord for %s command\n", name);
    return;
  }
  int answer = 0;
  stream->decode();
  status = receive_ack(answer);
}

int BinaryControlCommand::reInit(int) {
  // The old value is compared: 1 answers RETRY and leaves 0, then 0 answers DEQUEUE.
  return retries_left-- > 0 ? RETRY : DEQUEUE;
}
