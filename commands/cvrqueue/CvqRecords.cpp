/*
 * Turns the job model into a tree of plain C records that the listings print from, and takes that
 * tree apart again. Creation runs top down from a job through its steps to nodes, tasks, task
 * instances and machines, each creator calling the next and storing escaped copies of the texts.
 * Job and step records hold a reference on their model object until they are freed; node and task
 * records keep bare pointers. The Free functions release what a record owns but not the record's
 * own storage, which stays with the caller. The remaining functions turn status, ids and times
 * into short texts in static buffers, so a result must be used or copied before the same function
 * is called again.
 */
#include "CvqRecords.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CvqGlobals.h"
#include "api/common/CommandSupport.h"
#include "config/CvMachine.h"
#include "job/CpuUsage.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"

namespace {

// Zero-filled storage; out of memory ends the program.
void* zalloc(size_t n) {
  // The zero fill carries meaning: unset pointers are null and unset counts 0, and the Free
  // functions rely on that for records that were only partly filled.
  return CommandZeroAlloc(n, MyName);
}

// Runs no constructor, so it fits only types for which all-zero bytes are a valid state. A member
// with a constructor has to be built in place afterwards, as Create_CVQ_STEP does for its strings.
template <class T>
T* zrecord() {
  return static_cast<T*>(zalloc(sizeof(T)));
}

// A NULL-ended pointer array of count entries.
template <class T>
T** zarray(int count) {
  // One entry more than count is allocated for the ending null: 3 gives 4 pointers, and 0 or a
  // negative count gives an array holding just the null. Fill loops stop at count, so that last
  // entry stays null.
  return static_cast<T**>(zalloc((static_cast<size_t>(count < 0 ? 0 : count) + 1) * sizeof(T*)));
}

// Every text of a record is printed as it is: what a user or a daemon gave
// is escaped here (CommandEscapedCopy), so that no listing sends another user's
// control bytes to the terminal.
char* dup_text(const char* s) {
  // The copy is released with free() by free_text, so every text field of a record owns its
  // storage.
  return CommandEscapedCopy(s, MyName);
}

char* dup_text(const string& s) { return dup_text(s.c_str()); }

// Takes the pointer by reference and clears it, so a later free of the same field does nothing.
void free_text(char*& p) {
  free(p);
  p = nullptr;
}

// Appends the decimal form of v.
void append_number(std::string& out, int v) {
  // Sixteen characters hold any 32-bit int, the longest being "-2147483648" with 11. std::to_chars
  // writes no ending null, so the length comes from the returned end pointer.
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, static_cast<size_t>(r.ptr - digits));
}

