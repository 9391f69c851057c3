// The flat display records of the machine listings and the functions that
// fill them from the machines the resource manager answers: one record per
// machine for the tabular listings (MACH_STATUS_SHORT), the long listing
// (MACH_STATUS_LONG) and the adapter listing (ADAPTER_STATUS_LONG); the
// summary after the standard listing (MACH_STATUS_SUMMARY per machine_list
// name, ARCH_OPSYS_SUMMARY per architecture and operating system); the
// state abbreviations and the small number and text functions the listings
// use. The listings print only these records, never the machines.
//
// Ownership: every text field is a malloc'd copy (NULL when unset) that the
// record owns; a builder frees a field's old text before it stores a new
// one. Callers create the records zeroed and free them with the Free*
// functions. The summary arrays are malloc'd; the arch/opsys summary's
// count, capacity and first-call mark are process-wide (cur_len, max_len,
// first_trip) and FreeArchOpsysSummary resets them.
// Thread safety: none; cvrstatus is single-threaded.
// Failure results: allocation failures end the program (OutOfMemory).
#pragma once

#include <cstdint>

#include "api/query/QueryApi.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class CvCluster;
class CvMachine;
class CvRegion;

struct MACH_STATUS_SHORT {
  char* name;
  int schedd_avail;
  int startd_avail;
  char* schedd_state;
  int schedd_jobq;
  int jobs_scheduled;
  char* startd_state;
  int startd_jobs_running;
  double load_avg;
  int kbd_idle;
  char* arch;
  char* op_sys;
  int f_switch_windows;
  int64_t virt_mem;
  int64_t real_mem;
  int64_t exe_disk;
  int max_tasks;
  int cpus;
  int custom_metric;
  char* consumable_res;
  char* cluster_name;
  char* mcms;
  char* rset_sup_type;
  int supernode;
};

struct MACH_STATUS_LONG {
  char* name;
  int startd_jobs_running;
  int schedd_avail;
  int startd_avail;
  char* startd_state;
  char* op_sys;
  char* arch;
  int f_switch_windows;
  char* full_name;
  char* start_expr;
  char* suspend_expr;
  char* continue_expr;
  char* vacate_expr;
  char* kill_expr;
  char* machine_mode;
  char* mach_prio;
  char* sys_prio;
  int64_t virt_mem;
  int entered_cur_state;
  int64_t exe_disk;
  int kbd_idle;
  int64_t tmp;
  double load_avg;
  int64_t free_real_memory;
  int64_t pages_freed;
  int64_t pages_scanned;
  int64_t pages_paged_in;
  int64_t pages_paged_out;
  int64_t large_page_size;
  int64_t large_page_count;
  int64_t large_page_free;
  int64_t total_real_mem;
  char* config_classes;
  char* avail_classes;
  char* draining_classes;
  char* drained_classes;
  char* pool_list;
  char* switchConnectivity;
  char* adapter_list;
  char* feature_list;
  char* consumable_res;
  char* mcms;
  char* rset_sup_type;
  int64_t real_mem;
  int max_tasks;
  int max_dstg_tasks;
  int prestarted_starters;
  int config_time_stamp;
  int cpus;
  double speed;
  char* subnet;
  double master_mach_prio;
  int custom_metric;
  int schedd_running;
  int schedd_pending;
  int schedd_starting;
  int schedd_idle;
  int schedd_unexpanded;
  int schedd_held;
  int schedd_removed;
  int schedd_removed_pending;
  int schedd_completed;
  int dependent_notrun;
  int schedd_jobq;
  char* schedd_state;
  int time_stamp;
  char* step_ids;
  char* cluster_name;
  char* smt_state;
  int adapter_heartbeat_interval;
  int adapter_heartbeat_retries;
  char* region;
  char* machine_group;
  int collective_groups;
  char* topology_group;
  char* island;
  char* supported_power_frequency;
  int current_power_frequency;
  int energy_aware_enabled;
};

struct ADAPTER_STATUS_LONG {
  char* name;
  char* adapter_list;
};

struct CVSTATUS_MACH_CONN {
  uint64_t network_id;
  int connect_status;
};

struct MACH_STATUS_SUMMARY {
  char* name;
  int schedd_avail;
  int startd_avail;
  int submit_only;
  int schedd_jobq;
  int startd_jobs_running;
  int resd_present;
};

struct ARCH_OPSYS_SUMMARY {
  char* arch_opsys;
  int machine_total;
  int schedd_jobq_total;
  int startd_jobs_running_total;
};

// The arch/opsys summary's count (process-wide).
extern int cur_len;

void CreateMachStatusShort(CvMachine* machine, MACH_STATUS_SHORT* record, string cluster_name);
void CreateMachStatusLong(CvMachine* machine, MACH_STATUS_LONG* record, string cluster_name, CvCluster* cluster,
                          CvRegion* region, cvr_resmgr_handle_t* rm_handle);
void CreateAdapterStatusLong(CvMachine* machine, ADAPTER_STATUS_LONG* record);
void MachineConnectivityInfo(CvMachine* machine, string& text);
// The connectivity text of the records: those of one network id merged
// into the first (connected when any is), each "<network id>:<status>",
// joined with ",".
string FormatMachineConnectivity(const CVSTATUS_MACH_CONN* conns, int count);
// Frees the record's texts and zeroes it (the record itself stays).
void FreeMachStatusShort(MACH_STATUS_SHORT* record);
void FreeMachStatusLong(MACH_STATUS_LONG* record);
void FreeAdapterStatusLong(ADAPTER_STATUS_LONG* record);

// The roll-call records of the cluster's machine list; a cluster without one
// (the command's own stanza) gives the machines its configuration read
// configured. Null-ended; the caller frees it with FreeMachStatusSummary.
MACH_STATUS_SUMMARY** CreateMachStatusSummary(CvCluster* cluster);
void UpdateMachStatusSummary(MACH_STATUS_SHORT* record, MACH_STATUS_SUMMARY** summary,
                             Vector<string>& non_admin_machines);
int AppendToArchOpsysSummary(CvMachine* machine, ARCH_OPSYS_SUMMARY*** ao_summary);
void FreeMachStatusSummary(MACH_STATUS_SUMMARY** summary);
void FreeArchOpsysSummary(ARCH_OPSYS_SUMMARY** ao_summary);

const char* ShortenState(const char* text);
int isMachineHasIBswitchAdapters(CvMachine* machine);
int MachineHasAggregateAdapter(CvMachine* machine);

int p_imax(int a, int b);
int z_imax(int a, int b);
int64_t z_imax64(int64_t a, int64_t b);
double p_dmax(double d1, double d2);
const char* p_ndec(double d);
char* DoubleToChar(double d);
char* VectorStringToChar3(Vector<string>* strings, int delimit);
char* truncate_string(char* buffer, const char* source, int len);
