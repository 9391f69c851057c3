// ScheddJobCmd is the scheduling daemon's job command sent down the tree of a
// step's execution daemons (kill, verify, vacate, complete, signal, the
// barrier release, preempt, resume, removal of the step's files). When the
// message could not be delivered to some machines, reportFailure acts for
// each of them as the command asks: a kill that did not arrive removes the
// step from that machine, a vacate or complete that did not arrive is taken
// as done there, a verify that found no step lets the step go on that
// machine; the others are only logged.
//
// Ownership: reference counted as every HierarchicalData; holds no step.
// reportFailure runs on the message's thread and locks the step itself.
#pragma once

#include "net/HierarchicalData.h"

class ScheddJobCmd : public HierJobCmd {
 public:
  ScheddJobCmd() = default;
  ~ScheddJobCmd() override = default;

  // The framework's allocation hook: an empty command, filled by decoding.
  static HierJobCmd* allocScheddJobCmd();

  void reportFailure() override;
};
