// The query programming interface: the one way the command programs reach
// the resource manager (and, for workload statistics, one execution daemon).
// A command opens the interface, prepares a query, fetches its objects,
// reads attributes of them, and releases the query and the interface:
//
//   cvr_init_resmgr(410, &rm, &err)            open; reads the configuration
//   cvr_query_set(rm, &q, type, n, filters, &err)
//   cvr_query_get_data(rm, q, source, host, &objects, &err)
//   cvr_get_data(rm, object, specification, &out, &err)   (any number)
//   cvr_query_free_data(rm, &q, &err)          frees the objects
//   cvr_free_resmgr(&rm, &err)                 last
//
// Results: every call answers CVR_API_OK (0) on success. cvr_query_get_data
// answers CVR_API_COMM_ERROR (1) when the daemon could not be reached or its
// answer broke off (connection refused, time-out, truncated or undecodable
// answer); the caller then prints 2512-301 naming the daemon and its host.
// Every other failure is CVR_API_ERROR (2). On any failure *err receives a
// new CvError (the caller prints it with CvError::explain(err, 1) and deletes
// it); on success *err is left alone. A null err is allowed (the error is
// then dropped).
//
// Ownership: the handles are opaque and owned by the interface until the
// free calls, which also set them to NULL. The object array of
// cvr_query_get_data and the objects in it belong to the query; they stay
// valid until cvr_query_free_data of that query (or a new
// cvr_query_get_data on it). Texts that cvr_get_data hands out are malloc'd
// copies the caller frees.
//
// Bounds: connecting, every read and every write is bounded by a time-out,
// and a whole conversation by five minutes; an answer is capped in its
// number of objects; nothing waits for ever.
//
// Thread safety: none. The commands are single-threaded; one interface handle
// and its queries are used by one thread.
#pragma once

class CvError;
class FieldView;

// Results of the interface calls.
enum cvr_api_result_t {
  CVR_API_OK = 0,
  CVR_API_COMM_ERROR = 1,
  CVR_API_ERROR = 2,
};

// Opaque handles; NULL when unset.
typedef void* cvr_resmgr_handle_t;
typedef void* cvr_query_handle_t;

// The interface version the commands open with.
constexpr int CVR_API_VERSION = 410;

// Filter kinds of cvr_query_set.
enum cvr_query_filter_type_t {
  CVR_QUERY_USER = 0,
  CVR_QUERY_GROUP = 1,
  CVR_QUERY_JOBID = 2,
  CVR_QUERY_STEPID = 3,
  CVR_QUERY_STARTDATE = 4,
  CVR_QUERY_ENDDATE = 5,
  CVR_QUERY_HOST = 6,
  CVR_QUERY_MEDIUM = 7,
  CVR_QUERY_TOPOLOGY = 8,
  CVR_QUERY_CLASS = 9,
  CVR_QUERY_ENERGY = 10,
  CVR_QUERY_ETAGNAME = 11,
};

// One filter: its kind and a NULL-ended list of texts (NULL for an empty
// list). cvr_query_set copies the texts; the caller keeps its own.
//
// How the filters narrow the queries:
// - Jobs query: JOBID and STEPID name the jobs and steps ("host.job" and
//   "host.job.step"); HOST and USER keep the steps of jobs of those
//   scheduling hosts and owners; CLASS and GROUP those of the classes and
//   groups; MEDIUM (empty list) asks for the medium job form. Without a
//   narrowing filter every job is answered.
// - Summary query: USER, CLASS or GROUP with an empty list names the
//   grouping (one summary per user, class or group); no filter: one
//   summary of the whole queue.
// - Machines query: HOST names machines, machine groups (their members)
//   and "others" (the machines in no configured group); no filter: every
//   machine that has reported.
// - Machine-group query: HOST names groups, or machines whose groups are
//   meant; no filter: every configured group.
// - Cluster query: no filter: the cluster with its status; ENERGY (empty
//   list): the cluster with its energy coefficients instead.
// - Regions query and the two super-node queries: no filter (the super-node
//   queries answer every machine; the caller groups them).
// - Workload statistics query: STEPID names the step (one id); sent only
//   to an execution daemon (CVR_QUERY_STARTD and a host).
// - Energy tag query: USER names the owners, STEPID a job or step ("host.job"
//   or "host.job.step"), ETAGNAME the tag names; the resource manager
//   narrows by the first entry of each list. No filter: every tag.
// Any other filter kind is refused by cvr_query_set for these types.
struct cvr_query_filter_t {
  cvr_query_filter_type_t filter_type;
  char** filter_data;
};

