/*
 * Handles two commands with one class, telling them apart by the number in the stream's route
 * flag. The filter admits the peer by a different rule for each, and do_command then acknowledges
 * and unblocks the matching queue. The acknowledgement goes out before the queue is looked up, so
 * it says that the order arrived, not that a queue was unblocked.
 */
#include "EnableNegotiatorQueueInboundTransaction.h"

#include "config/CvCluster.h"
#include "config/CvMCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/MachineQueue.h"
#include "net/PeerIdentity.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
// Keeps the low 24 bits of the flag word, which hold the command: 0x050000B6 gives 0xB6, or 182. A
// null stream gives 0, which matches neither command.
int command_of(CvStream* s) { return s ? static_cast<int>(s->routeFlag() & 0xffffffu) : 0; }

// The remote cluster whose central manager is machine, or null.
CvMCluster* cluster_of(Machine* machine) {
  CvCluster* c = CvConfig::this_cluster;
  if (!c || !machine) return nullptr;
  SimpleVector<CvMCluster*>& clusters = c->getMClusterVector();
  for (int i = 0; i < clusters.size(); ++i) {
    CvMCluster* mc = clusters[i];
    if (mc && mc->cmMachine() && Machine::nameCompare(mc->cmMachine()->name(), machine->name()) == 0) return mc;
  }
  return nullptr;
}
}  // namespace

// Answers 0 to let the command run and 1 to refuse it. For the local command each part must be
// present, and an empty central manager name also refuses, so nobody is admitted while no manager
// is known.
int EnableNegotiatorQueueInboundTransaction::commandFilter() {
  if (command_of(stream) == RemoteEnableNegotiatorQueue)
    return cluster_daemon_filter(peerIdentity(), "EnableNegotiatorQueueInboundTransaction");
  // Only the current central manager may open the queues to itself.
  const PeerIdentity* id = peerIdentity();
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (id && id->authenticated && id->cluster_daemon && d && machine) {
    string cm = d->managerQueues().centralManager();
    if (!cm.empty() && Machine::nameCompare(machine->name(), cm.c_str()) == 0) return 0;
  }
  dprintfx(D_ALWAYS, "EnableNegotiatorQueue: refused from %s: it is not the central manager.\n",
           machine ? machine->name() : "?");
  return 1;
}

void EnableNegotiatorQueueInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  const char* from = machine ? machine->name() : "?";
  dprintfx(D_COMMAND_TRACE, "@@@ EnableNegotiatorQueue\n");
  stream->decode();
  stream->skiprecord();
  int ack = 1;
  stream->encode();
  // A failed acknowledgement is only logged; the unblocking below still goes ahead.
  if (!stream->route(ack) || !stream->endofrecord(1))
    dprintfx(D_ALWAYS, "%s: Failed to send acknowledgement to %s.\n", fn, from);
  if (command_of(stream) == RemoteEnableNegotiatorQueue) {
    // The filter asks only for a cluster daemon here, so this lookup decides whether the peer
    // manages a known remote cluster.
    CvMCluster* mc = cluster_of(machine);
    if (!mc) return;
    if (!mc->cmQueue()) {
      dprintfx(D_ALWAYS,
               "%s: An attempt was made to use the NULL cluster_cm_queue data member, for cluster %s, to unblock "
               "negotiator transactions. There is likely to be an error in the CV configuration. The function call "
               "is bypassed.\n",
               fn, mc->getMyName().c_str());
      return;
    }
    mc->unBlockNegotiator();
    return;
  }
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (d) d->cmNotices().unblockQueue();
}
