/*
 * check_orphan runs inside post_ready itself, before the post returns.
 */
#include "OrphanTimerEvent.h"

#include "Starter.h"

void OrphanTimerEvent::post_ready() {
  if (starter) starter->check_orphan();
}