// What a query asks for, and the objects its answer holds: CVR_JOBS_QUERY
// Job*, CVR_JOBQ_SUMMARY_QUERY JobSummary*, CVR_REGIONS_QUERY CvRegion*,
// CVR_MACHINES_QUERY, CVR_ACROSS_SUPERNODE_QUERY and CVR_SUPERNODE_QUERY
// CvMachine*, CVR_CLUSTER_QUERY CvCluster*, CVR_MACHINE_GROUP_QUERY
// CvMachineGroup*. CVR_QLMSTAT_QUERY goes to an execution daemon, which on
// this platform answers that it does not measure the resources of its
// steps: the call then fails with CVR_API_ERROR and an error naming the
// host, and no object is handed out.
// CVR_ENERGYTAG_QUERY CvEnergyTag*; when the cluster is not energy aware
// the resource manager keeps no tags and cvr_query_get_data fails with
// CVR_API_ERROR and an error that says so.
enum cvr_query_type_t {
  CVR_REGIONS_QUERY = 0,
  CVR_JOBS_QUERY = 1,
  CVR_MACHINES_QUERY = 2,
  CVR_QLMSTAT_QUERY = 3,
  CVR_CLUSTER_QUERY = 4,
  CVR_MACHINE_GROUP_QUERY = 5,
  CVR_JOBQ_SUMMARY_QUERY = 6,
  CVR_ACROSS_SUPERNODE_QUERY = 7,
  CVR_SUPERNODE_QUERY = 8,
  CVR_ENERGYTAG_QUERY = 9,
};

// Where a query goes: the configured resource manager (host NULL), or the
// execution daemon of the named host.
enum cvr_query_source_t {
  CVR_QUERY_RESOURCE_MANAGER = 0,
  CVR_QUERY_STARTD = 1,
};

