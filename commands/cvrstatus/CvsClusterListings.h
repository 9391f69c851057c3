// The cluster, machine-group, region, super-node and energy-coefficient
// records and listings of cvrstatus: each record is filled from the objects
// a query answered (read through cvr_get_data and the region accessors) and
// printed by its Display function, through the columns of dispRecs
// (entries 29 to 57) and one assembled line per PrintLine call.
//
// Ownership: text members are malloc'd copies the record owns (Free*
// functions free them); the display functions never keep a record.
// Thread safety: none; cvrstatus is single-threaded (the region accessors
// still take the region's lock).
// Failure results: CreateClusterStatusLong ends the program (exit 1) when
// the absent-machine list cannot be read; allocation failures end it
// through OutOfMemory. An attribute that cannot be read leaves its count 0
// and its text null; a null text prints empty. A null record makes a
// builder or listing do nothing (the long machine-group and region listings
// print their separator line instead); a null object leaves the record
// empty.
// The Create* functions fill a record from scratch, except that
// CreateMachineGroupStatusLong frees the island the record holds first:
// its island must be null or owned.
#pragma once

#include <vector>

#include "CvsGlobals.h"
#include "util/SimpleVector.h"

class CvCluster;
class CvMachine;
class CvMachineGroup;
class CvRegion;

struct CLUSTER_STATUS_SHORT {
  int total_machine;
  int absent_machine;
  int schedd_total;
  int schedd_avail;
  int job_steps_in_queue;
  int startd_total;
  int startd_avail;
  int tasks_running;
  int region_total;
  int active_region_manager;
  char* central_manager;
  char* resource_manager;
  int startd_down;
  int startd_drained;
  int startd_draining;
  int startd_flush;
  int startd_suspend;
  int schedd_down;
  int schedd_drained;
  int schedd_draining;
  int region_manager_down;
  int region_manager_alternate;
};

struct CLUSTER_STATUS_LONG {
  char** unavailable_machine_names;
  char** unavailable_machine_schedd_states;
  char** unavailable_machine_startd_states;
  char** absent_machine_names;
  char* central_manager;
  char* resource_manager;
  char* cluster_name;
};

struct MACHINE_GROUP_STATUS_SHORT {
  char* machine_group_name;
  int schedd_avail;
  int schedd_total;
  int schedd_total_job_steps;
  int jobs_scheduled;
  int startd_avail;
  int startd_total;
  int startd_total_running_tasks;
  int number_of_machines;
};

struct MACHINE_GROUP_STATUS_LONG {
  char* name;
  char* machine_list;
  int number_of_machines;
  char* configured_classes;
  char* pool;
  char* feature;
  int max_starters;
  int max_dstg_starters;
  int prestarted_starters;
  double speed;
  char* machine_mode;
  int reservation_permitted;
  char* region;
  char* explicitly_defined;
  int startd_avail;
  char* state;
  int running_tasks;
  int schedd_avail;
  char* schedd_state;
  int schedd_running;
  int pending;
  int starting;
  int idle;
  int unexpanded;
  int held;
  int removed;
  int remove_pending;
  int completed;
  int total_jobs;
  int running_steps;
  char* island;
};

struct REGION_STATUS {
  char* name;
  char* active_region_mgr;
};

struct SUPER_STATUS {
  char* group;
  int machs_num;
  int idle_machs;
};

struct ENERGY_COEFFICIENTS {
  double power_frequency;
  double power_factor_a;
  double power_factor_b;
  double power_factor_c;
  double power_factor_d;
  double power_factor_e;
  double power_factor_f;
};

struct ENERGY_COEFFS_STATUS {
  SimpleVector<ENERGY_COEFFICIENTS> energy_coefficients;
};

void init_default_cluster_disp_recs();
void init_default_machine_group_disp_recs();
void init_default_supernode_disp_recs();
void init_default_across_supernode_disp_recs();

void CreateClusterStatusShort(CvCluster* cv_cluster, CLUSTER_STATUS_SHORT* status, string cluster_name,
                              CvRegion** region_array, cvr_resmgr_handle_t* rm_handle);
void CreateClusterStatusLong(CvCluster* cv_cluster, CLUSTER_STATUS_LONG* status, string cluster_name,
                             cvr_resmgr_handle_t* rm_handle);
void CreateMachineGroupStatusShort(CvMachineGroup* cv_machinegroup, MACHINE_GROUP_STATUS_SHORT* status,
                                   cvr_resmgr_handle_t* rm_handle);
void CreateMachineGroupStatusShort(Vector<CvMachine*> other_machines, MACHINE_GROUP_STATUS_SHORT* status,
                                   cvr_resmgr_handle_t* rm_handle);
void CreateMachineGroupStatusLong(CvMachineGroup* cv_machinegroup, MACHINE_GROUP_STATUS_LONG* status,
                                  cvr_resmgr_handle_t* rm_handle);
void CreateEnergyCoeffsStatusShort(CvCluster* cv_cluster, ENERGY_COEFFS_STATUS* status_vec, string cluster_name);

void DisplayClusterShortFormat(int showType, CLUSTER_STATUS_SHORT* status);
void DisplayClusterLongFormat(int showType, CLUSTER_STATUS_LONG* status, CvRegion** region_array);
void DisplayMachineGroupShortFormat(int showType, MACHINE_GROUP_STATUS_SHORT* status);
void DisplayMachineGroupLongFormat(MACHINE_GROUP_STATUS_LONG* status);
void DisplayRegionFormat(REGION_STATUS* status);
void DisplaySuperFormat(int showType, SUPER_STATUS* status);
void DisplayAcrossSuperFormat(int showType, SUPER_STATUS* status, int tlno);
void DisplayEnergyCoeffsStatusShort(int showType, ENERGY_COEFFS_STATUS* status);
void DisplayConfigEntryLongFormat(const char* key, const char* value);

// Free the record's texts and zero it (the record itself stays).
void FreeClusterStatusShort(CLUSTER_STATUS_SHORT* status);
void FreeClusterStatusLong(CLUSTER_STATUS_LONG* status);
void FreeMachineGroupStatusShort(MACHINE_GROUP_STATUS_SHORT* status);
void FreeMachineGroupStatusLong(MACHINE_GROUP_STATUS_LONG* status);
void FreeRegionStatus(REGION_STATUS* status);
void FreeSuperStatus(SUPER_STATUS* status);
