/*
 * Answers a scheduling daemon's table with one int that depends on the local interval. The table
 * is built in a local FairShareHashtable and passed on only once its records and the end of the
 * record were read, so a broken table never reaches the negotiator.
 */
#include "FairShareDataInboundTransaction.h"

#include <memory>

#include "FairShare/FairShareHashtable.h"
#include "NegotiatorDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
const char kDoCommand[] = "virtual void FairShareDataInboundTransaction::do_command()";
}

int FairShareDataInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "FAIRSHARE_DATA");
}

void FairShareDataInboundTransaction::do_command() {
  stream->decode();
  int interval = NegotiatorDaemon::fairShareInterval();
  if (interval <= 0) {
    status = stream->skiprecord();
    if (!status) return;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: Fair share data refused: fair share scheduling is off.\n");
    status = send_ack(0);
    return;
  }
  string name;
  std::unique_ptr<FairShareHashtable> received;
  int ok = FairShareHashtable::routeName(*stream, name, kDoCommand);
  if (ok) {
    received.reset(new FairShareHashtable(name.c_str()));
    ok = received->routeRecords(*stream);
  }
  // Skipped even when ok is 0, so that the sender still gets its -1; without an end of record
  // there is no answer at all.
  status = stream->skiprecord();
  if (!status) return;
  string from = NegotiatorDaemon::peerName(machine);
  if (!ok) {
    dprintfx(D_ALWAYS, "FAIRSHARE: Fair share data from %s cannot be read.\n", from.c_str());
    status = send_ack(-1);
    return;
  }
  if (NegotiatorDaemon::theNegotiator) NegotiatorDaemon::theNegotiator->fairShareData(*received, from);
  status = send_ack(interval);
}