// The whole text read as a decimal int; -1 when it is not one.
int id_number(const char* text) {
  if (!text || !*text) return -1;
  // strtol reports overflow only through errno and does not clear it on success, so a value left
  // by an earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // Trailing characters are refused, so "12a" gives -1 instead of 12. A text "-1" cannot be told
  // apart from a failure.
  if (errno || *end || v < INT_MIN || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

// Brings a hard/soft pair into its normal form: a soft limit is never above
// the hard one, and an unset soft limit (negative) takes the hard one.
template <class T>
void adjust_soft_limit(T* hard, T* soft) {
  // Without a hard limit the soft one stays as it is. Otherwise hard 100 with soft 200 or soft -1
  // gives soft 100, while soft 50 is kept.
  if (*hard < 0) return;
  if (*soft < 0 || *soft > *hard) *soft = *hard;
}

void copy_limit(const CvLimit* l, int64_t* hard, int64_t* soft) {
  // A limit that is not there is recorded as -1 in both halves, the same negative form that
  // adjust_soft_limit treats as unset.
  if (!l) {
    *hard = *soft = -1;
    return;
  }
  *hard = l->hard();
  *soft = l->soft();
  adjust_soft_limit(hard, soft);
}

// Fills in the name alone; status, cpu list and virtual address stay null until Create_CVQ_MACH
// adds them. Task instances use the record in this bare form.
CVQ_MACH* mach_by_name(const char* name) {
  CVQ_MACH* m = zrecord<CVQ_MACH>();
  m->name = dup_text(name);
  return m;
}

// Combines hold and checkpointing bits from the model with settings already copied into the
// record. Checkpoint, step_mode, step_type, sharing and restart must therefore be set in s before
// the call, or their zero values decide the bits.
int step_flags(const CVQ_STEP* s, Step* step) {
  int f = 0;
  unsigned sf = step->flags();
  if (sf & Step::FLAG_USER_HOLD) f |= CVQS_USER_HOLD;
  // A move-job hold and a modify hold both count as a system hold. The move-job hold also gets its
  // own bit on the next line, which lets GetStepStatus word it differently.
  if (sf & (Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_MODIFY_HOLD)) f |= CVQS_SYSTEM_HOLD;
  if (sf & Step::FLAG_MOVE_JOB_HOLD) f |= CVQS_MOVE_JOB_HOLD;
  switch (s->checkpoint) {
    case StepVars::CHECKPOINT_NO: f |= CVQS_CHECKPOINT_NO; break;
    case StepVars::CHECKPOINT_YES: f |= CVQS_CHECKPOINT_YES; break;
    case StepVars::CHECKPOINT_INTERVAL: f |= CVQS_CHECKPOINT_INTERVAL; break;
    default: break;
  }
  if (step->_checkpointing) f |= CVQS_CHECKPOINTING;
  switch (s->step_mode) {
    case Step::SERIAL: f |= CVQS_SERIAL; break;
    case Step::PARALLEL: f |= CVQS_PARALLEL; break;
    case Step::PVM: f |= CVQS_PVM; break;
    default: break;
  }
  if (s->step_type == Job::BATCH) f |= CVQS_BATCH;
  if (s->step_type == Job::INTERACTIVE) f |= CVQS_INTERACTIVE;
  static const int kSharing[] = {CVQS_SHARED, CVQS_SHARED_STEP, CVQS_NOT_SHARED_STEP, CVQS_NOT_SHARED,
                                 CVQS_SLICE_NOT_SHARED};
  // The sharing value is the index into kSharing, so the table order must match the model's
  // numbering. A value outside 0 to 4 adds no sharing bit.
  if (s->sharing >= 0 && s->sharing < 5) f |= kSharing[s->sharing];
  f |= s->restart ? CVQS_RESTART : CVQS_NO_RESTART;
  return f;
}

}  // namespace

// A null job still gives a record, with only the version set, so callers need no null check on the
// result. The reference taken here is given back by Free_CVQ_JOB.
CVQ_JOB* Create_CVQ_JOB(Job* job, int m_option, CvqRecordScope scope) {
  CVQ_JOB* j = zrecord<CVQ_JOB>();
  j->version = 10;
  if (!job) return j;
  job->get_ref("CVQ_JOB* Create_CVQ_JOB(Job*, int)");
  j->job_obj = job;
  j->number = job->number();
  j->name = dup_text(job->name());
  j->schedd_host = dup_text(job->scheddHost());
  j->submit_host = dup_text(job->submitHost());
  j->q_date = job->queueDate();
  j->completion_date = job->completionDate();
  if (Credential* c = job->credential()) {
    j->uname = dup_text(c->userName());
    j->uid = c->uid();
    j->gname = dup_text(c->groupName());
    j->gid = c->gid();
  }
  j->api_port = job->apiPort();
  j->job_queue_key = job->queueKey();
  j->step_count = job->steps().size();
  if (j->step_count > 0) {
    j->step = zarray<CVQ_STEP>(j->step_count);
    Job::cursor_t cur = nullptr;
    int i = 0;
    // Bounded by both the cursor and step_count: if the cursor ends early, the remaining entries
    // stay null, which is why readers of the array test each entry.
    for (Step* s = job->getFirstJobStep(cur); s && i < j->step_count; s = job->getNextJobStep(cur))
      j->step[i++] = Create_CVQ_STEP(s, j, m_option, scope);
  }
  j->job_type = CVQJ_SERIAL;
  // The first step that is not serial decides the type of the whole job: serial, PVM, parallel
  // gives CVQJ_PVM. A job without steps stays serial.
  for (int i = 0; i < j->step_count && j->step && j->step[i]; ++i) {
    if (j->step[i]->step_mode == Step::PARALLEL) {
      j->job_type = CVQJ_PARALLEL;
      break;
    }
    if (j->step[i]->step_mode == Step::PVM) {
      j->job_type = CVQJ_PVM;
      break;
    }
  }
  j->scheduler_id = dup_text(job->schedulerId());
  return j;
}

// Fills the record in two stages. The fields up to the flags are enough for row listings; with
// CVQ_ROW_FIELDS the rest stays zero or null, so code that reads those later fields must ask for
// the wider scope. A null step gives a record with only its parent set, which Free_CVQ_STEP can
// still take apart.
CVQ_STEP* Create_CVQ_STEP(Step* step, CVQ_JOB* job, int m_option, CvqRecordScope scope) {
  CVQ_STEP* s = zrecord<CVQ_STEP>();
  // The two string members need their constructors; the rest stays zero.
  new (&s->psid) string();
  // Both strings are built before the first return, because Free_CVQ_STEP runs their destructors
  // on every step record.
  new (&s->preemptionlog) string();
  s->p_job = job;
  if (!step) return s;
  step->get_ref("CVQ_STEP* Create_CVQ_STEP(Step*, CVQ_JOB*, int)");
  s->step_obj = step;
  Job* model_job = step->job();

  // The number comes from the parent record if there is one, else from the model job, else it is
  // 0.
  s->id.cluster = job ? job->number : (model_job ? model_job->number() : 0);
  s->id.proc = step->number();
  if (model_job) {
    s->id.from_host = dup_text(model_job->id());
    // Drops the last dotted part of the job id, so a text like "nodea.site.12" leaves
    // "nodea.site". The number is kept separately in id.cluster.
    char* dot = strrchr(s->id.from_host, '.');
    if (dot) *dot = '\0';
  }

  StepVars& v = step->getStepVars();
  s->name = dup_text(step->name());
  s->step_mode = step->mode();
  s->mpich_job = v.flagIsSet(STEPVARS_FLAG_MPICHJOB) ? 1 : 0;
  s->step_type = model_job ? model_job->stepType() : Job::BATCH;
  s->dispatch_time = step->dispatchTime();
  s->eligible_time = step->eligibilityTime();
  s->start_time = step->startTime();
  s->hold_until = step->_hold_until;
  s->completion_date = step->completionDate();
  s->completion_code = step->completionCode();
  s->status = step->state();

  s->machine_count = step->machineCount();
  // With m_option the array is left null while machine_count keeps the real number, so a reader
  // must test the pointer before looping up to the count.
  if (!m_option) {
    s->machine = zarray<CVQ_MACH>(s->machine_count);
    MachineAttrSet<Status>::cursor_t c = nullptr;
    int i = 0;
    // Passing neither step nor node gives machine records with just a name; status and cpu usage
    // are attached to the machines listed under each node.
    for (CvMachine* m = step->getFirstMachine(c); m && i < s->machine_count; m = step->getNextMachine(c))
      s->machine[i++] = Create_CVQ_MACH(m, nullptr, nullptr);
  }

  s->sharing = step->sharingType();
  s->checkpoint = v.checkpoint();
  s->restart = v.flagIsSet(STEPVARS_FLAG_RESTART) ? 1 : 0;
  s->account = dup_text(v.account);
  s->jobclass = dup_text(v.job_class);
  s->image_size = v.image_size < 0 ? 0 : v.image_size;
  s->group_name = dup_text(v.group);
  s->start_date = v.start_date;
  s->cluster_option = dup_text(v.clusterOption());
  // Must follow the assignments of step_mode, step_type, sharing, checkpoint and restart above,
  // since step_flags reads them from the record. The energy part further down in turn tests these
  // flags.
  s->flags = step_flags(s, step);
  s->psid = step->_psid;
  // The two stage bits exclude each other in the record: a step with both model flags is shown as
  // a stage-in step.
  if (v.flagIsSet(STEPVARS_FLAG_STAGE_IN_STEP))
    s->flags |= CVQS_STAGE_IN_STEP;
  else if (v.flagIsSet(STEPVARS_FLAG_STAGE_OUT_STEP))
    s->flags |= CVQS_STAGE_OUT_STEP;
  // The one-line listings print nothing more of a step.
  if (scope == CVQ_ROW_FIELDS) return s;

  s->tracker = dup_text(step->_tracker);
  s->tracker_args = dup_text(step->_tracker_args);
  s->start_count = step->startCount();
  s->umask = dup_text(step->_umask);
  s->dependency = dup_text(step->_dependency);
  s->dstgDependency = dup_text(v.dstg_dependency);
  s->task_geometry = dup_text(step->_task_geometry);
  s->bulkxfer = step->flagIsSet(Step::FLAG_BULKXFER);
  s->userxfer = step->flagIsSet(Step::FLAG_USERXFER);

  // The job model carries no adapter requests: the list is empty.
  s->adapter_req_count = 0;
  // Gives an array with just the ending null rather than a null pointer, so code that walks to the
  // null needs no special case.
  s->adapter_req = zarray<CVQ_ADAPTER_REQ>(0);

  s->preemptable = step->_preemptable;
  // Points into the model step and is not a copy. It stays valid through the reference taken
  // above, and Free_CVQ_STEP clears it without freeing it.
  s->preempt_wait_list = &step->_preempt_wait_list;
  s->preempt_wait_count = step->_preempt_wait_list.size();
  s->trace = step->_trace;
  s->cpus_per_core = step->_cpus_per_core;
  s->parallel_threads = step->_parallel_threads;

  // The bound's type is looked at before its value, so the number is printed only when the type is
  // neither unspecified nor unlimited.
  if (v.blocking.type == Bound<int>::UNSPECIFIED)
    s->blocking = dup_text("UNSPECIFIED");
  else if (v.blocking.type == Bound<int>::UNLIMITED)
    s->blocking = dup_text("UNLIMITED");
  else
    s->blocking = dup_text(string(v.blocking.value));
  s->limits = Create_CVQ_LIMITS(&v);
  s->comment = dup_text(v.comment);
  s->env = VectorStringToChar3(v.envRef().variables());
  s->err = dup_text(v.error_file);
  s->iwd = dup_text(v.initial_dir);
  s->parallel_path = dup_text(v.parallel_path);
  s->shell = dup_text(v.shell);
  s->hold = v.hold();
  s->in = dup_text(v.input_file);
  s->out = dup_text(v.output_file);
  s->notification = v.notification();
  s->notify_user = dup_text(v.notify_user);
  s->restart_on_same_nodes = v.flagIsSet(STEPVARS_FLAG_RESTART_ON_SAME_NODES) ? 1 : 0;
  s->restart_from_checkpoint = v.flagIsSet(STEPVARS_FLAG_RESTART_FROM_CKPT) ? 1 : 0;
  s->ckpt_dir = dup_text(v.ckpt_dir);
  size_t dl = strlen(s->ckpt_dir);
  // Removes one trailing slash, "/ckpt/" becoming "/ckpt". The length test keeps the root
  // directory "/" from turning into an empty text.
  if (dl > 1 && s->ckpt_dir[dl - 1] == '/') s->ckpt_dir[dl - 1] = '\0';
  s->ckpt_file = dup_text(v.ckpt_file);
  s->ckpt_execute_dir = dup_text(v.ckpt_execute_dir);
  s->large_page = v.large_page;

  s->switch_table = Create_CVQ_SWITCH(step);

  s->node_count = step->nodeCount();
  // As with the machines, m_option leaves the node array null although node_count is set.
  if (!m_option) {
    s->node = zarray<CVQ_NODE>(s->node_count);
    ContextList<Node>::cursor_t c = nullptr;
    int i = 0;
    for (Node* n = step->nodes().next(c); n && i < s->node_count; n = step->nodes().next(c))
      s->node[i++] = Create_CVQ_NODE(n, s, step);
  }

  s->coschedule = v.flagIsSet(STEPVARS_FLAG_COSCHEDULE) ? 1 : 0;
  s->smt_required = v.smtRequired();
  s->halcyon_job = v.flagIsSet(STEPVARS_FLAG_HALCYON_JOB) ? 1 : 0;
  // An id that is not a plain decimal int is recorded as -1.
  s->halcyon_jobID = id_number(step->halcyonJobID().c_str());
  s->fan_out = step->_fan_out;

  // Energy data is recorded only for a step that has energy switched on and does not share its
  // nodes. For other steps energy_on stays 0 and the policy tag stays null.
  if ((step->_energy_flag & Step::FLAG_ENERGY_ON) && (s->flags & CVQS_NOT_SHARED)) {
    s->energy_on = 1;
    s->power_policy_tag = dup_text(step->_power_policy_tag);
    s->power_cpu_freq = step->_cpu_frequency;
    s->perf_degradation = step->_max_perf_decrease;
    s->energy_sav_pct = step->_energy_saving_req;
    // During the first timed run the estimates are left at zero. Afterwards estimated_power holds
    // the product of the model's time and power values: 100 and 5 are stored as 500, not 5.
    if (!(step->_energy_flag & Step::FLAG_ENERGY_FIRSTTIMERUN)) {
      s->estimated_time = step->_estimated_time;
      s->estimated_power = step->_estimated_time * step->_estimated_power;
    }
  }
  return s;
}

// node_obj is kept without a reference of its own, so a node record should not outlive the step
// record that holds the step. Comp_CVQ_NODE still reads through this pointer.
CVQ_NODE* Create_CVQ_NODE(Node* node, CVQ_STEP* cvq_step, Step* step) {
  if (!node) return nullptr;
  CVQ_NODE* n = zrecord<CVQ_NODE>();
  n->node_obj = node;
  n->p_step = cvq_step;
  n->name = dup_text(node->name());
  n->min_instances = node->minInstances();
  n->max_instances = node->maxInstances();
  n->requirements = dup_text(node->requirements());
  n->preferences = dup_text(node->preferences());
  n->machine_count = node->machineCount();
  n->machine = zarray<CVQ_MACH>(n->machine_count);
  Node::machine_cursor_t mc = nullptr;
  int i = 0;
  // Here step and node are both given, so these machine records also carry the step's status on
  // the machine and the cpus used by this node.
  for (CvMachine* m = node->getFirstMachine(mc); m && i < n->machine_count; m = node->getNextMachine(mc))
    n->machine[i++] = Create_CVQ_MACH(m, step, node);
  n->task_count = node->taskCount();
  n->task = zarray<CVQ_TASK>(n->task_count);
  ContextList<Task>::cursor_t tc = nullptr;
  i = 0;
  for (Task* t = node->tasks().next(tc); t && i < n->task_count; t = node->tasks().next(tc))
    n->task[i++] = Create_CVQ_TASK(t, n);
  // The job model carries no resource requirements per node.
  n->consumable_res_req = dup_text("");
  return n;
}

// Follows the pattern of the node record: bare pointers to model object and parent, owned texts,
// and an instance array filled up to its count.
CVQ_TASK* Create_CVQ_TASK(Task* task, CVQ_NODE* cvq_node) {
  if (!task) return nullptr;
  CVQ_TASK* t = zrecord<CVQ_TASK>();
  t->task_obj = task;
  t->p_node = cvq_node;
  t->name = dup_text(task->name());
  t->parallel_type = task->taskType();
  TaskVars& tv = task->taskVars();
  t->executable = dup_text(tv.executable());
  t->exec_args = dup_text(tv.execArgs());
  t->exec_path = dup_text(tv.execPath());
  t->exec_size = tv.execSize();
  // No resource requirements per task in the job model: an empty list.
  t->consumable_res_req = dup_text("");
  t->task_inst_count = task->taskInstanceCount();
  t->task_inst = zarray<CVQ_TASK_INST>(t->task_inst_count);
  ContextList<TaskInstance>::cursor_t c = nullptr;
  int i = 0;
  for (TaskInstance* ti = task->taskInstances().next(c); ti && i < t->task_inst_count;
       ti = task->taskInstances().next(c))
    t->task_inst[i++] = Create_CVQ_TASK_INST(ti, t);
  return t;
}

CVQ_TASK_INST* Create_CVQ_TASK_INST(TaskInstance* inst, CVQ_TASK* cvq_task) {
  if (!inst) return nullptr;
  CVQ_TASK_INST* ti = zrecord<CVQ_TASK_INST>();
  ti->id = inst->id();
  ti->state_name = dup_text(inst->stateName());
  // An instance not yet tied to a machine name keeps a null machine, which readers have to allow
  // for.
  if (!inst->machineName().empty()) ti->machine = mach_by_name(inst->machineName().c_str());
  // The text is made from a local copy of the usage. The record keeps only that text, so the copy
  // may go out of scope here.
  CpuUsage usage;
  usage.assign(inst->cpuUsage());
  // An instance has exactly one cpu record, covering its whole usage; a machine record can have
  // several.
  ti->task_cpu_count = 1;
  ti->task_cpu = zarray<CVQ_TASK_CPU>(1);
  ti->task_cpu[0] = Create_CVQ_TASK_CPU(&usage);
  ti->p_task = cvq_task;
  return ti;
}

// What gets filled depends on the arguments: the name always, the status only with a step, cpu
// usage only with a node that has a usage entry for this machine.
CVQ_MACH* Create_CVQ_MACH(CvMachine* machine, Step* step, Node* node) {
  if (!machine) return nullptr;
  CVQ_MACH* m = mach_by_name(machine->name());
  if (step) {
    Status* st = step->machineStatus(machine->name());
    // A machine for which the step holds no status is shown as "IDLE". Without a step the status
    // stays null instead.
    m->status = dup_text(st ? st->stateName() : "IDLE");
  }
  if (node) {
    if (NodeMachineUsage* u = node->machineUsage(machine->name())) {
      Vector<CpuUsage*>& list = u->cpuUsages();
      m->task_cpu_count = list.size();
      m->task_cpu = zarray<CVQ_TASK_CPU>(m->task_cpu_count);
      // A null usage in the list gives a null entry here, so positions still match the model's
      // list.
      for (int i = 0; i < m->task_cpu_count; ++i) m->task_cpu[i] = Create_CVQ_TASK_CPU(list[i]);
      if (step && step->getStepVars().flagIsSet(STEPVARS_FLAG_HALCYON_JOB))
        m->virtual_addr = dup_text(u->virtualAddress());
    }
  }
  return m;
}

CVQ_TASK_CPU* Create_CVQ_TASK_CPU(CpuUsage* usage) {
  if (!usage) return nullptr;
  CVQ_TASK_CPU* c = zrecord<CVQ_TASK_CPU>();
  string text;
  usage->to_string(text);
  c->cpu_usage_string = dup_text(text);
  return c;
}

// Only the pointer to the request is stored. Free_CVQ_ADAPTER_REQ leaves the request alone and
// frees just the two texts.
CVQ_ADAPTER_REQ* Create_CVQ_ADAPTER_REQ(AdapterReq* req) {
  if (!req) return nullptr;
  CVQ_ADAPTER_REQ* a = zrecord<CVQ_ADAPTER_REQ>();
  a->req = req;
  return a;
}

// There is no switch data to show, so switch_table is null in every step record.
CVQ_SWITCH* Create_CVQ_SWITCH(Step*) { return nullptr; }

// Copies each limit pair and brings it into normal form on the way through copy_limit. The result
// holds numbers only, so a single free() releases it.
CVQ_LIMITS* Create_CVQ_LIMITS(StepVars* vars) {
  if (!vars) return nullptr;
  CVQ_LIMITS* l = zrecord<CVQ_LIMITS>();
  copy_limit(vars->processLimit(CvLimit::LIMIT_CPU), &l->cpu_hard_limit, &l->cpu_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_DATA), &l->data_hard_limit, &l->data_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_AS), &l->as_hard_limit, &l->as_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_NPROC), &l->nproc_hard_limit, &l->nproc_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_MEMLOCK), &l->memlock_hard_limit, &l->memlock_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_LOCKS), &l->locks_hard_limit, &l->locks_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_NOFILE), &l->nofile_hard_limit, &l->nofile_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_CORE), &l->core_hard_limit, &l->core_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_FILE), &l->file_hard_limit, &l->file_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_RSS), &l->rss_hard_limit, &l->rss_soft_limit);
  copy_limit(vars->processLimit(CvLimit::LIMIT_STACK), &l->stack_hard_limit, &l->stack_soft_limit);
  copy_limit(&vars->stepCpuLimit(), &l->hard_cpu_step_limit, &l->soft_cpu_step_limit);
  copy_limit(&vars->wallClockLimit(), &l->hard_wall_clock_limit, &l->soft_wall_clock_limit);
  int64_t hard = 0, soft = 0;
  copy_limit(&vars->ckptTimeLimit(), &hard, &soft);
  // The checkpoint time fields are ints while limits are 64-bit, so the pair goes through locals
  // and is clamped. A hard limit of 3000000000 becomes 2147483647 instead of wrapping to a
  // negative number, which would read as unset.
  auto clamp = [](int64_t x) {
    return static_cast<int>(x > INT_MAX ? INT_MAX : (x < INT_MIN ? INT_MIN : x));
  };
  l->ckpt_time_hard_limit = clamp(hard);
  l->ckpt_time_soft_limit = clamp(soft);
  adjust_soft_limit(&l->ckpt_time_hard_limit, &l->ckpt_time_soft_limit);
  return l;
}

