// The flat display records of cvrqueue: every Job the query returns is copied
// into a tree of these records (job, steps; per step machines, adapter
// requests, limits and nodes; per node machines and tasks; per task task
// instances) before anything is printed. The listings print only from them.
//
// Ownership: every record is malloc'd and zero-filled; every text in a record
// is a malloc'd copy the record owns, escaped for the terminal (escape_text:
// control bytes and broken UTF-8 as "\xNN", tab and newline as "\t" and
// "\n", the backslash doubled), so that every listing may print it as it
// is; every array of record pointers is malloc'd with one entry more than
// its count, the extra entry NULL. The job and step records keep a pointer
// to their model object and hold one reference on it until Free_CVQ_JOB /
// Free_CVQ_STEP. A Free_ function releases what its record owns (sub-records
// first) and sets the released pointers to NULL; the caller frees the
// record itself. `preempt_wait_list` is the step's own list and is never
// freed here. The step record's two string members are constructed by
// Create_CVQ_STEP and destroyed by Free_CVQ_STEP, so each step record is
// released exactly once.
// Thread safety: none; cvrqueue is single-threaded.
// Failure results: builders other than the job and step builders return NULL
// for a NULL model object; a failed allocation ends the program through
// OutOfMemory() (2512-010, exit 1). The text routines at the end return
// static buffers that the next call overwrites.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "job/Rusage.h"
#include "util/String.h"

class AdapterReq;
class BitVector;
class CpuUsage;
class CvMachine;
class Job;
class Node;
class Step;
class StepVars;
class Task;
class TaskInstance;
template <class T>
class Vector;

// Job kinds of _cvq_job.job_type.
enum CVQJ_Flags { CVQJ_SERIAL = 1, CVQJ_PARALLEL = 2, CVQJ_PVM = 4, CVQJ_NQS = 8 };

// Bits of _cvq_step.flags.
enum CVQS_Flags {
  CVQS_USER_HOLD = 4,
  CVQS_SYSTEM_HOLD = 8,
  CVQS_REF_HOLD = 16,
  CVQS_USER_INITIATED = 32,
  CVQS_SYSTEM_INITIATED = 64,
  CVQS_CHECKPOINT_NO = 0x80,
  CVQS_CHECKPOINT_YES = 0x100,
  CVQS_CHECKPOINT_INTERVAL = 0x200,
  CVQS_SERIAL = 0x400,
  CVQS_PARALLEL = 0x800,
  CVQS_PVM = 0x1000,
  CVQS_NQS = 0x2000,
  CVQS_RIDGELINE = 0x4000,
  CVQS_BATCH = 0x8000,
  CVQS_INTERACTIVE = 0x10000,
  CVQS_SHARED = 0x20000,
  CVQS_SHARED_STEP = 0x40000,
  CVQS_NOT_SHARED_STEP = 0x80000,
  CVQS_NOT_SHARED = 0x100000,
  CVQS_NO_RESTART = 0x200000,
  CVQS_RESTART = 0x400000,
  CVQS_CHECKPOINTING = 0x800000,
  CVQS_RESTART_ON_SAME_NODES = 0x1000000,
  CVQS_RESTART_FROM_CHECKPOINT = 0x2000000,
  CVQS_SLICE_NOT_SHARED = 0x4000000,
  CVQS_MOVE_JOB_HOLD = 0x8000000,
  CVQS_FAVOREDJOB = 0x10000000,
  CVQS_STAGE_IN_STEP = 0x20000000,
  CVQS_STAGE_OUT_STEP = 0x40000000,
};

struct _cvq_step;
struct _cvq_node;
struct _cvq_task;

// The text form of one CpuUsage.
typedef struct _cvq_task_cpu {
  char* cpu_usage_string;
} CVQ_TASK_CPU;

typedef struct _cvq_mach {
  char* name;
  char* virtual_addr;  // only for a checkpoint/restart product job on a node
  char* status;        // the machine's state in the step; "IDLE" when unlisted
  int task_cpu_count;
  CVQ_TASK_CPU** task_cpu;
} CVQ_MACH;

typedef struct _cvq_adapter_req {
  char* name;
  char* comm;
  int subsystem;  // IP 0, US 1
  int sharing;    // SHARED 0, STEP_SHARED 1, NOT_SHARED 2
  int comm_level;
  int instances;
  int rcxtblocks;
  AdapterReq* req;
} CVQ_ADAPTER_REQ;

// Never made by this command.
typedef struct _cvq_usage {
  char* running_host;
  double machine_speed;
  rusage64 starter;
  rusage64 step;
} CVQ_USAGE;

// Never made by this command.
typedef struct _cvq_switch {
  int dummy;
} CVQ_SWITCH;

