#include "InboundRawConfiguratorTransAction.h"

#include "ConfigService.h"
#include "Master.h"
#include "config/RegisteredHosts.h"
#include "net/LocalHost.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

int InboundRawConfiguratorTransAction::commandFilter() {
  return ConfigService::refusePeer(peerIdentity(), "RawCfgCmd");
}

void InboundRawConfiguratorTransAction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  const char* peer_name = machine ? machine->name() : "an unknown machine";
  stream->decode();
  if (!stream->skiprecord()) {
    status = 0;
    return;
  }
  dprintfx(D_FULLDEBUG, "%s: inbound raw trans action from machine %s.\n", fn, peer_name);
  int ack = 0;
  // No configurator stores raw buffers in this configuration yet: a
  // database configuration answers an empty list.
  int count = 0;
  Master* m = Master::theMaster;
  if (!m || !m->masterConfig().source_is_db()) {
    dprintfx(D_ALWAYS, "%s: Corvane is not configured to use a database.\n", fn);
    ack = -1;
  }
  auto register_peer = [&] { RegisteredHosts::process().registerHost(peer_name, local_host_name()); };
  stream->encode();
  int sent = stream->route(ack);
  if (!sent) dprintfx(D_ALWAYS, "%s: Unable to send acknowledgment to %s.\n", fn, peer_name);
  if (ack == 0) {
    dprintfx(D_FULLDEBUG, "%s: Writing count of raw buffers to configurator.\n", fn);
    if (!stream->route(count)) {
      dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", fn, peer_name);
      status = 0;
      return;
    }
  } else if (!sent) {
    dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", fn, peer_name);
    register_peer();
    status = 0;
    return;
  }
  dprintfx(D_XDR, "%s, fd = %d.\n", fn, stream->fileDesc() ? stream->fileDesc()->fd() : -1);
  if (!stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", fn, peer_name);
    status = 0;
  }
  register_peer();
}
