/*
 * Stops the timer on destruction and otherwise flushes the default RAS module, if one exists.
 */
#include "fwork/RASModuleTimer.h"

#include "fwork/RASModule.h"

RASModuleTimer::~RASModuleTimer() {
  update_interval(0);
  wait_till_inactive();
}

void RASModuleTimer::IntervalAction() {
  if (RASModule* ras = RASModule::getDefRASModule()) ras->flush();
}