typedef struct _cvq_limits {
  int64_t cpu_hard_limit, cpu_soft_limit;
  int64_t data_hard_limit, data_soft_limit;
  int64_t core_hard_limit, core_soft_limit;
  int64_t file_hard_limit, file_soft_limit;
  int64_t rss_hard_limit, rss_soft_limit;
  int64_t stack_hard_limit, stack_soft_limit;
  int64_t hard_cpu_step_limit, soft_cpu_step_limit;
  int64_t hard_wall_clock_limit, soft_wall_clock_limit;
  int ckpt_time_hard_limit, ckpt_time_soft_limit;
  int64_t as_hard_limit, as_soft_limit;
  int64_t nproc_hard_limit, nproc_soft_limit;
  int64_t memlock_hard_limit, memlock_soft_limit;
  int64_t locks_hard_limit, locks_soft_limit;
  int64_t nofile_hard_limit, nofile_soft_limit;
} CVQ_LIMITS;

typedef struct _cvq_task_inst {
  int id;
  char* state_name;
  CVQ_MACH* machine;  // NULL when the instance has no machine
  int task_cpu_count;  // always 1
  CVQ_TASK_CPU** task_cpu;
  struct _cvq_task* p_task;
} CVQ_TASK_INST;

typedef struct _cvq_task {
  char* name;
  int parallel_type;  // UNSPECIFIED 0, MASTER 1, PARALLEL 2
  char* executable;
  char* exec_args;
  char* exec_base;
  char* exec_path;
  int64_t exec_size;
  char* consumable_res_req;
  int task_inst_count;
  CVQ_TASK_INST** task_inst;
  struct _cvq_node* p_node;
  Task* task_obj;
} CVQ_TASK;

typedef struct _cvq_node {
  char* name;
  int min_instances;
  int max_instances;
  char* requirements;
  char* preferences;
  int machine_count;
  CVQ_MACH** machine;
  int task_count;
  CVQ_TASK** task;
  struct _cvq_step* p_step;
  BitVector* bit_vector;  // never filled
  Node* node_obj;
  Vector<char*>** mx_node_fail_machs_msgs;  // never filled
  Vector<char*>** mx_node_pass_machs_msgs;  // never filled
  char* consumable_res_req;
} CVQ_NODE;

struct _cvq_job;

typedef struct _cvq_step_id {
  int cluster;      // the job number
  int proc;         // the step number
  char* from_host;  // the host part of the job id
} CVQ_STEP_ID;

typedef struct _cvq_step {
  CVQ_STEP_ID id;
  char* name;
  int step_mode;  // SERIAL 0, PARALLEL 1, PVM 2, NQS 3, RIDGELINE 4, MPICH 5
  int mpich_job;
  int step_type;  // BATCH 0, INTERACTIVE 1
  time_t dispatch_time;
  time_t eligible_time;
  time_t start_time;
  time_t hold_until;
  time_t completion_date;
  int completion_code;
  int flags;   // CVQS_Flags
  int status;  // Step::state_code
  int machine_count;
  CVQ_MACH** machine;  // NULL in the medium listing (-m) whatever the count
  void* nqs_info;      // never filled
  char* tracker;
  char* tracker_args;
  int start_count;
  char* umask;
  int sharing;
  char* dependency;
  char* dstgDependency;
  char* task_geometry;
  CVQ_USAGE* usage;  // never filled
  int bulkxfer;
  int rcxtblocks;  // never filled
  int adapter_req_count;
  CVQ_ADAPTER_REQ** adapter_req;
  char* account;
  char* blocking;
  CVQ_LIMITS* limits;
  int checkpoint;
  char* jobclass;
  char* comment;
  char* env;
  char* err;
  int64_t image_size;
  char* iwd;
  char* parallel_path;
  char* shell;
  char* group_name;
  int hold;
  char* in;
  char* out;
  int notification;
  char* notify_user;
  int restart;
  time_t start_date;
  CVQ_SWITCH* switch_table;  // never made
  int node_count;
  CVQ_NODE** node;  // NULL in the medium listing (-m) whatever the count
  struct _cvq_job* p_job;
  Step* step_obj;
  time_t ckpt_start_time;
  time_t last_good_ckpt_start_time;
  int last_good_ckpt_elapse_time;
  time_t last_fail_ckpt_start_time;
  int accum_ckpt_time;
  int restart_on_same_nodes;
  int restart_from_checkpoint;
  char* ckpt_dir;
  char* ckpt_file;
  char* ckpt_execute_dir;
  int large_page;
  int preemptable;
  Vector<string>* preempt_wait_list;  // the step's own list; not owned
  int preempt_wait_count;
  char* rset;
  char* mcm_affinity_options;
  char* task_affinity;
  int cpus_per_core;
  int parallel_threads;
  string psid;  // empty when a user preempted the step
  int coschedule;
  int smt_required;
  int halcyon_job;
  int halcyon_jobID;
  int fan_out;
  int userxfer;
  char* recurring;  // never filled
  char* soft;       // never filled
  char* cluster_option;
  string preemptionlog;  // never filled
  int trace;
  char* topology_group;
  char* topology_require;
  int island_count[2];
  int energy_on;
  char* power_policy_tag;
  int power_cpu_freq;
  double estimated_power;
  int estimated_time;
  int perf_degradation;
  int energy_sav_pct;
} CVQ_STEP;

