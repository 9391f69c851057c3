// KmStep is the job step as the scheduling daemon keeps it: the framework's
// Step with the daemon's own bookkeeping (pending flags of the lifecycle, the
// completion state a pending completion will give, the thread that holds the
// step for write while it is routed into a job buffer). The daemon installs
// createKmStep as Step::_allocFcn, so every step it decodes, reads from the
// spool or builds is a KmStep.
//
// Ownership: reference counted as every Step; the job's step list holds one
// reference. Not thread-safe: callers hold the daemon's step lock
// (ScheddStep::Lock) while they change a step.
#pragma once

#include <atomic>

#include "job/Status.h"
#include "job/Step.h"
#include "util/SimpleVector.h"

class KmStep : public Step {
 public:
  // A new KmStep (count 0, owned by whoever takes the first reference).
  static Step* createKmStep();

  KmStep() = default;
  ~KmStep() override = default;

  // Wire: Step's form; the fields a scale-across step adds for the spool,
  // the central manager and the queries come with the multicluster work.
  int writeLockHolder() override { return write_lock_holder; }

  // The execution daemons' names the way the commands go out: element 0
  // holds every machine of the step, in machine-list order.
  void getStartdNodes(Vector<Vector<string>>& nodes);
  // Sets the step's oldest protocol version to the lowest last known
  // version among its machines (-1 when one is unknown); a step without
  // machines keeps its value. Takes each machine's record lock shared.
  void updateOldestCVVersion();
  // Queues the machine-version query to the resource manager; false when
  // it could not be queued.
  bool ask_nodes_version_to_resmgr();

  // The machine state that matches the step's own state; step states that
  // have none answer STATE_UNINITIALIZED, a state in which filing changes
  // nothing.
  Status::state_code establishMachineState();

  int barrier_count = -1;
  int movespool_machine_count = 0;
  bool flush_pending = false;
  bool remove_pending = false;
  bool reject_pending = false;
  bool complete_pending = false;
  Step::state_code complete_state = STATE_COMPLETED;
  bool vacate_pending = false;
  bool hold_and_vacate = false;
  // Preempt and resume: when the last preempt order went out (0: none
  // since the last resume) and the adapter-preemptable value it carried.
  // (Whether the step runs in a container is the model's _container_step.)
  // The time of the last system hold comes with the central manager's hold
  // flags. None of them is routed.
  time_t preempt_time = 0;
  int adapter_preemptable = 0;
  time_t last_system_hold_time = 0;
  // Other threads read it to learn whether they hold the lock themselves
  // (the spool writer routing the step), hence atomic.
  std::atomic<int> write_lock_holder{-1};
};
