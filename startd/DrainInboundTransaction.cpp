/*
 * Finishes reading the request, then drains the starter table for OTHERS.
 */
#include "DrainInboundTransaction.h"

#include "Startd.h"
#include "util/Debug.h"

void DrainInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ DrainStartd\n");
  endRequest();
  if (Startd* d = Startd::theStartd) d->Starters.drain(StarterTable::OTHERS);
}
