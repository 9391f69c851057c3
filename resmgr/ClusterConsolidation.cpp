/*
 * Turns live machine records into summary figures in two stages. Each record is first read under
 * its own lock into a plain MachineFacts value, and the counting then works on those values alone,
 * so no machine lock is held while totals, unions and names are built. The cluster and the group
 * entry points share the collecting helpers and differ in the fill step that follows. References
 * taken while collecting are dropped once the facts are copied, and the results are stored under
 * the lock of the status or group they belong to.
 */
#include "ClusterConsolidation.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>

#include "config/ClusterStatus.h"
#include "config/ConfiguredMachines.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRunpolicy.h"
#include "config/MachineGroupStatus.h"
#include "config/ScheddState.h"
#include "MachineRouter.h"
#include "QueryMachines.h"
#include "thread/LockTrace.h"

namespace {
bool state_is(const string& state, const char* word) {
  return strcasecmp(state.c_str(), word) == 0;
}

// A union in first-seen order: v joins into unless seen holds it already.
template <class T, class Key>
void add_once(Vector<T>& into, std::unordered_set<Key>& seen, const T& v, const Key& key) {
  // The set's insert reports whether the key was new, and that alone decides the append: keys a,
  // b, a leave a, b in the vector.
  if (seen.insert(key).second) into.insert(v);
}

// A machine name as the registry keeps it (lower case), for hashing.
std::string name_key(const char* name) {
  std::string key(name ? name : "");
  // tolower is defined only for EOF and values an unsigned char can hold, so a negative char has
  // to be converted first.
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return key;
}

string machine_label(CvMachine* m) {
  return string::format("lock for machine %s", m->name());
}

// f for every machine of list, each under its own lock taken shared.
template <class F>
void each_locked(const std::vector<CvMachine*>& list, const char* fn, F f) {
  for (CvMachine* m : list) {
    // The guard's scope is one turn of the loop, so a machine's lock is given up before the next
    // is taken and no two are held together.
    TracedLock g(m->recordLock(), TracedLock::READ, fn, __LINE__, machine_label(m).c_str());
    f(m);
  }
}

// A machine record of m's plain fields (no adapters, no run policy), with
// one reference for the caller. REQUIRES: m's lock held.
CvMachine* copy_of(CvMachine* m) {
  auto* copy = new CvMachine(m->name());
  copy->get_ref(__PRETTY_FUNCTION__);
  const FieldTable& t = CvMachine::fieldTable();
  // Value by value, past the receiving hooks (a feature list would register
  // its names again).
  for (int i = 0; i < t.size(); ++i) {
    const FieldSpec& f = t.at(i);
    // A kind without a case here is skipped, and the copy keeps what its constructor set for that
    // field.
    switch (f.kind) {
      case FieldKind::Int:
        copy->set_int(f.id, m->get_int(f.id));
        break;
      case FieldKind::Int64:
        copy->set_int64(f.id, m->get_int64(f.id));
        break;
      case FieldKind::Double:
        copy->set_double(f.id, m->get_double(f.id));
        break;
      case FieldKind::String:
        copy->set_string(f.id, m->get_string(f.id));
        break;
      case FieldKind::Strings:
        copy->set_strings(f.id, m->get_strings(f.id));
        break;
      case FieldKind::Ints:
        copy->set_ints(f.id, m->get_ints(f.id));
        break;
    }
  }
  return copy;
}
}  // namespace

ClusterConsolidation::MachineFacts ClusterConsolidation::facts_of(CvMachine* m) {
  MachineFacts f;
  f.name = string(m->name());
  f.visible = QueryMachines::visible(m);
  f.stanza = m->isStanza();
  f.schedd_runs_here = m->get_schedd_runs_here();
  f.schedd_state = m->get_schedd_state();
  f.schedd_totaljobs = m->get_schedd_totaljobs();
  f.schedd_pending = m->get_schedd_pending();
  f.schedd_remove_pending = m->get_schedd_removepending();
  f.schedd_starting = m->get_schedd_starting();
  f.schedd_running = m->get_schedd_running();
  f.schedd_idle = m->get_schedd_idle();
  f.schedd_unexpanded = m->get_schedd_unexpanded();
  f.schedd_held = m->get_schedd_held();
  f.schedd_removed = m->get_schedd_removed();
  f.schedd_completed = m->get_schedd_completed();
  f.startd_runs_here = m->get_startd_runs_here();
  f.startd_state = m->get_startd_state();
  f.startd_running = m->get_startd_running();
  if (CvRunpolicy* p = m->getCurrentRunpolicy())
    for (CvRunclass* c : p->runclasses())
      if (c) f.classes.push_back(c->className());
  f.pools = m->get_pool_list();
  f.features = m->get_feature_list();
  f.max_starters = m->get_max_starters();
  f.prestarted_starters = m->get_prestarted_starters();
  f.speed = m->get_machine_speed();
  return f;
}

