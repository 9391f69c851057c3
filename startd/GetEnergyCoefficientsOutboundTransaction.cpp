/*
 * Sends an empty request to the chosen manager, reads one int back and turns it into a change of
 * the shared StartdEnergy state. Only a positive answer is followed by an object, which is
 * installed only after it has decoded and passed its content check. When not even the int arrives,
 * refused_ carries that fact from do_command to reInit, which then gives up instead of retrying.
 */
#include "GetEnergyCoefficientsOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "job/CvCoEfficients.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "StartdEnergy.h"
#include "StartdOutboundTransaction.h"
#include "util/Debug.h"

// Anything but 2 falls back to the resource manager, so a whom of 0 or 7 becomes 1.
GetEnergyCoefficientsOutboundTransaction::GetEnergyCoefficientsOutboundTransaction(int whom)
    : OutboundTransAction(GetEnergyCoEfficientsCmd, SockStream), to_whom(whom == 2 ? 2 : 1) {
  sender = CV_XactStartd;
  receiver = to_whom == 2 ? CV_XactRegMgr : CV_XactResd;
  dprintfx(D_FULLDEBUG, "GetEnergyCoefficientsOutboundTransaction: Query coefficients from %s.\n",
           to_whom == 2 ? "region manager" : "resource manager");
}

void GetEnergyCoefficientsOutboundTransaction::do_command() {
  static const char kFn[] = "GetEnergyCoefficientsOutboundTransaction::do_command";
  const char* peer = dest && dest->name() ? dest->name() : "";
  dprintfx(D_FULLDEBUG, "%s: Enter, query data from %s\n", kFn, peer);
  stream->routeFlag(routeFlag());
  stream->encode();
  if (!stream->endofrecord(1)) dprintfx(D_ALWAYS, "GetEnergyCoefficients: Failed to send endofrecord.\n");
  stream->decode();
  // Starts at a value that no branch below handles; an answer of -2 or less changes nothing in
  // StartdEnergy.
  int answer = -2;
  if (!stream->route(answer)) {
    // The request went out and nothing came back: the manager does not
    // serve it (or went away); asking it again would only be refused again.
    status = 0;
    // Makes reInit answer DEQUEUE without consulting the three retries.
    refused_ = true;
    StartdEnergy::instance().setRefused(true);
    dprintfx(D_FULLDEBUG, "Leave %s:\n", kFn);
    return;
  }
  if (answer > 0) {
    Ref<CvCoEfficients> coeff(new CvCoEfficients, kFn);
    // A set whose vectors differ in length is no set: it is refused whole.
    if (stream->route(static_cast<Element&>(*coeff)) && coeff->verify_content()) {
      StartdEnergy::instance().setCoefficients(coeff);
      dprintfx(D_ALWAYS, "%s: The energy function is enabled!\n", kFn);
      dprintfx(D_ALWAYS, "%s: dump the data received!\n", kFn);
      coeff->displayCoEfficients(1);
    } else {
      dprintfx(D_ALWAYS, "ENERGY: Error while receiving node coefficients from %s .\n", peer);
    }
  } else if (answer == 0) {
    StartdEnergy::instance().setEnergyAware(0);
    dprintfx(D_ALWAYS, "%s: The energy function is disabled!\n", kFn);
  } else if (answer == -1) {
    dprintfx(D_FULLDEBUG, "%s: The energy data is not ready in Region Manager, try later(%d).\n", kFn,
             answer);
  }
  // Runs after each int that was read, so whatever a failed or unhandled answer left unread in the
  // record is passed over.
  stream->skiprecord();
  dprintfx(D_FULLDEBUG, "Leave %s:\n", kFn);
}

int GetEnergyCoefficientsOutboundTransaction::reInit(int) {
  if (refused_) {
    dprintfx(D_FULLDEBUG, "GetEnergyCoefficients: the request was not answered. Giving up.\n");
    return DEQUEUE;
  }
  return startd_three_retries_policy(_retries);
}
