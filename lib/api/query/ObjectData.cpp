// The attribute table of the query interface: how each cvr_data_specification
// reads an object of its kind. cvr_get_data looks up the kind of an object a
// query handed out and comes here; cvr_object_data comes here directly.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "api/common/JobSummary.h"
#include "api/query/QueryApi.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/MachineGroupStatus.h"
#include "config/ScheddState.h"
#include "job/CvEnergyTag.h"
#include "util/CvError.h"

namespace {

// Makes the error and answers CVR_API_ERROR, so a caller can fail in one return. The CvError
// becomes the caller's when err is given and is deleted at once when err is NULL. fmt has to take
// exactly one int, since value is the sole argument passed.
int error(CvError** err, const char* fmt, int value) {
  auto* e = new CvError(0, CvError::SEVERROR, nullptr, fmt, value);
  if (err)
    *err = e;
  else
    delete e;
  return CVR_API_ERROR;
}

// The default of each attribute table ends here: an unknown attribute is an error that names its
// number and leaves out unwritten.
int no_attribute(CvError** err, cvr_data_specification spec) {
  return error(err, "cvr_get_data: the object has no attribute %d.\n", static_cast<int>(spec));
}

int no_memory(CvError** err) { return error(err, "cvr_get_data: out of memory (%d).\n", 0); }

// Hands out a strdup copy, which the caller has to free and which outlives the object. A NULL text
// becomes an empty string, so after CVR_API_OK the pointer is never NULL. out must be the address
// of a char*.
int put_text(void* out, const char* text, CvError** err) {
  char* copy = strdup(text ? text : "");
  if (!copy) return no_memory(err);
  *static_cast<char**>(out) = copy;
  return CVR_API_OK;
}

// Hands out an array of copies closed by a NULL entry: calloc zeroes one slot more than the list
// has, so two names take three slots and an empty list gives just the NULL. The caller frees each
// string and then the array.
int put_texts(void* out, Vector<string>& list, CvError** err) {
  auto** texts = static_cast<char**>(calloc(static_cast<size_t>(list.size()) + 1, sizeof(char*)));
  if (!texts) return no_memory(err);
  for (int i = 0; i < list.size(); ++i) {
    texts[i] = strdup(list[i].c_str());
    if (!texts[i]) {
      // Undoes the partial work: a failure at i = 2 frees entries 0 and 1, then the array. out is
      // written only after the loop, so it never points at freed memory.
      for (int j = 0; j < i; ++j) free(texts[j]);
      free(texts);
      return no_memory(err);
    }
  }
  *static_cast<char***>(out) = texts;
  return CVR_API_OK;
}

// Copies the numbers without an end mark: the spare slot is 0, which could also be an entry. The
// reader therefore needs the count, which for pools is CVR_MachineGroupPoolListSize.
int put_ints(void* out, Vector<int>& list, CvError** err) {
  // One slot more than needed, so that an empty list is still an array.
  auto* ints = static_cast<int*>(calloc(static_cast<size_t>(list.size()) + 1, sizeof(int)));
  if (!ints) return no_memory(err);
  for (int i = 0; i < list.size(); ++i) ints[i] = list[i];
  *static_cast<int**>(out) = ints;
  return CVR_API_OK;
}

// A malloc'd copy of a tag's array, with room for one entry when empty.
template <class T>
int put_array(void* out, const std::vector<T>& list, CvError** err) {
  auto* copy = static_cast<T*>(calloc(list.size() + 1, sizeof(T)));
  // calloc may answer NULL for a size of zero; with the extra slot, NULL here means only that
  // memory ran out.
  if (!copy) return no_memory(err);
  for (size_t i = 0; i < list.size(); ++i) copy[i] = list[i];
  *static_cast<T**>(out) = copy;
  return CVR_API_OK;
}

int put_int(void* out, int v) {
  *static_cast<int*>(out) = v;
  return CVR_API_OK;
}

// Writes a full double, so out has to be the address of one; an int's address would have memory
// beyond it overwritten.
int put_double(void* out, double v) {
  *static_cast<double*>(out) = v;
  return CVR_API_OK;
}

// The interface's numbering of a scheduling daemon's state.
int job_mgr_state(int schedd_state) {
  switch (schedd_state) {
    case scheddRunning:
      return CVR_JM_AVAIL;
    case scheddDrained:
      return CVR_JM_DRAINED;
    case scheddDraining:
      return CVR_JM_DRAINING;
    case scheddFlushed:
      return CVR_JM_FLUSHED;
    case scheddFlushing:
      return CVR_JM_FLUSHING;
    case scheddShudownWhenDrained:
      return CVR_JM_SHUTDOWN_WHEN_DRAINED;
    case scheddShudownWhenFlushed:
      return CVR_JM_SHUTDOWN_WHEN_FLUSHED;
    case scheddDown:
      return CVR_JM_DOWN;
    // A state without a counterpart goes out as its own number instead of failing, so a reader may
    // meet values outside the CVR_JM_ set.
    default:
      return schedd_state;
  }
}

// The attribute decides what out must point to: char* for texts, int for counts and flags, double
// for the load average, int64_t for real memory. Values are copied, so they do not follow later
// changes of the machine.
int machine_data(CvMachine* m, cvr_data_specification spec, void* out, CvError** err) {
  switch (spec) {
    case CVR_MachineName:
      return put_text(out, m->name(), err);
    case CVR_MachineArchitecture:
      return put_text(out, m->get_architecture().c_str(), err);
    case CVR_MachineOperatingSystem:
      return put_text(out, m->get_opsys().c_str(), err);
    case CVR_MachineScheddRunsHere:
      return put_int(out, m->get_schedd_runs_here() ? 1 : 0);
    case CVR_MachineScheddState:
      return put_int(out, job_mgr_state(m->get_schedd_state()));
    case CVR_MachineScheddTotalJobs:
      return put_int(out, m->get_schedd_totaljobs());
    case CVR_MachineScheddStepPending:
      return put_int(out, m->get_schedd_pending());
    case CVR_MachineScheddStepRemovePending:
      return put_int(out, m->get_schedd_removepending());
    case CVR_MachineScheddStepStarting:
      return put_int(out, m->get_schedd_starting());
    case CVR_MachineScheddStepRunning:
      return put_int(out, m->get_schedd_running());
    case CVR_MachineStartdRunsHere:
      return put_int(out, m->get_startd_runs_here() ? 1 : 0);
    case CVR_MachineStartdState:
      return put_text(out, m->get_startd_state().c_str(), err);
    case CVR_MachineStartdRunningJobs:
      return put_int(out, m->get_startd_running());
    case CVR_MachineCpus:
      return put_int(out, m->get_cpus());
    case CVR_MachineLoadAverage:
      return put_double(out, m->get_load_average());
    // Stored directly as int64_t, since put_int would cut a large size down to an int.
    case CVR_MachineRealMemory:
      *static_cast<int64_t*>(out) = m->get_real_memory();
      return CVR_API_OK;
    case CVR_MachineMachineGroupName:
      return put_text(out, m->get_string(CV_VarMachineMachineGroup).c_str(), err);
    case CVR_MachineIsland:
      return put_text(out, "", err);
    default:
      return no_attribute(err, spec);
  }
}

// Name and region come from the group itself, the other attributes from its status object.
// status() is followed before the attribute is looked at, so it has to give an object for each
// group handed in.
int group_data(CvMachineGroup* g, cvr_data_specification spec, void* out, CvError** err) {
  MachineGroupStatus& s = *g->status();
  switch (spec) {
    case CVR_MachineGroupName:
      return put_text(out, g->getMyName().c_str(), err);
    case CVR_MachineGroupRange:
      return put_text(out, s.range.c_str(), err);
    case CVR_MachineGroupNumMachs:
      return put_int(out, s.num_machs);
    // The text lists need no size attribute of their own, because put_texts ends their arrays with
    // NULL.
    case CVR_MachineGroupConfiguredClassList:
      return put_texts(out, s.configured_classes, err);
    case CVR_MachineGroupPoolListSize:
      return put_int(out, s.pool_list.size());
    case CVR_MachineGroupPoolList:
      return put_ints(out, s.pool_list, err);
    case CVR_MachineGroupFeatureList:
      return put_texts(out, s.feature_list, err);
    case CVR_MachineGroupMaxStarters:
      return put_int(out, s.max_starters);
    case CVR_MachineGroupMaxDstgStarters:
      return put_int(out, s.max_dstg_starters);
    case CVR_MachineGroupPrestartedStarters:
      return put_int(out, s.prestarted_starters);
    case CVR_MachineGroupMachineSpeed:
      return put_double(out, s.machine_speed);
    case CVR_MachineGroupMachineMode:
      return put_text(out, s.machine_mode.c_str(), err);
    case CVR_MachineGroupReservationPermitted:
      return put_int(out, s.reservation_permitted);
    case CVR_MachineGroupRegion:
      return put_text(out, g->get_region().c_str(), err);
    case CVR_MachineGroupExplicitlyDefinedMachines:
      return put_texts(out, s.explicitly_defined_machines, err);
    case CVR_MachineGroupIsland:
      return put_text(out, s.island.c_str(), err);
    case CVR_MachineGroupScheddAvail:
      return put_int(out, s.schedd_avail);
    case CVR_MachineGroupScheddTotal:
      return put_int(out, s.schedd_total);
    case CVR_MachineGroupScheddTotalJobSteps:
      return put_int(out, s.schedd_total_job_steps);
    case CVR_MachineGroupScheddStepPending:
      return put_int(out, s.schedd_step_pending);
    case CVR_MachineGroupScheddStepRemovePending:
      return put_int(out, s.schedd_step_remove_pending);
    case CVR_MachineGroupScheddStepStarting:
      return put_int(out, s.schedd_step_starting);
    case CVR_MachineGroupScheddRunningJobs:
      return put_int(out, s.schedd_running_jobs);
    case CVR_MachineGroupScheddStepIdle:
      return put_int(out, s.schedd_step_idle);
    case CVR_MachineGroupScheddStepUnexpanded:
      return put_int(out, s.schedd_step_unexpanded);
    case CVR_MachineGroupScheddStepHeld:
      return put_int(out, s.schedd_step_held);
    case CVR_MachineGroupScheddStepRemoved:
      return put_int(out, s.schedd_step_removed);
    case CVR_MachineGroupScheddStepCompleted:
      return put_int(out, s.schedd_step_completed);
    case CVR_MachineGroupScheddDown:
      return put_int(out, s.schedd_down);
    case CVR_MachineGroupScheddDrained:
      return put_int(out, s.schedd_drained);
    case CVR_MachineGroupScheddDraining:
      return put_int(out, s.schedd_draining);
    case CVR_MachineGroupScheddRunning:
      return put_int(out, s.schedd_running);
    case CVR_MachineGroupStartdAvail:
      return put_int(out, s.startd_avail);
    case CVR_MachineGroupStartdTotal:
      return put_int(out, s.startd_total);
    case CVR_MachineGroupStartdTotalRunningTasks:
      return put_int(out, s.startd_total_running_tasks);
    case CVR_MachineGroupStartdDown:
      return put_int(out, s.startd_down);
    case CVR_MachineGroupStartdSuspend:
      return put_int(out, s.startd_suspend);
    case CVR_MachineGroupStartdIdle:
      return put_int(out, s.startd_idle);
    case CVR_MachineGroupStartdRunning:
      return put_int(out, s.startd_running);
    case CVR_MachineGroupStartdBusy:
      return put_int(out, s.startd_busy);
    default:
      return no_attribute(err, spec);
  }
}

// Most attributes are copies, but the unavailable machines are handed out as pointers to the
// listed objects themselves, which the caller must not free. Their walk keeps its place in the
// cluster's status, so two walks over one cluster would disturb each other.
int cluster_data(CvCluster* c, cvr_data_specification spec, void* out, CvError** err) {
  ClusterStatus& s = *c->status();
  switch (spec) {
    case CVR_ClusterName:
      return put_text(out, c->getMyName().c_str(), err);
    case CVR_ClusterResourceManager:
      return put_text(out, c->get_resource_manager().c_str(), err);
    case CVR_ClusterMachineAbsentList:
      return put_texts(out, s.absent_machines, err);
    case CVR_ClusterScheddTotal:
      return put_int(out, s.schedd_total);
    case CVR_ClusterScheddAvailable:
      return put_int(out, s.schedd_available);
    case CVR_ClusterJobStepsInQueue:
      return put_int(out, s.job_steps_in_queue);
    case CVR_ClusterStartdTotal:
      return put_int(out, s.startd_total);
    case CVR_ClusterStartdAvailable:
      return put_int(out, s.startd_available);
    case CVR_ClusterTasksRunning:
      return put_int(out, s.tasks_running);
    // Counts with a cursor of its own, then resets the shared walk: a Next call made after the
    // count starts again at the first machine.
    case CVR_ClusterGetUnavailableMachineList: {
      int n = 0;
      ContextList<CvMachine>::cursor_t c2 = nullptr;
      while (s.unavailable_machines().next(c2)) ++n;
      s.unavailable_walk() = nullptr;
      return put_int(out, n);
    }
    // A null cursor makes next() begin at the front. An empty list gives NULL with CVR_API_OK, so
    // the reader tests the pointer and not the result code.
    case CVR_ClusterGetFirstUnavailableMachine:
      s.unavailable_walk() = nullptr;
      *static_cast<CvMachine**>(out) = s.unavailable_machines().next(s.unavailable_walk());
      return CVR_API_OK;
    // Goes on from where the shared walk stands: with machines m1 and m2, First gives m1, Next
    // gives m2 and one more Next gives NULL.
    case CVR_ClusterGetNextUnavailableMachine:
      *static_cast<CvMachine**>(out) = s.unavailable_machines().next(s.unavailable_walk());
      return CVR_API_OK;
    default:
      return no_attribute(err, spec);
  }
}

int summary_data(JobSummary* js, cvr_data_specification spec, void* out, CvError** err) {
  switch (spec) {
    case CVR_JobSummaryName:
      return put_text(out, js->Name.c_str(), err);
    case CVR_JobSummaryRunningCount:
      return put_int(out, js->RunningCount);
    case CVR_JobSummaryPendingCount:
      return put_int(out, js->PendingCount);
    case CVR_JobSummaryWaitingCount:
      return put_int(out, js->WaitingCount);
    case CVR_JobSummaryHeldCount:
      return put_int(out, js->HeldCount);
    case CVR_JobSummaryPreemptedCount:
      return put_int(out, js->PreemptedCount);
    default:
      return no_attribute(err, spec);
  }
}

// Array attributes are refused when the tag's arrays differ in length, because a reader walks each
// with the one count from CVR_EnergyTagSize: with five frequencies and four powers, the fifth
// power read would be the spare zero slot and not a value. The check is a range test, so the array
// specifications have to stay together in the enum, from CVR_EnergyTagFrequencies to
// CVR_EnergyTagPerfDegradPct. Attributes outside that range are still answered.
int etag_data(CvEnergyTag* t, cvr_data_specification spec, void* out, CvError** err) {
  // The arrays are handed out with EnergyTagSize entries each.
  if (spec >= CVR_EnergyTagFrequencies && spec <= CVR_EnergyTagPerfDegradPct && !t->parallel())
    return error(err, "cvr_get_data: the arrays of the energy tag differ in length (%d).\n", t->size());
  switch (spec) {
    case CVR_EnergyTagName:
      return put_text(out, t->energy_tag_name.c_str(), err);
    case CVR_EnergyTagUserId:
      return put_int(out, t->user_id);
    case CVR_EnergyTagJobStepId:
      return put_text(out, t->job_step_id.c_str(), err);
    case CVR_EnergyTagUserName:
      return put_text(out, t->user_name.c_str(), err);
    // out has to be the address of a time_t here; put_int would narrow the time to an int.
    case CVR_EnergyTagLastUsedTime:
      *static_cast<time_t*>(out) = t->last_update_time;
      return CVR_API_OK;
    case CVR_EnergyTagSize:
      return put_int(out, t->size());
    case CVR_EnergyTagFrequencies:
      return put_array(out, t->frequency_array, err);
    case CVR_EnergyTagPredictPower:
      return put_array(out, t->predict_power_array, err);
    case CVR_EnergyTagEnergySavingPct:
      return put_array(out, t->energy_saving_pct_array, err);
    case CVR_EnergyTagPredictElapseTime:
      return put_array(out, t->predict_elapse_time_array, err);
    case CVR_EnergyTagPerfDegradPct:
      return put_array(out, t->perf_degrad_pct_array, err);
    default:
      return no_attribute(err, spec);
  }
}

}  // namespace

