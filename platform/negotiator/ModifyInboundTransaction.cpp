/*
 * Passes a decoded modify request to the daemon; 0 without one.
 */
#include "ModifyInboundTransaction.h"

#include "NegotiatorDaemon.h"

int ModifyInboundTransaction::act(CvModifyParms& parms, const string& who) {
  return NegotiatorDaemon::theNegotiator ? NegotiatorDaemon::theNegotiator->modifySteps(parms, who) : 0;
}