// A scheduling daemon can be counted available by fill_cluster_counts and still be listed here:
// scheddDrained is not scheddDown, so it adds to schedd_available, but it is not scheddRunning
// either, so this returns true. The execution state is looked at only when that daemon runs on the
// machine; otherwise its text does not matter.
bool ClusterConsolidation::unavailable(const MachineFacts& f) {
  if (f.startd_runs_here) {
    for (const char* word : {"Down", "Drain", "Draining", "Drained", "Suspend"})
      if (state_is(f.startd_state, word)) return true;
  }
  return f.schedd_runs_here && f.schedd_state != scheddRunning;
}

void ClusterConsolidation::fill_cluster_counts(const std::vector<MachineFacts>& machines,
                                               const Vector<string>& machine_list, ClusterStatus& status) {
  // The counts are zeroed because the loop adds to them and the same status may be filled again.
  // Three visible machines with scheduling daemons running, drained and down and with 4, 2 and 1
  // jobs give schedd_total 3, schedd_available 2 and job_steps_in_queue 7.
  status.schedd_total = status.schedd_available = status.job_steps_in_queue = 0;
  status.startd_total = status.startd_available = status.tasks_running = 0;
  for (const MachineFacts& f : machines) {
    if (!f.visible) continue;
    if (f.schedd_runs_here) {
      ++status.schedd_total;
      if (f.schedd_state != scheddDown) ++status.schedd_available;
      status.job_steps_in_queue += f.schedd_totaljobs;
    }
    if (f.startd_runs_here) {
      ++status.startd_total;
      if (!state_is(f.startd_state, "Down")) ++status.startd_available;
      status.tasks_running += f.startd_running;
    }
  }
  // Names compare without regard to case, as Machine::nameCompare does.
  std::unordered_set<std::string> visible;
  visible.reserve(machines.size());
  for (const MachineFacts& f : machines)
    if (f.visible) visible.insert(name_key(f.name.c_str()));
  // Built aside and assigned whole, so names from an earlier fill do not remain. With A, B and C
  // listed and a and C visible, only B is absent; a name listed twice and not visible is entered
  // twice.
  Vector<string> absent(0, 5);
  for (int i = 0; i < machine_list.size(); ++i) {
    const string& name = const_cast<Vector<string>&>(machine_list)[i];
    if (!visible.count(name_key(name.c_str()))) absent.insert(name);
  }
  status.absent_machines = absent;
}

void ClusterConsolidation::fill_group(const std::vector<MachineFacts>& members, MachineGroupStatus& s) {
  // The tallies below add to what is there and the unions append, so the summary has to start
  // empty.
  s.clear();
  // Pointers into members spare copying the facts for the sort; they hold because members does not
  // change during the call.
  std::vector<const MachineFacts*> seen;
  for (const MachineFacts& f : members)
    if (f.visible) seen.push_back(&f);
  std::sort(seen.begin(), seen.end(),
            [](const MachineFacts* a, const MachineFacts* b) { return strcmpx(a->name.c_str(), b->name.c_str()) < 0; });
  s.num_machs = static_cast<int>(seen.size());
  // The range is built in one buffer: appending to the framework's text
  // copies it whole each time.
  std::string range;
  size_t length = 0;
  // One extra per name allows for the blank: n1 and node2 reserve 3 + 6 = 9 characters for the 8
  // of the joined text.
  for (const MachineFacts* f : seen) length += static_cast<size_t>(f->name.length()) + 1;
  range.reserve(length);
  std::unordered_set<std::string> classes, features;
  std::unordered_set<int> pools;
  for (const MachineFacts* f : seen) {
    if (!range.empty()) range += ' ';
    range += f->name.c_str();
    for (const string& c : f->classes) add_once(s.configured_classes, classes, c, std::string(c.c_str()));
    for (int i = 0; i < f->pools.size(); ++i) {
      int pool = const_cast<Vector<int>&>(f->pools)[i];
      add_once(s.pool_list, pools, pool, pool);
    }
    for (int i = 0; i < f->features.size(); ++i) {
      const string& feature = const_cast<Vector<string>&>(f->features)[i];
      add_once(s.feature_list, features, feature, std::string(feature.c_str()));
    }
    s.max_starters += f->max_starters;
    s.prestarted_starters += f->prestarted_starters;
    s.machine_speed = std::max(s.machine_speed, f->speed);
    if (f->stanza) s.explicitly_defined_machines.insert(f->name);
    if (f->schedd_runs_here) {
      ++s.schedd_total;
      if (f->schedd_state != scheddDown) ++s.schedd_avail;
      s.schedd_total_job_steps += f->schedd_totaljobs;
      s.schedd_step_pending += f->schedd_pending;
      s.schedd_step_remove_pending += f->schedd_remove_pending;
      s.schedd_step_starting += f->schedd_starting;
      s.schedd_running_jobs += f->schedd_running;
      s.schedd_step_idle += f->schedd_idle;
      s.schedd_step_unexpanded += f->schedd_unexpanded;
      s.schedd_step_held += f->schedd_held;
      s.schedd_step_removed += f->schedd_removed;
      s.schedd_step_completed += f->schedd_completed;
      // A state outside these four still counts in schedd_total and schedd_avail but in no
      // per-state counter.
      switch (f->schedd_state) {
        case scheddDown: ++s.schedd_down; break;
        case scheddDrained: ++s.schedd_drained; break;
        case scheddDraining: ++s.schedd_draining; break;
        case scheddRunning: ++s.schedd_running; break;
        default: break;
      }
    }
    if (f->startd_runs_here) {
      ++s.startd_total;
      if (!state_is(f->startd_state, "Down")) ++s.startd_avail;
      s.startd_total_running_tasks += f->startd_running;
      const struct {
        const char* word;
        int MachineGroupStatus::*count;
      } kStates[] = {{"Down", &MachineGroupStatus::startd_down},
                     {"Suspend", &MachineGroupStatus::startd_suspend},
                     {"Idle", &MachineGroupStatus::startd_idle},
                     {"Running", &MachineGroupStatus::startd_running},
                     {"Busy", &MachineGroupStatus::startd_busy}};
      // The words differ, so at most one counter moves. A machine in state Drained matches none:
      // it raises startd_total and startd_avail but no per-state count, so these can add up to
      // less than startd_total.
      for (const auto& st : kStates)
        if (state_is(f->startd_state, st.word)) ++(s.*st.count);
    }
  }
  s.range = string(range.c_str(), static_cast<int>(range.size()));
}

