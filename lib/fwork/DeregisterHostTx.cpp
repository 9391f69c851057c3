/*
 * Sends a request without a body: the constructor hands command and servers to the base, and
 * do_command writes just the record end, whose result becomes the transaction's status.
 */
#include "fwork/DeregisterHostTx.h"

#include "fwork/AllCommands.h"

DeregisterHostTx::DeregisterHostTx(const std::vector<string>& servers)
    : CvConfigOutboundTx(DeregisterHostCmd, SockStream, servers) {}

DeregisterHostTx::~DeregisterHostTx() = default;

void DeregisterHostTx::do_command() {
  const char* fn = "virtual void DeregisterHostTx::do_command()";
  status = stream->endofrecord(1);
  if (status)
    dprintfx(D_CONFIGURATOR, "%s: DeregisterHostTx transaction sent to %s.\n", fn, serverName());
  else
    dprintfx(D_ALWAYS, "%s: Cannot send end of record to %s.\n", fn, serverName());
}
