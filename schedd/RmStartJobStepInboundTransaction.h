// RmStartJobStepInboundTransaction (RmJobStepStartCmd 217) is the start
// request of an external scheduler, sent through the resource manager's
// programming interface: it reads RmStartJobStepParms, turns the placement
// into the step's nodes, machines, task ids, CPU usages and network usages,
// and starts the step as a start order of the central manager would
// (KmDaemon::initiateStepStart).
//
// Answer: one int, then end of record: -5 the daemon is fenced (its own
// machine record says so), -2 the step is not known, -3 the step is not
// idle, -1 a serial or Ridgeline step whose placement names no machine,
// otherwise the result of initiateStepStart. Parameters that cannot be read
// get no answer.
//
// Only an authenticated cluster daemon or an administrator (CORVA_ADMIN, as
// CvUserCommand knows them) may send it; commandFilter refuses the rest.
// Runs on the transaction thread and holds the step lock for write from the
// lookup to the answer.
#pragma once

#include "fwork/CvUserCommand.h"

class CvNetworkUsage;
class KmStep;
class RmStartJobStepParms;
struct cvr_network_usage;

class RmStartJobStepInboundTransaction : public CvUserCommand {
 public:
  int commandFilter() override;
  void do_command() override;

  // REQUIRES the step lock held for write. Places the step as parms say:
  // 0 done; -1 for a serial or Ridgeline step whose placement has no
  // machine entry, in which case the step is left as it was.
  static int assign_resources(KmStep* step, RmStartJobStepParms* parms);
  // The step's network usage for the placement's entry at position
  // (count 0, for the caller to hand on).
  static CvNetworkUsage* makeNetworkUsage(const cvr_network_usage& entry, int position);
};
