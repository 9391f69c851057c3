/*
 * Matches the peer machine's name against the central manager the queues name at this moment,
 * after the pointer and credential checks; an empty manager name is ruled out before the
 * comparison, so it matches no machine.
 */
#include "fwork/CentralManagerPeer.h"

#include "fwork/CvNetProcess.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"

bool peer_is_central_manager(CvNetProcess* process, const PeerIdentity* peer, Machine* machine) {
  if (!process || !peer || !peer->authenticated || !peer->cluster_daemon || !machine) return false;
  string cm = process->managerQueues().centralManager();
  return !cm.empty() && Machine::nameCompare(machine->name(), cm.c_str()) == 0;
}
