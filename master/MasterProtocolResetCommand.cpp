/*
 * Runs the inherited protocol reset first, then passes it on only if status is nonzero.
 */
#include "MasterProtocolResetCommand.h"

#include "Master.h"
#include "util/Debug.h"

void MasterProtocolResetCommand::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ ProtocolReset\n");
  InProtocolResetCommand::do_command();
  if (status && Master::theMaster) Master::theMaster->reset_protocol(host(), version());
}
