// StartdMasterPort is the execution daemon's master-port message of a
// parallel step (a HierMasterPort carried by a hierarchical message; the
// daemon's config installs it with the object factory). deliver hands the
// port and host of the step's master task to the step's starter
// (SendMasterPortOutboundTransaction on the starter's queue), sets the
// delivery status to 3 whether or not the step is known here, and posts
// the semaphore (when one is given) before the order is sent.
#pragma once

#include "net/HierarchicalData.h"

class StartdMasterPort : public HierMasterPort {
 public:
  static Context* allocStartdMasterPort() { return new StartdMasterPort; }
  void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override;
};