// Releases the texts, then the steps with their storage, and last the reference on the model job.
// The job record itself is left for the caller to free.
void Free_CVQ_JOB(CVQ_JOB* j) {
  if (!j) return;
  free_text(j->name);
  free_text(j->schedd_host);
  free_text(j->submit_host);
  free_text(j->uname);
  free_text(j->gname);
  free_text(j->dce_principal);
  free_text(j->scheduler_id);
  if (j->step) {
    for (int i = 0; i < j->step_count; ++i) {
      if (!j->step[i]) continue;
      Free_CVQ_STEP(j->step[i]);
      free(j->step[i]);
      j->step[i] = nullptr;
    }
    free(j->step);
    j->step = nullptr;
  }
  if (j->job_obj) {
    j->job_obj->rel_ref("void Free_CVQ_JOB(CVQ_JOB*)");
    j->job_obj = nullptr;
  }
}

namespace {

// For each entry the contents go first through free_one, then the record, and finally the array.
// count must still be the value the array was created with: a smaller one leaks records, a larger
// one reads past the end. Null entries from a short fill are skipped.
template <class T>
void free_records(T**& list, int count, void (*free_one)(T*)) {
  if (!list) return;
  for (int i = 0; i < count; ++i) {
    if (!list[i]) continue;
    free_one(list[i]);
    free(list[i]);
    list[i] = nullptr;
  }
  free(list);
  list = nullptr;
}

}  // namespace

