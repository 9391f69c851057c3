/*
 * Passes the request on to the running negotiator, or answers 0 when there is none.
 */
#include "PrioInboundTransaction.h"

#include "NegotiatorDaemon.h"

int PrioInboundTransaction::act(CvPrioParms& parms, const string& who) {
  return NegotiatorDaemon::theNegotiator ? NegotiatorDaemon::theNegotiator->prioritySteps(parms, who) : 0;
}
