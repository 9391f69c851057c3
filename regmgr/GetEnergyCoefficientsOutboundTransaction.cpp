/*
 * Asks the resource manager for the energy coefficients and hands the outcome to the relay shared
 * with the daemon. The constructor and destructor bracket the download for the relay, while
 * do_command sends the empty request, reads a flag and, for flag 1, the set behind it.
 */
#include "GetEnergyCoefficientsOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/CvNetProcess.h"
#include "job/CvCoEfficients.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

GetEnergyCoefficientsOutboundTransaction::GetEnergyCoefficientsOutboundTransaction(
    const Ref<RegionEnergyRelay>& relay)
    : OutboundTransAction(GetEnergyCoEfficientsCmd, SockStream), relay_(relay) {
  sender = CV_XactRegMgr;
  receiver = CV_XactResd;
  // Paired with downloadEnded in the destructor, so the two calls balance even when do_command
  // never runs.
  if (relay_) relay_->downloadStarted();
}

GetEnergyCoefficientsOutboundTransaction::~GetEnergyCoefficientsOutboundTransaction() {
  if (relay_) relay_->downloadEnded();
}

void GetEnergyCoefficientsOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void GetEnergyCoefficientsOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "%s: Enter\n", fn);
  dprintfx(D_FULLDEBUG, "RegMgr: get coefficients from Resource Manager.\n");
  stream->routeFlag(routeFlag());
  stream->encode();
  // This is the last assignment to status here: a bad answer is logged or passed over but does not
  // turn a sent request into a failed one.
  status = stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, "GetEnergyCoefficients: Failed to send endofrecord.\n");
  stream->decode();
  // Starts as neither 0 nor 1, so the trace below shows -1 when nothing could be read into it; the
  // branches also test read.
  int flag = -1;
  const bool read = stream->route(flag) != 0;
  dprintfx(D_FULLDEBUG, "%s: resmgr has energy data = %d\n", fn, flag);
  if (read && flag == 1) {
    Ref<CvCoEfficients> set(new CvCoEfficients, fn);
    // A set whose vectors differ in length is refused by its decoding.
    if (stream->route(static_cast<Element&>(*set))) {
      CvCoEfficients* p = set.get();
      if (relay_) relay_->coefficientsReceived(set);
      dprintfx(D_FULLDEBUG, "%s: The energy function is enabled!\n", fn);
      dprintfx(D_FULLDEBUG, "%s: dump the data received %p!\n", fn, static_cast<void*>(p));
      dprintfx(D_FULLDEBUG, "%s: get the data %p!\n", fn, static_cast<void*>(p));
      p->displayCoEfficients(1);
    } else {
      // The resource manager's queue names no machine: the name is the
      // manager the queues point at.
      string from = dest && dest->name() ? string(dest->name()) : string();
      if (from.empty() && CvNetProcess::theCvNetProcess)
        from = CvNetProcess::theCvNetProcess->managerQueues().resourceManager();
      dprintfx(D_ALWAYS, "ENERGY: Error while receiving node coefficients from %s .\n", from.c_str());
    }
  } else if (read && flag == 0) {
    // Reached only for a 0 that was really read. A failed read, or a set that does not decode,
    // leaves the relay with what it had.
    if (relay_) relay_->energyDisabled();
    dprintfx(D_FULLDEBUG, "%s: The energy function is disabled!\n", fn);
  }
  stream->skiprecord();
  dprintfx(D_FULLDEBUG, "Leave %s:\n", fn);
}