// Call it once per record, and only on records from Create_CVQ_STEP, because it ends the lifetime
// of the two strings built there. The storage itself is freed by the caller.
void Free_CVQ_STEP(CVQ_STEP* s) {
  if (!s) return;
  // Each owned text of the step has to be listed here; one added to the creator alone would leak.
  // Fields that were never filled are null from the zeroed allocation and cost nothing.
  char** texts[] = {&s->id.from_host, &s->name, &s->tracker, &s->tracker_args, &s->umask,
                    &s->dependency, &s->dstgDependency, &s->task_geometry, &s->account, &s->blocking,
                    &s->jobclass, &s->comment, &s->env, &s->err, &s->iwd, &s->parallel_path, &s->shell,
                    &s->group_name, &s->in, &s->out, &s->notify_user, &s->ckpt_dir, &s->ckpt_file,
                    &s->ckpt_execute_dir, &s->rset, &s->mcm_affinity_options, &s->task_affinity,
                    &s->recurring, &s->soft, &s->cluster_option, &s->topology_group,
                    &s->topology_require, &s->power_policy_tag};
  for (char** t : texts) free_text(*t);
  if (s->usage) {
    Free_CVQ_USAGE(s->usage);
    free(s->usage);
    s->usage = nullptr;
  }
  free_records(s->machine, s->machine_count, Free_CVQ_MACH);
  free_records(s->adapter_req, s->adapter_req_count, Free_CVQ_ADAPTER_REQ);
  if (s->switch_table) {
    Free_CVQ_SWITCH(s->switch_table);
    free(s->switch_table);
    s->switch_table = nullptr;
  }
  free_records(s->node, s->node_count, Free_CVQ_NODE);
  free(s->limits);
  s->limits = nullptr;
  s->preempt_wait_list = nullptr;
  // free() on the record runs no destructors, so the strings made with placement new are destroyed
  // by hand.
  s->psid.~string();
  s->preemptionlog.~string();
  // Comes last because the node records and the preempt wait list point at objects reached through
  // this step. Once the reference is given back, the step may be gone.
  if (s->step_obj) {
    s->step_obj->rel_ref("void Free_CVQ_STEP(CVQ_STEP*)");
    s->step_obj = nullptr;
  }
}

