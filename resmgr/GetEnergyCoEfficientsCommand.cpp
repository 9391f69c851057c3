#include "GetEnergyCoEfficientsCommand.h"

#include "sdo/CvStream.h"
#include "thread/Thread.h"

void GetEnergyCoEfficientsCommand::set_thread_control() {
  Thread::loseControl();
}

void GetEnergyCoEfficientsCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrMachine* m = senderMachine();
  dprintfx(D_FULLDEBUG, "%s: Enter\n", fn);
  dprintfx(D_FULLDEBUG, "ResMgr: get coefficients for machine %s!\n", m->name());
  stream->decode();
  if (!stream->skiprecord()) {
    status = 0;
    return;
  }
  stream->encode();
  dprintfx(D_FULLDEBUG, "%s: energy function is disabled\n", fn);
  int enabled = 0;
  status = stream->route(enabled) && stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, "ENERGY:%s: Cannot send end of record for node %s.\n", fn, m->name());
  dprintfx(D_FULLDEBUG, "%s: Leave\n", fn);
}
