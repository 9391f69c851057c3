#include "SendCvMachineOutboundTransaction.h"

#include "FairShare/FairShare.h"
#include "FairShare/FairShareHashtable.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "util/Debug.h"

namespace {
const char kDoCommand[] = "virtual void SendCvMachineOutboundTransaction::do_command()";
}

SendCvMachineOutboundTransaction::SendCvMachineOutboundTransaction(CvMachine* machine)
    : CvMachineRecordOutboundTransaction(machine, CV_XactCM) {}

void SendCvMachineOutboundTransaction::do_command() {
  // Without a record nothing went out, so no answer will come.
  if (!buffered) {
    status = 0;
    return;
  }
  int sent = sendBuffer("SendCvMachine: Failed to send machine context to central manager.\n",
                        "SendCvMachine: Failed to send endofrecord to central manager.\n");
  int interval = -1;
  if (!receive_ack(interval)) {
    status = 0;
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to receive FAIR_SHARE_INTERVAL value from the CM.\n",
             kDoCommand);
    return;
  }
  status = sent;
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: FAIR_SHARE_INTERVAL = %d in the CM.\n", kDoCommand, interval);
  if (!applyFairShareInterval(interval)) return;
  FairShareHashtable* table = SendFairShareDataOutboundTransaction::globalTable();
  if (table && table->waitToBeSent()) SendFairShareDataOutboundTransaction::queueToCentralManager(table);
}

bool SendCvMachineOutboundTransaction::applyFairShareInterval(int v) {
  if (v == 0) {
    if (FairShare::isOn()) {
      dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Turn off Fair Share Scheduling on this Schedd.\n",
               kDoCommand);
      FairShare::setOn(false);
    }
    return false;
  }
  if (v < 0) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to receive FAIR_SHARE_INTERVAL value from the CM.\n",
             kDoCommand);
    return FairShare::isOn();
  }
  int current = FairShare::fair_share_interval();
  if (v != current) {
    dprintfx(
        D_ALWAYS,
        "FAIRSHARE_WARNING: %s: FAIR_SHARE_INTERVAL has been changed from %d to %d to be consistent with "
        "the CM.\n",
        kDoCommand, current, v);
    FairShare::set_fair_share_interval(v);
  }
  if (!FairShare::isOn()) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Turn on Fair Share Scheduling on this Schedd.\n", kDoCommand);
    FairShare::setOn(true);
  }
  return true;
}