typedef struct _cvq_job {
  int version;  // always 10
  int number;
  char* name;
  char* schedd_host;
  char* submit_host;
  time_t q_date;
  time_t completion_date;
  int job_type;  // CVQJ_Flags
  char* uname;
  uid_t uid;
  char* gname;
  gid_t gid;
  char* dce_principal;  // never filled
  int api_port;
  int step_count;
  CVQ_STEP** step;  // NULL when the job has no step
  Job* job_obj;
  int job_queue_key;
  char* scheduler_id;
} CVQ_JOB;

// What the step records are built for: everything (the long listing), or
// only what the one-line listings (standard, -f, -r) print of a step: its
// id, name, kind, times, state, completion code, flags, preempt id,
// machines by name, image size, account, class, group, cluster option and
// start date. The rest of a CVQ_ROW_FIELDS record stays zero: no text, no
// limit, node or adapter record. A row record is built from the fields that
// job_row_view() (api/query/JobRowView.h) reads, and from nothing else.
enum CvqRecordScope { CVQ_ALL_FIELDS = 0, CVQ_ROW_FIELDS = 1 };

// Builders. The step records of a job are made by Create_CVQ_JOB; m_option
// nonzero (the medium listing) leaves the step's machine and node arrays NULL.
CVQ_JOB* Create_CVQ_JOB(Job* job, int m_option, CvqRecordScope scope = CVQ_ALL_FIELDS);
CVQ_STEP* Create_CVQ_STEP(Step* step, CVQ_JOB* job, int m_option, CvqRecordScope scope = CVQ_ALL_FIELDS);
CVQ_NODE* Create_CVQ_NODE(Node* node, CVQ_STEP* cvq_step, Step* step);
CVQ_TASK* Create_CVQ_TASK(Task* task, CVQ_NODE* cvq_node);
CVQ_TASK_INST* Create_CVQ_TASK_INST(TaskInstance* inst, CVQ_TASK* cvq_task);
// With a step: the machine's state in the step. With a node: the CPU records
// of the node's usage of the machine. Either may be NULL.
CVQ_MACH* Create_CVQ_MACH(CvMachine* machine, Step* step, Node* node);
CVQ_TASK_CPU* Create_CVQ_TASK_CPU(CpuUsage* usage);
CVQ_ADAPTER_REQ* Create_CVQ_ADAPTER_REQ(AdapterReq* req);
// Always NULL.
CVQ_SWITCH* Create_CVQ_SWITCH(Step* step);
CVQ_LIMITS* Create_CVQ_LIMITS(StepVars* vars);

// Releases; each does nothing for NULL and leaves the record itself to the
// caller (Free_CVQ_JOB also frees the step records it made).
void Free_CVQ_JOB(CVQ_JOB* job);
void Free_CVQ_STEP(CVQ_STEP* step);
void Free_CVQ_NODE(CVQ_NODE* node);
void Free_CVQ_TASK(CVQ_TASK* task);
void Free_CVQ_TASK_INST(CVQ_TASK_INST* inst);
void Free_CVQ_MACH(CVQ_MACH* mach);
void Free_CVQ_TASK_CPU(CVQ_TASK_CPU* cpu);
void Free_CVQ_ADAPTER_REQ(CVQ_ADAPTER_REQ* req);
void Free_CVQ_USAGE(CVQ_USAGE* usage);
void Free_CVQ_SWITCH(CVQ_SWITCH* sw);

// The state text of a step (dispType 1: long, else short) in a 64-byte static
// buffer. *job_is_running is set for pending, starting and running steps,
// *job_is_idle for idle and unexpanded ones (both start at 0).
char* GetStepStatus(int status, int flags, int dispType, int* job_is_running, int* job_is_idle,
                    const string& psid);

// The step's display id "<host>.<job>.<step>@<schedd host>" in a 1024-byte
// static buffer; without -W shortened to name_len - 1 characters (job part to
// job_len, step part to step_len, a cut part ending in '-').
char* CreateIdString(CVQ_STEP* p, int name_len, int job_len, int step_len);

// Local time "MM/DD/YYYY hh:mm" for format 1, else "MM/DD hh:mm", in a 32-byte
// static buffer.
char* CreateTimeString(time_t* t, int format);

// qsort comparison of two CVQ_NODE* by their node's initiator count, larger
// first.
int Comp_CVQ_NODE(const void* p1, const void* p2);
