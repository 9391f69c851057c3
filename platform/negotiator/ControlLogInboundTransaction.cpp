#include "platform/negotiator/ControlLogInboundTransaction.h"

#include "fwork/CvRouteDaemon.h"
#include "sdo/Context.h"
#include "util/Debug.h"

void ControlLogInboundTransaction::do_command() {
  int command = route_flag_number(stream->routeFlag());
  stream->decode();
  Element* e = nullptr;
  status = stream->route(e) && stream->skiprecord();
  if (e) release_element(e);
  if (!status) return;
  dprintfx(D_TRANSACTION, "CONTROL: Control order %d taken.\n", command);
  status = send_ack(1);
}