// The model node and the parent step are only pointed at, so they are not touched here.
void Free_CVQ_NODE(CVQ_NODE* n) {
  if (!n) return;
  free_text(n->name);
  free_text(n->requirements);
  free_text(n->preferences);
  free_text(n->consumable_res_req);
  free_records(n->machine, n->machine_count, Free_CVQ_MACH);
  free_records(n->task, n->task_count, Free_CVQ_TASK);
}

void Free_CVQ_TASK(CVQ_TASK* t) {
  if (!t) return;
  free_text(t->name);
  free_text(t->executable);
  free_text(t->exec_args);
  free_text(t->exec_base);
  free_text(t->exec_path);
  free_text(t->consumable_res_req);
  free_records(t->task_inst, t->task_inst_count, Free_CVQ_TASK_INST);
}

void Free_CVQ_TASK_INST(CVQ_TASK_INST* ti) {
  if (!ti) return;
  free_text(ti->state_name);
  // The machine record belongs to this instance alone, so its contents and its storage are both
  // released here.
  if (ti->machine) {
    Free_CVQ_MACH(ti->machine);
    free(ti->machine);
    ti->machine = nullptr;
  }
  free_records(ti->task_cpu, ti->task_cpu_count, Free_CVQ_TASK_CPU);
}

void Free_CVQ_MACH(CVQ_MACH* m) {
  if (!m) return;
  free_text(m->name);
  free_text(m->virtual_addr);
  free_text(m->status);
  free_records(m->task_cpu, m->task_cpu_count, Free_CVQ_TASK_CPU);
}