// Picks the attribute table from the kind, since object comes as a bare void* whose class is not
// checked. The kind therefore has to be that of the query that gave the object; a wrong one reads
// it as another class.
int cvr_object_data(cvr_query_type_t kind, void* object, cvr_data_specification specification, void* out,
                    CvError** err) {
  // Both pointers are tested once here, so the tables and the put_ functions use them unchecked.
  // The 0 merely fills the %d that error() formats.
  if (!object) return error(err, "cvr_get_data: no object was given (%d).\n", 0);
  if (!out) return error(err, "cvr_get_data: no output address was given (%d).\n", 0);
  switch (kind) {
    case CVR_MACHINES_QUERY:
    case CVR_ACROSS_SUPERNODE_QUERY:
    case CVR_SUPERNODE_QUERY:
      return machine_data(static_cast<CvMachine*>(object), specification, out, err);
    case CVR_MACHINE_GROUP_QUERY:
      return group_data(static_cast<CvMachineGroup*>(object), specification, out, err);
    case CVR_CLUSTER_QUERY:
      return cluster_data(static_cast<CvCluster*>(object), specification, out, err);
    case CVR_JOBQ_SUMMARY_QUERY:
      return summary_data(static_cast<JobSummary*>(object), specification, out, err);
    case CVR_ENERGYTAG_QUERY:
      return etag_data(static_cast<CvEnergyTag*>(object), specification, out, err);
    // A kind without a table is reported as an unknown attribute, with the specification's number
    // rather than the kind's.
    default:
      return no_attribute(err, specification);
  }
}
