/*
 * Turns the central manager check into a filter result: 0 lets the transaction run, 1 refuses it.
 */
#include "InboundCmTransAction.h"

#include "fwork/CentralManagerPeer.h"
#include "fwork/CvNetProcess.h"

int InboundCmTransAction::commandFilter() {
  return peer_is_central_manager(CvNetProcess::theCvNetProcess, peerIdentity(), machine) ? 0 : 1;
}