void Free_CVQ_TASK_CPU(CVQ_TASK_CPU* c) {
  if (!c) return;
  free_text(c->cpu_usage_string);
}

void Free_CVQ_ADAPTER_REQ(CVQ_ADAPTER_REQ* a) {
  if (!a) return;
  free_text(a->name);
  free_text(a->comm);
}

void Free_CVQ_USAGE(CVQ_USAGE* u) {
  if (!u) return;
  free_text(u->running_host);
}

// Matches Create_CVQ_SWITCH, which makes no record, so nothing is owned.
void Free_CVQ_SWITCH(CVQ_SWITCH*) {}

// Gives the status as words when dispType is 1 and as a one or two letter code otherwise. Both int
// pointers are written without a check and must not be null; they let the caller count running and
// idle steps.
char* GetStepStatus(int status, int flags, int dispType, int* job_is_running, int* job_is_idle,
                    const string& psid) {
  static char buf[64];
  *job_is_running = 0;
  *job_is_idle = 0;
  const bool longForm = dispType == 1;
  string text;
  auto pick = [&](const char* l, const char* s) { text = longForm ? l : s; };
  switch (status) {
    case Step::STATE_IDLE:
    case Step::STATE_UNEXPANDED:
    case Step::STATE_HOLD: {
      // A step that is idle or unexpanded counts as idle even if a hold flag makes it print as
      // held, whereas one in the hold state does not.
      if (status != Step::STATE_HOLD) *job_is_idle = 1;
      const bool user = (flags & CVQS_USER_HOLD) != 0;
      const bool move = (flags & CVQS_MOVE_JOB_HOLD) != 0;
      // The order of the tests below matters: both holds together come first, so user and system
      // flags on an idle step give "HS", not "H".
      const bool sys = (flags & CVQS_SYSTEM_HOLD) != 0 || move;
      if (user && sys)
        pick(move ? "User & System Hold (Move Job)" : "User & System Hold", "HS");
      else if (user)
        pick("User Hold", "H");
      else if (sys)
        pick(move ? "System Hold (MoveJob)" : "System Hold", "S");
      else if (status == Step::STATE_HOLD)
        pick("Hold", "H");
      else
        pick("Idle", "I");
      break;
    }
    case Step::STATE_PENDING: *job_is_running = 1; pick("Pending", "P"); break;
    case Step::STATE_STARTING: *job_is_running = 1; pick("Starting", "ST"); break;
    case Step::STATE_RUNNING:
      *job_is_running = 1;
      // Checkpointing shows only for a step in the running state, and such a step still counts as
      // running.
      if (flags & CVQS_CHECKPOINTING)
        pick("Checkpointing", "CK");
      else
        pick("Running", "R");
      break;
    case Step::STATE_COMPLETE_PENDING: pick("Complete Pending", "CP"); break;
    case Step::STATE_REJECT_PENDING: pick("Reject Pending", "XP"); break;
    case Step::STATE_REMOVE_PENDING: pick("Remove Pending", "RP"); break;
    case Step::STATE_VACATE_PENDING: pick("Vacate Pending", "VP"); break;
    case Step::STATE_COMPLETED: pick("Completed", "C"); break;
    case Step::STATE_REJECTED: pick("Rejected", "X"); break;
    case Step::STATE_REMOVED: pick("Removed", "RM"); break;
    case Step::STATE_VACATED: pick("Vacated", "V"); break;
    case Step::STATE_CANCELED: pick("Canceled", "CA"); break;
    case Step::STATE_NOTRUN: pick("Not Run", "NR"); break;
    case Step::STATE_TERMINATED: pick("Terminated", "TX"); break;
    case Step::STATE_SUBMISSION_ERR: pick("Submission Error", "SX"); break;
    case Step::STATE_DEFERRED: pick("Deferred", "D"); break;
    case Step::STATE_NOTQUEUED: pick("Not Queued", "NQ"); break;
    case Step::STATE_RESUME_PENDING: pick("Resume Pending", "MP"); break;
    case Step::STATE_PREEMPTED:
      // The short code is the same whoever preempted the step. Only the long form uses psid, an
      // empty one meaning that a user did it.
      if (!longForm)
        text = "E";
      else if (psid.empty())
        text = "Preempted (user-initiated)";
      else {
        text = "Preempted (system-initiated-";
        text += psid;
        text += ")";
      }
      break;
    case Step::STATE_PREEMPT_PENDING:
      pick(psid.empty() ? "Preempt Pending (user-initiated)" : "Preempt Pending (system-initiated)", "EP");
      break;
    default: pick("Unknown", "?"); break;
  }
  // Cuts the text at 63 characters. The fixed start of the system-initiated text takes 28, so a
  // psid of up to 34 characters keeps its closing bracket.
  snprintf(buf, sizeof buf, "%s", text.c_str());
  return buf;
}

