// KmStep is the job step as the scheduling daemon keeps it: the framework's
// Step with the daemon's own bookkeeping (pending flags of the lifecycle, the
// completion state a pending completion will give, the thread that holds the
// step for write while it is routed into a job buffer, and the clusters over
// which a scale-across step is spread, each with its KmClusterAttribute).
// The daemon installs createKmStep as Step::_allocFcn, so every step it
// decodes, reads from the spool or builds is a KmStep.
//
// Wire: Step's form, and by the stream's route-flag word: to the spool
// (0x26000000) the step clusters of a scale-across step (40121); to the
// central manager's job list (0x23000019) the clusters that sent a job map
// (40120) with the counts of machines (40123) and tasks (40124) the step's
// nodes were given; to a job query (0x2100001f) those clusters (40120) and
// their attributes (40126). Every other route adds nothing. encode answers 1
// on success, 0 when a write failed (and writes nothing more).
//
// Ownership: reference counted as every Step; the job's step list holds one
// reference. The step owns its cluster set. Not thread-safe: callers hold
// the daemon's step lock (ScheddStep::Lock) while they change or route a
// step.
#pragma once

#include <atomic>
#include <memory>

#include "config/CvMCluster.h"
#include "job/Status.h"
#include "job/Step.h"
#include "KmClusterAttribute.h"
#include "sdo/AttributedSet.h"
#include "util/SimpleVector.h"

// The clusters of a scale-across step, each with what it holds for the step.
typedef AttributedSetX<CvMCluster, KmClusterAttribute> StepClusterSet;

class KmStep : public Step {
 public:
  // A new KmStep (count 0, owned by whoever takes the first reference).
  static Step* createKmStep();

  KmStep() = default;
  ~KmStep() override = default;

  int encode(CvStream& s) override;
  // 40121 reads the step clusters (the set is made on first use); every
  // other field is Step's.
  int decode(CV_Specification id, CvStream& s) override;
  int writeLockHolder() override { return write_lock_holder; }

  // The step's machine set and list. A scale-across step's are made of the
  // machines each of its clusters gave (those with a status, in the
  // cluster's order; a machine already in the set keeps its entry); any
  // other step's are Step's own.
  void generateMachineList() override;

  // The step clusters: the set, made empty on first use; the walk over it
  // (null at the end); the attribute of the cluster at the cursor (null
  // without one). The set keeps its references.
  StepClusterSet& getStepClusters();
  CvMCluster* firstStepCluster(UiLink<CvMCluster>*& c);
  CvMCluster* nextStepCluster(UiLink<CvMCluster>*& c);
  KmClusterAttribute* clusterAttribute(UiLink<CvMCluster>*& c);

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

  // The fair-share charge of the step: a new table named after label and
  // the step, with one record for the job's owner ("USER_<name>") and one
  // for the owner's group ("GROUP_<name>", when the credential names one),
  // each charged the CPU seconds of the step's usage total (user plus
  // system) and stamped with the step's completion time (now when unset).
  // The caller owns the table. vacated: the step ends a run without
  // completing; its usage so far is charged all the same. REQUIRES the step
  // lock; the usage totals are up to date.
  class FairShareHashtable* getFairShareData(const char* label, int vacated);
  // -- begin class checks --
  // Whether the step's wall-clock limits fit its class (the "default"
  // class when its own has no stanza): true when they do; false with
  // message holding the hard limit's text, then the soft limit's, for each
  // limit the step's exceeds. A step limit of -1 or a negative class limit
  // never fails, nor does a configuration without even a "default" class
  // (it sets no class limits). REQUIRES the step lock, or a step no other
  // thread sees.
  bool validWallClockLimit(string& message);
  // -- end class checks --

  int barrier_count = -1;
  // Null until a scale-across step's clusters are first decoded or used.
  std::unique_ptr<StepClusterSet> step_clusters;
  // The number of networks the step runs with, the daemon's at the time the
  // step became running (-1: not known yet). Not routed.
  int number_of_networks = -1;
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
