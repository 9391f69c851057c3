/*
 * Sends the manager's name and closes the record only if routing the name succeeded, so status
 * keeps the first failure.
 */
#include "fwork/CMtimeoutOutboundTransaction.h"

void CMtimeoutOutboundTransaction::do_command() {
  status = stream->route(central_manager);
  if (status > 0) status = stream->endofrecord(1);
}