// Builds host.cluster.proc@schedd: from_host "nodea.site", cluster 12, proc 0 and schedd "nodeb"
// give "nodea.12.0@nodeb". The host is cut at its first dot. Unless W_option is set, the text is
// shortened to fit name_len.
char* CreateIdString(CVQ_STEP* p, int name_len, int job_len, int step_len) {
  static char buf[1024];
  buf[0] = '\0';
  if (!p) return buf;
  // Kept between calls so that a listing builds its ids without allocating.
  static std::string job_part, step_part;
  const char* host = p->id.from_host ? p->id.from_host : "";
  const char* dot = strchr(host, '.');
  job_part.assign(host, dot ? static_cast<size_t>(dot - host) : strlen(host));
  step_part.clear();
  append_number(step_part, p->id.cluster);
  step_part += '.';
  append_number(step_part, p->id.proc);
  step_part += '@';
  if (p->p_job && p->p_job->schedd_host) step_part += p->p_job->schedd_host;
  // Lengths are signed so that the subtractions below can go negative with small widths; unsigned
  // ones would wrap to huge values.
  auto length = [](const std::string& s) { return static_cast<long long>(s.size()); };
  // The 1 taken off is for the dot between the parts. With name_len 14, job_len 8 and step_len 7,
  // "nodea" and "12.0@nodeb" make 15, more than 13. Only the step part is over its width, so it is
  // cut to 13 - 5 = 8 characters, giving "nodea.12.0@no-", which is 14 long.
  if (!W_option && length(job_part) + length(step_part) > name_len - 1LL) {
    // Cuts text to n characters, the last kept one replaced by '-'.
    auto cut = [](std::string& text, long long n) {
      // Leaves at least the "-" of a part, even when the other part has used up the whole width.
      if (n < 1) n = 1;
      if (static_cast<long long>(text.size()) <= n) return;
      text.resize(static_cast<size_t>(n - 1));
      text += '-';
    };
    if (length(job_part) > job_len && length(step_part) > step_len) {
      cut(job_part, job_len);
      cut(step_part, step_len);
    } else if (length(step_part) > step_len) {
      cut(step_part, name_len - 1LL - length(job_part));
    } else {
      // Also reached when neither part exceeds its own width but the sum is too long; the job part
      // then gives way and the step part stays whole.
      cut(job_part, name_len - 1LL - length(step_part));
    }
  }
  // At most 1023 characters, the job part first.
  size_t room = sizeof buf - 1;
  // n never exceeds room, so room - n cannot wrap, and one byte is always left for the ending
  // null.
  size_t n = 0;
  auto put = [&](const char* s, size_t len) {
    if (len > room - n) len = room - n;
    memcpy(buf + n, s, len);
    n += len;
  };
  put(job_part.data(), job_part.size());
  put(".", 1);
  put(step_part.data(), step_part.size());
  buf[n] = '\0';
  return buf;
}

