// ClusterConsolidation brings the status records that the cluster query
// (18) and the machine-group query (230) send up to date from what the
// resource manager knows of its machines. Only visible machines count
// (QueryMachines::visible: of the configuration in force and heard from).
//
// The cluster (consolidate_machine_info(CvCluster&)), over every visible
// machine of the registry:
//   - schedd_total: machines whose scheduling daemon runs there;
//     schedd_available: of those, the ones whose state is not scheddDown;
//     job_steps_in_queue: the sum of their total job counts;
//   - startd_total: machines whose execution daemon runs there;
//     startd_available: of those, the ones whose state text is not "Down"
//     (case ignored); tasks_running: the sum of their running counts;
//   - the unavailable machines, each once: an execution daemon that runs
//     there and is Down, Drain, Draining, Drained or Suspend, or a
//     scheduling daemon that runs there and is not scheddRunning. The
//     status keeps copies of their plain fields, taken under each machine's
//     lock, so routing it reads no live record;
//   - absent_machines: the names of the cluster's machine_list that are no
//     visible machine, in list order. The machine_list is set first to the
//     machines of the configuration in force (ConfiguredMachines, in name
//     order), so that it travels with the cluster.
//   - energy_coefficients: the cluster's coefficient set while the
//     cluster is energy-aware, else empty (REQUIRES: the Configuration lock
//     held, which guards the set).
//
// A machine group (consolidate_machine_info(CvMachineGroup&)), over its
// visible members: their names in name order, blank-separated, and their
// number; the union of their run classes (of their current run policies),
// pools and features, in first-seen order (members in name order); the sums
// of their starters and prestarted starters and the largest speed; the
// members with a machine stanza of their own; the scheduling and
// execution daemons counted as for the cluster and per state (execution:
// Down, Suspend, Idle, Running, Busy by state text, case ignored;
// scheduling: scheddDown, scheddDrained, scheddDraining, scheddRunning),
// and the members' job step counts summed. No data-staging starters, mode,
// reservation right or island are kept: those stay 0 or empty.
//
// Costs: linear in the machines (n log n for the group's name order); the
// absent names are found in a hash set of the visible names, the unions
// through hash sets, and the range is built in one buffer.
//
// Locking: the machines are collected first (the registry's snapshot, the
// group's members under its lock shared), then each machine's lock is
// taken shared alone while its values are copied out. The cluster's status
// is then filled under its status_lock held exclusive; a group's summary
// is filled with no lock held and copied into the group under the group's
// lock held exclusive. REQUIRES: the caller holds no machine lock, no
// group lock and not status_lock. Every reference taken is released.
#pragma once

#include <vector>

#include "util/SimpleVector.h"
#include "util/String.h"

class ClusterStatus;
class CvCluster;
class CvMachine;
class CvMachineGroup;
class MachineGroupStatus;

class ClusterConsolidation {
 public:
  // What one machine contributes, copied out under its lock.
  struct MachineFacts {
    string name;
    bool visible = false;
    bool stanza = false;
    int schedd_runs_here = 0;
    int schedd_state = 0;
    int schedd_totaljobs = 0;
    int schedd_pending = 0, schedd_remove_pending = 0, schedd_starting = 0, schedd_running = 0;
    int schedd_idle = 0, schedd_unexpanded = 0, schedd_held = 0, schedd_removed = 0, schedd_completed = 0;
    int startd_runs_here = 0;
    string startd_state;
    int startd_running = 0;
    std::vector<string> classes;
    Vector<int> pools;
    Vector<string> features;
    int max_starters = 0;
    int prestarted_starters = 0;
    double speed = 0;
  };

  static void consolidate_machine_info(CvCluster& cluster);
  static void consolidate_machine_info(CvMachineGroup& group);

  // The facts of m. REQUIRES: m's lock held.
  static MachineFacts facts_of(CvMachine* m);
  // Whether a machine of these facts is listed unavailable.
  static bool unavailable(const MachineFacts& f);
  // The group's summary of these members (visible ones only); status is
  // emptied first.
  static void fill_group(const std::vector<MachineFacts>& members, MachineGroupStatus& status);
  // The cluster's counts and absent names over these machines; the
  // unavailable machines and the coefficients are not touched.
  static void fill_cluster_counts(const std::vector<MachineFacts>& machines, const Vector<string>& machine_list,
                                  ClusterStatus& status);
};
