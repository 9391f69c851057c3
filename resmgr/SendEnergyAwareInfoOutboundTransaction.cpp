#include "SendEnergyAwareInfoOutboundTransaction.h"

#include "ResMgrDaemon.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "sdo/ProtocolVersion.h"
#include "thread/Thread.h"
#include "util/Debug.h"

SendEnergyAwareInfoOutboundTransaction::SendEnergyAwareInfoOutboundTransaction(const CvCluster* cluster)
    : OutboundTransAction(SendEnergyAwareInfoTransaction, SockStream), _cluster(new CvCluster) {
  sender = CV_XactResd;
  receiver = CV_XactCM;
  _cluster->get_ref(__PRETTY_FUNCTION__);
  if (cluster) {
    _cluster->set_energy_aware_enabled(cluster->get_energy_aware_enabled());
    _cluster->set_energy_coeffs(cluster->get_energy_coeffs());
  }
}

SendEnergyAwareInfoOutboundTransaction::~SendEnergyAwareInfoOutboundTransaction() {
  _cluster->rel_ref(__PRETTY_FUNCTION__);
}

void SendEnergyAwareInfoOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

bool SendEnergyAwareInfoOutboundTransaction::versionAllows(bool cm_known, int cm_version, int peer_version) {
  // The stream learns the version its peer speaks when it opens, so an
  // unknown one is a peer that did not say: an older one, which has no 246.
  // The manager's machine record knows a version only once the manager has
  // spoken to this daemon; the stream's peer is that manager, so a record
  // without one is judged by the stream's alone.
  if (!cm_known || peer_version < CV_VERSION_ENERGY) return false;
  return cm_version <= 0 || cm_version >= CV_VERSION_ENERGY;
}

void SendEnergyAwareInfoOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  string cm_name = d ? d->managerQueues().centralManager() : string();
  Machine* cm = cm_name.empty() ? nullptr : Machine::find_machine(cm_name.c_str(), 1);
  int cm_version = -1;
  if (cm) {
    // The version is read as for a conversation with the central manager;
    // the thread's own peer is back before anything is written.
    Thread* self = Thread::getThread();
    Machine* previous = self ? self->remoteMachine() : nullptr;
    if (self) self->remoteMachine(cm);
    cm_version = cm->getLastKnownVersion();
    if (self) self->remoteMachine(previous);
    cm->rel_ref(fn);
  }
  // The queue learns the version the peer speaks when the stream opens.
  int peer_version = stream->getCommonVersion();
  if (peer_version <= 0 && dest) peer_version = dest->getVersion();
  if (!cm_name.empty() && cm_version <= 0)
    dprintfx(D_FULLDEBUG, "%s: central manager %s has no known version; its stream's peer speaks %d.\n", fn,
             cm_name.c_str(), peer_version);
  // A central manager the configuration or a notice names is known; the
  // registry has a record of it only once it has been heard of.
  if (!versionAllows(!cm_name.empty(), cm_version, peer_version)) {
    dprintfx(D_FULLDEBUG, "%s: not sent: central manager %s speaks %d, the stream's peer %d.\n", fn,
             cm_name.c_str(), cm_version, peer_version);
    return;
  }
  dprintfx(D_FULLDEBUG, "%s: Forwarding energy aware info to CM\n", fn);
  stream->routeFlag(routeFlag());
  stream->encode();
  if (!_cluster->route_energy_coeffs(*stream)) {
    dprintfx(D_ALWAYS, "Error: %s: Failed to send cluster energy aware info to CM.\n", fn);
    status = 0;
  } else if (!stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "Error: %s: Failed to send endofrecord.\n", fn);
    status = 0;
  }
  stream->routeFlag(0);
}

int SendEnergyAwareInfoOutboundTransaction::reInit(int) {
  return --_retries > 0 ? RETRY : DEQUEUE;
}