// Attributes of the returned objects, numbered by object kind (from 200 job,
// 400 step, 800 machine, 3400 workload statistics, 3900 machine group, 4000
// job summary, 4100 cluster, 4200 energy tag). The comment gives the type
// that cvr_get_data's out points to.
//
// Texts (char**) are malloc'd copies the caller frees; text lists (char***)
// are malloc'd NULL-ended arrays of malloc'd texts (the caller frees each
// text and the array); int and double arrays (int**, double**) are malloc'd,
// with room for one entry even when empty. Object attributes
// (CvMachine**) hand out objects that belong to the query, like the
// objects of the answer, and are NULL when there is none.
enum cvr_data_specification {
  // Machines (objects of the machine, machine-group "others" and super-node
  // queries, and the cluster's unavailable machines).
  CVR_MachineName = 800,                // char**
  CVR_MachineArchitecture = 801,        // char**
  CVR_MachineOperatingSystem = 802,     // char**
  CVR_MachineScheddRunsHere = 803,      // int* (0 or 1)
  CVR_MachineScheddState = 804,         // int* (cvr_job_mgr values)
  CVR_MachineScheddTotalJobs = 805,     // int*
  CVR_MachineScheddStepPending = 806,   // int*
  CVR_MachineScheddStepRemovePending = 807,  // int*
  CVR_MachineScheddStepStarting = 808,  // int*
  CVR_MachineScheddStepRunning = 809,   // int*
  CVR_MachineStartdRunsHere = 810,      // int* (0 or 1)
  CVR_MachineStartdState = 811,         // char**
  CVR_MachineStartdRunningJobs = 812,   // int*
  CVR_MachineCpus = 813,                // int*
  CVR_MachineLoadAverage = 814,         // double*
  CVR_MachineRealMemory = 815,          // int64_t*
  CVR_MachineMachineGroupName = 860,    // char** (empty when the machine is in no group)
  CVR_MachineIsland = 869,              // char** (empty: this system keeps no islands)
  // Machine groups (objects of the machine-group query).
  CVR_MachineGroupName = 3900,                    // char**
  CVR_MachineGroupRange = 3901,                   // char** (the member names, blank-separated)
  CVR_MachineGroupNumMachs = 3902,                // int*
  CVR_MachineGroupConfiguredClassList = 3903,     // char***
  CVR_MachineGroupPoolListSize = 3904,            // int*
  CVR_MachineGroupPoolList = 3905,                // int** (PoolListSize entries)
  CVR_MachineGroupFeatureList = 3906,             // char***
  CVR_MachineGroupMaxStarters = 3907,             // int*
  CVR_MachineGroupMaxDstgStarters = 3908,         // int*
  CVR_MachineGroupPrestartedStarters = 3909,      // int*
  CVR_MachineGroupMachineSpeed = 3910,            // double*
  CVR_MachineGroupMachineMode = 3911,             // char**
  CVR_MachineGroupReservationPermitted = 3912,    // int*
  CVR_MachineGroupRegion = 3913,                  // char**
  CVR_MachineGroupExplicitlyDefinedMachines = 3914,  // char***
  CVR_MachineGroupIsland = 3915,                  // char**
  CVR_MachineGroupScheddAvail = 3920,             // int*
  CVR_MachineGroupScheddTotal = 3921,             // int*
  CVR_MachineGroupScheddTotalJobSteps = 3922,     // int*
  CVR_MachineGroupScheddStepPending = 3923,       // int*
  CVR_MachineGroupScheddStepRemovePending = 3924, // int*
  CVR_MachineGroupScheddStepStarting = 3925,      // int*
  CVR_MachineGroupScheddRunningJobs = 3926,       // int*
  CVR_MachineGroupScheddStepIdle = 3927,          // int*
  CVR_MachineGroupScheddStepUnexpanded = 3928,    // int*
  CVR_MachineGroupScheddStepHeld = 3929,          // int*
  CVR_MachineGroupScheddStepRemoved = 3930,       // int*
  CVR_MachineGroupScheddStepCompleted = 3931,     // int*
  CVR_MachineGroupScheddDown = 3932,              // int*
  CVR_MachineGroupScheddDrained = 3933,           // int*
  CVR_MachineGroupScheddDraining = 3934,          // int*
  CVR_MachineGroupScheddRunning = 3935,           // int*
  CVR_MachineGroupStartdAvail = 3940,             // int*
  CVR_MachineGroupStartdTotal = 3941,             // int*
  CVR_MachineGroupStartdTotalRunningTasks = 3942, // int*
  CVR_MachineGroupStartdDown = 3943,              // int*
  CVR_MachineGroupStartdSuspend = 3944,           // int*
  CVR_MachineGroupStartdIdle = 3945,              // int*
  CVR_MachineGroupStartdRunning = 3946,           // int*
  CVR_MachineGroupStartdBusy = 3947,              // int*
  // Job queue summaries (objects of the summary query).
  CVR_JobSummaryName = 4000,            // char** (malloc'd copy; "" for the whole queue)
  CVR_JobSummaryRunningCount = 4001,    // int*
  CVR_JobSummaryPendingCount = 4002,    // int*
  CVR_JobSummaryWaitingCount = 4003,    // int*
  CVR_JobSummaryHeldCount = 4004,       // int*
  CVR_JobSummaryPreemptedCount = 4005,  // int*
  // The cluster (objects of the cluster query).
  CVR_ClusterName = 4100,                         // char**
  CVR_ClusterResourceManager = 4101,              // char** (the resource manager that answered)
  CVR_ClusterMachineAbsentList = 4102,            // char*** (machine_list names never heard of)
  CVR_ClusterScheddTotal = 4103,                  // int*
  CVR_ClusterScheddAvailable = 4104,              // int*
  CVR_ClusterJobStepsInQueue = 4105,              // int*
  CVR_ClusterStartdTotal = 4106,                  // int*
  CVR_ClusterStartdAvailable = 4107,              // int*
  CVR_ClusterTasksRunning = 4108,                 // int*
  // The unavailable machines: GetUnavailableMachineList answers their
  // number (int*) and puts the walk at the start; GetFirst and GetNext
  // answer the machines in turn (CvMachine**, NULL at the end).
  CVR_ClusterGetUnavailableMachineList = 4109,    // int*
  CVR_ClusterGetFirstUnavailableMachine = 4110,   // CvMachine**
  CVR_ClusterGetNextUnavailableMachine = 4111,    // CvMachine**
  // Energy policy tags (objects of the energy tag query). The five arrays
  // run in parallel, EnergyTagSize entries each (frequencies in kHz, power in
  // watts, saving and degradation as fractions, times in seconds).
  CVR_EnergyTagName = 4200,                // char**
  CVR_EnergyTagUserId = 4201,              // int*
  CVR_EnergyTagJobStepId = 4202,           // char** (the step that made the tag)
  CVR_EnergyTagUserName = 4203,            // char**
  CVR_EnergyTagLastUsedTime = 4204,        // time_t*
  CVR_EnergyTagSize = 4205,                // int*
  CVR_EnergyTagFrequencies = 4206,         // int**
  CVR_EnergyTagPredictPower = 4207,        // double**
  CVR_EnergyTagEnergySavingPct = 4208,     // double**
  CVR_EnergyTagPredictElapseTime = 4209,   // int**
  CVR_EnergyTagPerfDegradPct = 4210,       // double**
};

