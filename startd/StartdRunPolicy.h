// StartdRunPolicy applies the node's run policy, the boolean expressions
// START, SUSPEND, CONTINUE, VACATE and KILL of the local machine's current
// run policy (CvMachine::getCurrentRunpolicy, made from the cluster
// configuration at each reading; a machine without one takes the cluster
// configuration's texts), to the machine and a step
// (util/PolicyExpression.h gives the language).
//
// The names an expression may use, without regard to letter case:
//   LoadAvg, Cpus, Memory (MB), FreeRealMemory (MB), Disk (KB),
//   KeyboardIdle (seconds)            the local machine's record
//   CurrentTime                       seconds since the epoch
//   StateTimer, StateTime             when the step entered its present
//                                     activity state, and the seconds since
// Any other name makes the expression impossible to evaluate.
//
// Thread safety: stateless. The machine's values are read under its record
// lock (taken here: the caller must not hold it); the step's under its
// lock, which the caller holds. The configuration is read as the other
// per-pass readers of the daemon read it.
#pragma once

#include <ctime>

#include "StartdStep.h"
#include "config/CvCluster.h"

class StartdMachine;

class StartdRunPolicy {
 public:
  // START for a step: 1 when true (or unset), else 0 with "JOB_START: Step
  // %s "START" expression returns FALSE." or, for one that cannot be
  // evaluated, "JOB_START: Step %s Can't evaluate "START" expression." and
  // the reason.
  static int jobMatch(StartdMachine* machine, StartdStep& step, time_t now) REQUIRES(step.step_lock);

  // One of SUSPEND, CONTINUE, VACATE, KILL (name) for a step; unset is
  // false. An expression that cannot be evaluated throws a CvError* (the
  // catcher deletes it): "Can't evaluate machine boolean "<name>"", with
  // the reason logged.
  static bool machineBoolean(const char* name, StartdMachine* machine, StartdStep& step, time_t now)
      REQUIRES(step.step_lock);

  // START for the machine alone, between records (no step: StateTimer and
  // StateTime read as for a step entering its state now): 1 when true (or
  // unset), 0 when false, -1 when it cannot be evaluated (the reason
  // logged).
  static int machineStart(StartdMachine* machine, time_t now);

  // The configuration key of an expression name, or 0 for another name.
  static CV_Specification keyOf(const char* name);
};
