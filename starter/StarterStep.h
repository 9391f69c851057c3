// StarterStep is the step as the starter decodes it: every step decoded in
// the starter is one (Step::_allocFcn, installed by Starter::config). It adds
// the step's level in the execution daemons' node tree as the daemon sends
// it (-1 until then), and whether its adapters can be preempted, as the
// daemon's preempt order says.
#pragma once

#include "job/Step.h"

class StarterStep : public Step {
 public:
  static Step* createStarterStep() { return new StarterStep; }

  int hierarchical_level = -1;
  bool adapter_preemptable = false;
};
