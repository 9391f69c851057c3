#include "InboundCmTransAction.h"

#include "fwork/CvNetProcess.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"

int InboundCmTransAction::commandFilter() {
  const PeerIdentity* id = peerIdentity();
  CvNetProcess* p = CvNetProcess::theCvNetProcess;
  if (!id || !id->authenticated || !id->cluster_daemon || !p || !machine) return 1;
  string cm = p->managerQueues().centralManager();
  return (!cm.empty() && Machine::nameCompare(machine->name(), cm.c_str()) == 0) ? 0 : 1;
}