void ClusterConsolidation::consolidate_machine_info(CvCluster& cluster) {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<CvMachine*> machines;
  // Each snapshot entry carries a reference. Those that are no CvMachine give it back at once; the
  // rest keep it until their facts are copied, so a record cannot go away while its lock is used.
  for (Machine* m : Machine::snapshot(fn)) {
    if (auto* cm = dynamic_cast<CvMachine*>(m))
      machines.push_back(cm);
    else
      m->rel_ref(fn);
  }
  std::vector<MachineFacts> facts;
  std::vector<CvMachine*> copies;
  // Facts and copy are taken under the same hold of the lock, so the copy shows the state that
  // made the machine unavailable.
  each_locked(machines, fn, [&](CvMachine* m) {
    facts.push_back(facts_of(m));
    if (facts.back().visible && unavailable(facts.back())) copies.push_back(copy_of(m));
  });
  for (CvMachine* m : machines) m->rel_ref(fn);
  // The machine list is the configuration's machines (when a configuration
  // was read); it travels with the cluster, so that a status command counts
  // and names them.
  auto configured = ConfiguredMachines::current();
  if (!configured->empty()) {
    Vector<string> names(0, 5);
    for (const std::string& name : *configured) names.insert(string(name.c_str()));
    cluster.set_strings(CV_VarMachineList, names);
  }
  // Read back from the cluster, since an empty configuration leaves the earlier list in force for
  // finding absent names.
  Vector<string> machine_list = cluster.get_strings(CV_VarMachineList);
  {
    TracedLock g(cluster.status_lock, TracedLock::WRITE, fn, __LINE__, "cluster status");
    ClusterStatus& s = *cluster.status();
    fill_cluster_counts(facts, machine_list, s);
    s.unavailable_machines().clearList();
    // The walk position is reset together with the list, as it would otherwise refer to entries
    // that were just cleared.
    s.unavailable_walk() = nullptr;
    for (CvMachine* c : copies) s.add_unavailable(c);
    // The cluster's coefficients while it is energy-aware (what the energy
    // listing shows); none otherwise.
    if (cluster.get_energy_aware_enabled())
      s.energy_coefficients = cluster.get_energy_coeffs();
    else
      s.energy_coefficients.clear();
  }
  for (CvMachine* c : copies) c->rel_ref(fn);
}

void ClusterConsolidation::consolidate_machine_info(CvMachineGroup& group) {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<CvMachine*> members = MachineRouter::hold_members(&group);
  std::vector<MachineFacts> facts;
  each_locked(members, fn, [&](CvMachine* m) { facts.push_back(facts_of(m)); });
  for (CvMachine* m : members) m->rel_ref(fn);
  // Filled outside the group's lock, which is held exclusive only for the
  // copy.
  MachineGroupStatus summary;
  fill_group(facts, summary);
  TracedLock g(group.group_lock, TracedLock::WRITE, fn, __LINE__, group.lock_label.c_str());
  group.status()->copy_from(summary);
}