// The scheduling daemon states of CVR_MachineScheddState (the interface's
// own numbering; a machine record keeps the daemon's, config/ScheddState.h).
enum cvr_job_mgr {
  CVR_JM_AVAIL = 0,
  CVR_JM_DRAINED = 1,
  CVR_JM_DRAINING = 2,
  CVR_JM_FLUSHED = 3,
  CVR_JM_FLUSHING = 4,
  CVR_JM_DOWN = 5,
  CVR_JM_SHUTDOWN_WHEN_DRAINED = 6,
  CVR_JM_SHUTDOWN_WHEN_FLUSHED = 7,
};

// Opens the interface: checks the version (CVR_API_VERSION), reads the
// configuration (master configuration file, then the cluster configuration;
// afterwards CvConfig::this_cluster is the local cluster) and sets up
// ResourceManagerApiProcess::theResourceManagerApiProcess. *handle is set on
// success and stays NULL on failure. A second open while one is open fails.
int cvr_init_resmgr(int version, cvr_resmgr_handle_t* handle, CvError** err);

// Prepares a query of the type with filter_count filters (filters may be
// NULL when the count is 0). Fails for an unknown or unanswered type, a
// negative count, an unknown filter kind, or a filter the type does not
// take. *query is set on success (NULL on failure).
int cvr_query_set(cvr_resmgr_handle_t handle, cvr_query_handle_t* query, cvr_query_type_t type,
                  int filter_count, cvr_query_filter_t* filters, CvError** err);

// Runs the query against the source and hands out a NULL-ended array of
// the answered objects in *objects, or NULL when nothing matched (also a
// CVR_API_OK). Each entry is the object's own type (Job*, CvMachine*, ...)
// converted to void*: cast it back with static_cast. The resource manager
// in use is then ResourceManagerApiProcess::get_resource_manager().
// CVR_API_COMM_ERROR as said above; CVR_API_ERROR for a bad handle, a
// source/host mismatch or a source the query type does not take.
int cvr_query_get_data(cvr_resmgr_handle_t handle, cvr_query_handle_t query, cvr_query_source_t source,
                       const char* host, void*** objects, CvError** err);

// Has the jobs of the query read under a field view (sdo/FieldView.h) by
// its next cvr_query_get_data calls: the fields the view leaves out are read
// past and keep their defaults in the objects handed out; NULL (the default)
// reads them whole. The view stays the caller's and must outlive those
// calls. CVR_API_ERROR for a bad handle or query.
int cvr_query_set_view(cvr_resmgr_handle_t handle, cvr_query_handle_t query, const FieldView* view,
                       CvError** err);

// Copies one attribute of an object that a query of this handle returned
// into *out (typed as the attribute is). CVR_API_ERROR for an object
// this handle did not hand out, or an attribute its kind does not have.
int cvr_get_data(cvr_resmgr_handle_t handle, void* object, cvr_data_specification specification, void* out,
                 CvError** err);

// The attribute table behind cvr_get_data, for objects of the given query
// kind that did not come through a query (a program's own records, test
// fixtures): copies one attribute of object, read as a kind object, into
// *out. The same types and results as cvr_get_data; CVR_API_ERROR for a
// NULL object or an attribute the kind does not have. The objects an
// attribute hands out (the cluster's unavailable machines) are the
// object's own.
int cvr_object_data(cvr_query_type_t kind, void* object, cvr_data_specification specification, void* out,
                    CvError** err);

// Frees the query's objects and the query; *query becomes NULL.
int cvr_query_free_data(cvr_resmgr_handle_t handle, cvr_query_handle_t* query, CvError** err);

// Closes the interface: frees queries still held, the process object and
// the handle; *handle becomes NULL.
int cvr_free_resmgr(cvr_resmgr_handle_t* handle, CvError** err);
