// OrphanTimerEvent is what the prestarted starter's orphan timer posts: it
// runs the owner's orphan check (nothing once `starter` is cleared). The
// owner sets and clears the back pointer; the event owns nothing.
#pragma once

#include "thread/Semaphore.h"

class Starter;

class OrphanTimerEvent : public SynchronizationEvent {
 public:
  void post_ready() override;
  Starter* starter = nullptr;
};
