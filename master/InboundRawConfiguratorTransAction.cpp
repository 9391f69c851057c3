#include "InboundRawConfiguratorTransAction.h"

#include <string>
#include <vector>

#include "ConfigService.h"
#include "config/RegisteredHosts.h"
#include "dbconfig/CvConfigDB.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/ProtocolVersion.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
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
  std::vector<std::string> buffers;
  ConfigService* svc = ConfigService::serving();
  ConfigSource* src = svc ? svc->source() : nullptr;
  const bool from_db = src && src->fromDatabase();
  if (from_db) {
    buffers = src->rawBuffers();
  } else {
    dprintfx(D_ALWAYS, "%s: Corvane is not configured to use a database.\n", fn);
    ack = -1;
  }
  int count = static_cast<int>(buffers.size());
  // With a database configuration the registration is also the cluster's,
  // in the configuration database, where every host sees one list. A slow
  // database must not hold up the threads that wait for the control.
  auto register_peer = [&] {
    RegisteredHosts::process().registerHost(peer_name, local_host_name());
    if (!from_db || !machine) return;
    Thread::BlockingSection writing;
    if (CvConfigDB::registerHost(peer_name, local_host_name()) != 0)
      dprintfx(D_ALWAYS, "%s: Unable to register %s in the configuration database.\n", fn, peer_name);
  };
  stream->encode();
  // The configurator applies what it is sent as root: the answer opens with
  // this master's own credential, naming the configurator's end of the
  // connection, so that nobody else can answer in a master's place.
  int sent = writePreamble(*stream, CV_PROTOCOL_VERSION, local_host_name().c_str()) && stream->route(ack);
  if (!sent) dprintfx(D_ALWAYS, "%s: Unable to send acknowledgment to %s.\n", fn, peer_name);
  if (ack == 0) {
    dprintfx(D_FULLDEBUG, "%s: Writing count of raw buffers to configurator.\n", fn);
    if (!stream->route(count)) {
      dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", fn, peer_name);
      status = 0;
      return;
    }
    for (std::string& b : buffers) {
      datum d{b.empty() ? nullptr : b.data(), static_cast<int>(b.size())};
      if (!stream->route(d)) {
        dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", fn, peer_name);
        register_peer();
        status = 0;
        return;
      }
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
