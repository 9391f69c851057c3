/*
 * Takes a machine record in two stages: first the counted bytes off the connection, then the
 * object out of those bytes through a second stream in memory. Only a failure of the first stage
 * ends without an answer.
 */
#include "ScheddInfoInboundTransaction.h"

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "NegotiatorDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "util/Debug.h"

int ScheddInfoInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "SCHEDD_INFO");
}

void ScheddInfoInboundTransaction::do_command() {
  stream->decode();
  char* bytes = nullptr;
  int len = 0;
  status = stream->route_bytes(bytes, len) && stream->skiprecord();
  if (!status) {
    // The bytes may have arrived before the end of record failed, so they are freed here too;
    // delete[] on null does nothing.
    delete[] bytes;
    dprintfx(D_ALWAYS, "SCHEDD_INFO: Cannot receive machine record from %s.\n",
             NegotiatorDaemon::peerName(machine).c_str());
    return;
  }
  // Built with an explicit length, so zero bytes inside the record are kept.
  std::string record(bytes ? bytes : "", bytes ? static_cast<size_t>(len) : 0);
  delete[] bytes;
  {
    CvStream buf(new BufferFileDesc(record));
    buf.decode();
    buf.routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, ScheddInfoTransaction));
    Element* e = nullptr;
    if (Element::route_decode(buf, e) && e) {
      if (auto* m = dynamic_cast<CvMachine*>(e)) {
        if (NegotiatorDaemon::theNegotiator)
          NegotiatorDaemon::theNegotiator->machineRecord(m, NegotiatorDaemon::peerName(machine));
      }
    } else {
      dprintfx(D_ALWAYS, "SCHEDD_INFO: Machine record from %s cannot be decoded.\n",
               NegotiatorDaemon::peerName(machine).c_str());
    }
    // Released only after machineRecord has returned, and also when the object was no CvMachine.
    if (e) release_element(e);
  }
  status = send_ack(NegotiatorDaemon::fairShareInterval());
}
