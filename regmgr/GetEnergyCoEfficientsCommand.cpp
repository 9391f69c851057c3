/*
 * Reads an energy coefficients request to its end and then writes one answer record, with status
 * carrying the result from step to step so that a failed step ends the answer.
 */
#include "GetEnergyCoEfficientsCommand.h"

#include "RegMgrDaemon.h"
#include "RegionEnergyRelay.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

void GetEnergyCoEfficientsCommand::set_thread_control() {
  Thread::loseControl();
}

void GetEnergyCoEfficientsCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  // Not null here: commandFilter refuses a sender for which this same cast gives no machine.
  RegMgrMachine* m = senderMachine();
  dprintfx(D_FULLDEBUG, "%s: Enter\n", fn);
  dprintfx(D_FULLDEBUG, "RegMgr: get coefficients request from stard %s.\n", m->name());
  stream->decode();
  if (!stream->skiprecord()) {
    // The request never ended: the connection is no longer in step.
    status = 0;
    dprintfx(D_FULLDEBUG, "%s: Leave\n", fn);
    return;
  }
  RegMgrDaemon* d = RegMgrDaemon::theRegMgr;
  Ref<RegionEnergyRelay> relay = d ? d->energyRelay() : Ref<RegionEnergyRelay>();
  int answer = RegionEnergyRelay::kAskLater;
  if (relay) {
    status = relay->writeAnswer(*stream, fn, answer);
  } else {
    // Without a relay the daemon still gets a well-formed answer, the single int kAskLater.
    stream->encode();
    status = stream->route(answer);
  }
  if (status) status = stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, "ENERGY:%s: Cannot send end of record for node %s.\n", fn, m->name());
  dprintfx(D_FULLDEBUG, "%s: Leave\n", fn);
}
