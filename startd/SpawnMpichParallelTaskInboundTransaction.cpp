#include "SpawnMpichParallelTaskInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/PeerIdentity.h"
#include "util/Debug.h"

void SpawnMpichParallelTaskInboundTransaction::do_command() {
  int code = static_cast<int>(stream->routeFlag() & 0xffffff);
  if (!readStepId()) return;
  const PeerIdentity* p = peerIdentity();
  const char* name = code == SpawnSSHDCmd ? "SpawnSSHDCmd" : "SpawnMpichParallelTaskCmd";
  dprintfx(D_TRANSACTION, "PASS_SOCKET: received %s for job step %s, from %s.\n", name, step_id.c_str(),
           machine ? machine->name() : (p ? p->address.c_str() : "?"));
  pass(code);
}
