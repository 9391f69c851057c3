#include "DeregisterHostCommandIn.h"

#include "ConfigService.h"
#include "config/RegisteredHosts.h"
#include "util/Debug.h"

int DeregisterHostCommandIn::commandFilter() {
  return ConfigService::refusePeer(peerIdentity(), "DeregisterHostCmd");
}

void DeregisterHostCommandIn::do_command() {
  const char* peer_name = machine ? machine->name() : "an unknown machine";
  dprintfx(D_COMMAND_TRACE, "@@@ DeregisterHostCmd from %s\n", peer_name);
  stream->decode();
  status = stream->skiprecord();
  if (status) RegisteredHosts::process().deregisterHost(peer_name);
}
