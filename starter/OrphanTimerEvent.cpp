#include "starter/OrphanTimerEvent.h"

#include "starter/Starter.h"

void OrphanTimerEvent::post_ready() {
  if (starter) starter->check_orphan();
}