// A null pointer is treated as time 0 and prints the epoch in local time. A time that cannot be
// converted gives an empty text.
char* CreateTimeString(time_t* t, int format) {
  static char buf[32];
  struct tm tmv;
  time_t when = t ? *t : 0;
  if (!localtime_r(&when, &tmv)) {
    buf[0] = '\0';
    return buf;
  }
  // "mm/dd/yyyy hh:mm" (format 1) or "mm/dd hh:mm"; strftime writes
  // nothing when a text would not fit.
  if (strftime(buf, sizeof buf, format == 1 ? "%m/%d/%Y %H:%M" : "%m/%d %H:%M", &tmv) == 0) buf[0] = '\0';
  return buf;
}

// A qsort comparison for an array of record pointers, hence the double indirection. It sorts by
// descending initiator count, so a node with 1 comes before one with 0. Null records, and records
// without a model node, count as 0. Nodes with equal counts may end up in either order.
int Comp_CVQ_NODE(const void* p1, const void* p2) {
  const CVQ_NODE* a = *static_cast<CVQ_NODE* const*>(p1);
  const CVQ_NODE* b = *static_cast<CVQ_NODE* const*>(p2);
  int ca = (a && a->node_obj) ? a->node_obj->initiatorCount(0) : 0;
  int cb = (b && b->node_obj) ? b->node_obj->initiatorCount(0) : 0;
  if (ca > cb) return -1;
  if (ca < cb) return 1;
  return 0;
}
