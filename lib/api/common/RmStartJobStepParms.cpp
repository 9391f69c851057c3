/*
 * Carries the machines, tasks, CPUs and network usages of a job step to be started, as a flat run
 * of identified fields. encode walks the nested lists and writes a count, then for each entry its
 * index followed by its fields. Decoding reverses this with a cursor: an index opens the next
 * entry, and later fields go into the entry last opened. Bit masks record which fields an entry
 * has received, so repeats and gaps are refused. Field order therefore matters, and verify_content
 * must judge the end, because an entry is otherwise checked only when its successor opens.
 */
#include "api/common/RmStartJobStepParms.h"

#include <cstdlib>
#include <cstring>

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"
#include "util/BitArray.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarRmMachineCount, "CV_VarRmMachineCount"},
    {CV_VarRmMachineList, "CV_VarRmMachineList"},
    {CV_VarRmMachineName, "CV_VarRmMachineName"},
    {CV_VarRmTaskCount, "CV_VarRmTaskCount"},
    {CV_VarRmTaskList, "CV_VarRmTaskList"},
    {CV_VarRmTaskId, "CV_VarRmTaskId"},
    {CV_VarRmCpuCount, "CV_VarRmCpuCount"},
    {CV_VarRmCpuList, "CV_VarRmCpuList"},
    {CV_VarRmStepId, "CV_VarRmStepId"},
    {CV_VarRmStartdEnforceWallClock, "CV_VarRmStartdEnforceWallClock"},
    {CV_VarRmNetworkUsageCount, "CV_VarRmNetworkUsageCount"},
    {CV_VarRmNetworkUsageList, "CV_VarRmNetworkUsageList"},
    {CV_VarRmNetworkId, "CV_VarRmNetworkId"},
    {CV_VarRmInstances, "CV_VarRmInstances"},
    {CV_VarRmWindowCount, "CV_VarRmWindowCount"},
    {CV_VarRmAdapterMemory, "CV_VarRmAdapterMemory"},
    {CV_VarRmProtocol, "CV_VarRmProtocol"},
    {CV_VarRmNetworkMode, "CV_VarRmNetworkMode"},
    {CV_VarRmCollectiveGroups, "CV_VarRmCollectiveGroups"},
    {CV_VarRmImmSendBuffers, "CV_VarRmImmSendBuffers"},
    {CV_VarRmEndpoints, "CV_VarRmEndpoints"},
    {CV_VarRmNetworkType, "CV_VarRmNetworkType"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new RmStartJobStepParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_RmStartJobStepParmsType, make);

struct TypeName {
  TypeName() { register_type_name(CV_RmStartJobStepParmsType, "RmStartJobStepParms"); }
} g_type_name;

// What of the entry being decoded has arrived.
enum : unsigned { M_NAME = 1, M_TASK_COUNT = 2, M_ALL = 3 };
// T_ALL is the sum of the three task bits, 1 + 2 + 4 = 7; a new task field needs its own bit and a
// larger T_ALL.
enum : unsigned { T_ID = 1, T_CPU_COUNT = 2, T_CPU_LIST = 4, T_ALL = 7 };
// Ten low bits set, 1023, one for each field listed in network_bit. The two must change together,
// or entries would pass incomplete or never count as complete.
constexpr unsigned kNetworkAll = (1u << 10) - 1;

// Gives each field of a network usage its own bit. The answer 0 means that the identifier is no
// such field, and do_insert relies on that to route fields.
unsigned network_bit(CV_Specification id) {
  switch (id) {
    case CV_VarRmNetworkId:
      return 1u << 0;
    case CV_VarRmInstances:
      return 1u << 1;
    case CV_VarRmWindowCount:
      return 1u << 2;
    case CV_VarRmAdapterMemory:
      return 1u << 3;
    case CV_VarRmProtocol:
      return 1u << 4;
    case CV_VarRmNetworkMode:
      return 1u << 5;
    case CV_VarRmNetworkType:
      return 1u << 6;
    case CV_VarRmCollectiveGroups:
      return 1u << 7;
    case CV_VarRmImmSendBuffers:
      return 1u << 8;
    case CV_VarRmEndpoints:
      return 1u << 9;
    default:
      return 0;
  }
}

// A count in [0, limit].
int take_count(Element* e, int limit, int& n) {
  int v = -1;
  if (!take_int(e, v) || v < 0 || v > limit) return 0;
  // Written only after the range check, so a refused count leaves the caller's value alone.
  n = v;
  return 1;
}

// A text of at most limit bytes as a malloc'd string.
int take_text(Element* e, char*& out) {
  string v;
  if (!take_string(e, v) || v.length() > RmStartJobStepParms::kMaxTextLength) return 0;
  // The copy belongs to the resource structure from here on; a failed allocation is reported like
  // a bad text.
  out = strdup(v.c_str());
  return out != nullptr;
}

// A null list is sent as an empty one, whatever n says.
int put_ints_of(CvStream& s, CV_Specification id, const int* list, int n) {
  Vector<int> v(0, 5);
  for (int i = 0; list && i < n; ++i) v[i] = list[i];
  return put_ints(s, id, v);
}
}  // namespace

RmStartJobStepParms::RmStartJobStepParms(CmdType origin) : CmdParms(origin) {}

RmStartJobStepParms::~RmStartJobStepParms() {
  freeResource();
}

// The cursor indexes into the lists being freed, so both are reset together.
void RmStartJobStepParms::freeResource() {
  cvr_free_job_step_resouce(&resource_);
  resetCursor();
}

// Takes over the lists by copying the structure, pointers included. Clearing r leaves each list
// with one owner, so the caller must not expect its data afterwards. The cursor is reset too,
// which means verify_content accepts only contents that were decoded, not contents set here.
void RmStartJobStepParms::setResource(cvr_job_step_resouce& r) {
  freeResource();
  resource_ = r;
  memset(&r, 0, sizeof r);
}

void RmStartJobStepParms::resetCursor() {
  // -1 means that no entry is open, which makes 0 the only index accepted first.
  machine_at_ = task_at_ = network_at_ = -1;
  machine_seen_ = task_seen_ = network_seen_ = 0;
  machine_count_seen_ = network_count_seen_ = false;
  total_tasks_ = 0;
}

int RmStartJobStepParms::encode(CvStream& s) {
  if (!CmdParms::encode(s) || !put_string(s, CV_VarRmStepId, step_id_) ||
      !put_int(s, CV_VarRmStartdEnforceWallClock, enforce_wall_clock_))
    return 0;
  const cvr_job_step_resouce& r = resource_;
  // A null list goes out as count 0, so the count never promises entries that do not follow.
  int machines = r.machine_list ? r.machine_count : 0;
  if (!put_int(s, CV_VarRmMachineCount, machines)) return 0;
  for (int i = 0; i < machines; ++i) {
    const cvr_machine_data& m = r.machine_list[i];
    if (!put_int(s, CV_VarRmMachineList, i) ||
        !put_string(s, CV_VarRmMachineName, string(m.machine_name ? m.machine_name : "")) ||
        !put_int(s, CV_VarRmTaskCount, m.task_count))
      return 0;
    for (int j = 0; m.task_list && j < m.task_count; ++j) {
      const cvr_task_data& t = m.task_list[j];
      int cpus = t.cpu_list ? t.cpu_count : 0;
      if (!put_int(s, CV_VarRmTaskList, j) || !put_int(s, CV_VarRmTaskId, t.task_id) ||
          !put_int(s, CV_VarRmCpuCount, cpus) || !put_ints_of(s, CV_VarRmCpuList, t.cpu_list, cpus))
        return 0;
    }
  }
  int networks = r.network_usage_list ? r.network_usage_count : 0;
  if (!put_int(s, CV_VarRmNetworkUsageCount, networks)) return 0;
  for (int i = 0; i < networks; ++i) {
    const cvr_network_usage& n = r.network_usage_list[i];
    if (!put_int(s, CV_VarRmNetworkUsageList, i) ||
        !put_int64(s, CV_VarRmNetworkId, static_cast<int64_t>(n.network_id)) ||
        !put_int(s, CV_VarRmInstances, n.instances) || !put_int(s, CV_VarRmWindowCount, n.window_count) ||
        !put_int(s, CV_VarRmAdapterMemory, n.adapter_memory) ||
        !put_string(s, CV_VarRmProtocol, string(n.protocol ? n.protocol : "")) ||
        !put_int(s, CV_VarRmNetworkMode, n.mode) || !put_int(s, CV_VarRmNetworkType, n.network_type) ||
        !put_int(s, CV_VarRmCollectiveGroups, n.collective_groups) ||
        !put_int(s, CV_VarRmImmSendBuffers, n.imm_send_buffers) ||
        !put_int(s, CV_VarRmEndpoints, n.endpoints))
      return 0;
  }
  return 1;
}

// Tells whether the next machine may open. With none open the answer is yes, which lets the first
// one in.
int RmStartJobStepParms::currentMachineComplete() const {
  if (machine_at_ < 0) return 1;
  if ((machine_seen_ & M_ALL) != M_ALL) return 0;
  const cvr_machine_data& m = resource_.machine_list[machine_at_];
  // A machine that announces 4 tasks but lists none is complete; once the first task has arrived,
  // all 4 must.
  if (!m.task_list) return 1;
  // For a task count of 2, task 1 must be the open one and have all its fields. Task 0 was checked
  // when task 1 opened.
  return task_at_ == m.task_count - 1 && (task_seen_ & T_ALL) == T_ALL;
}

int RmStartJobStepParms::currentNetworkComplete() const {
  return network_at_ < 0 || (network_seen_ & kNetworkAll) == kNetworkAll;
}

// Handles three levels in turn: the machine count and index, the fields of the open machine, then
// the fields of its open task. Each level returns before the next is reached, so the later code
// can rely on an open entry.
int RmStartJobStepParms::insertMachineField(CV_Specification id, Element* v) {
  if (id == CV_VarRmMachineCount) {
    int n = 0;
    // A second count is refused, since it would replace the list already allocated and lose it.
    if (machine_count_seen_ || !take_count(v, kMaxMachines, n)) return 0;
    machine_count_seen_ = true;
    if (n > 0) {
      // Zeroed memory gives entries not yet filled null pointers and zero counts, so a decode that
      // stops halfway leaves no stray pointers.
      resource_.machine_list =
          static_cast<cvr_machine_data*>(calloc(static_cast<size_t>(n), sizeof(cvr_machine_data)));
      if (!resource_.machine_list) return 0;
    }
    resource_.machine_count = n;
    return 1;
  }
  if (id == CV_VarRmMachineList) {
    int at = -1;
    // Indexes must arrive without gaps. After machine 0 only index 1 is taken, and only if the
    // count is at least 2 and machine 0 is complete.
    if (!machine_count_seen_ || !take_int(v, at) || at != machine_at_ + 1 || at >= resource_.machine_count ||
        !currentMachineComplete())
      return 0;
    machine_at_ = at;
    machine_seen_ = 0;
    // Task indexes start again at 0 for each machine.
    task_at_ = -1;
    task_seen_ = 0;
    return 1;
  }
  // Fields that arrive before the first index have no entry to go to; this also keeps -1 from
  // being used as a subscript.
  if (machine_at_ < 0) return 0;
  cvr_machine_data& m = resource_.machine_list[machine_at_];
  switch (id) {
    case CV_VarRmMachineName:
      // A repeated name would overwrite the pointer to the first copy, so it is refused.
      if (machine_seen_ & M_NAME || !take_text(v, m.machine_name)) return 0;
      machine_seen_ |= M_NAME;
      return 1;
    case CV_VarRmTaskCount:
      if (machine_seen_ & M_TASK_COUNT || !take_count(v, kMaxTasksPerMachine, m.task_count)) return 0;
      machine_seen_ |= M_TASK_COUNT;
      return 1;
    case CV_VarRmTaskList: {
      int at = -1;
      if (!(machine_seen_ & M_TASK_COUNT) || !take_int(v, at) || at != task_at_ + 1 || at >= m.task_count)
        return 0;
      // The limit is tested by subtraction, so that a large count cannot overflow a sum.
      if (at == 0) {
        // The list is made only once its first entry arrives, and all
        // machines together may announce only so many task entries.
        if (m.task_count > kMaxTotalTasks - total_tasks_) return 0;
        m.task_list =
            static_cast<cvr_task_data*>(calloc(static_cast<size_t>(m.task_count), sizeof(cvr_task_data)));
        if (!m.task_list) return 0;
        // Runs across all machines: counts of 10 and 20 make 30. A machine that lists no tasks
        // adds nothing.
        total_tasks_ += m.task_count;
      } else if ((task_seen_ & T_ALL) != T_ALL) {
        // The task before this one still lacks its id, CPU count or CPU list.
        return 0;
      }
      task_at_ = at;
      task_seen_ = 0;
      return 1;
    }
    default:
      break;
  }
  // An open task implies that the machine's task list was allocated, as task_at_ moves only after
  // that.
  if (task_at_ < 0) return 0;
  cvr_task_data& t = m.task_list[task_at_];
  switch (id) {
    case CV_VarRmTaskId:
      if (task_seen_ & T_ID || !take_int(v, t.task_id)) return 0;
      task_seen_ |= T_ID;
      return 1;
    case CV_VarRmCpuCount:
      if (task_seen_ & T_CPU_COUNT || !take_count(v, BitArray::kMaxBits, t.cpu_count)) return 0;
      task_seen_ |= T_CPU_COUNT;
      return 1;
    case CV_VarRmCpuList: {
      Vector<int> cpus(0, 5);
      // The list must follow its count and agree with it: a count of 3 with two CPUs is refused.
      if (!(task_seen_ & T_CPU_COUNT) || task_seen_ & T_CPU_LIST || !take_ints(v, cpus) ||
          cpus.size() != t.cpu_count)
        return 0;
      // All numbers are checked before anything is allocated, so a bad list leaves the task
      // without one.
      for (int i = 0; i < cpus.size(); ++i)
        if (cpus[i] < 0 || cpus[i] >= BitArray::kMaxBits) return 0;
      if (t.cpu_count > 0) {
        t.cpu_list = static_cast<int*>(calloc(static_cast<size_t>(t.cpu_count), sizeof(int)));
        if (!t.cpu_list) return 0;
        for (int i = 0; i < t.cpu_count; ++i) t.cpu_list[i] = cpus[i];
      }
      // Set for an empty list as well: a task with 0 CPUs keeps a null pointer, but its list field
      // must still arrive to complete it.
      task_seen_ |= T_CPU_LIST;
      return 1;
    }
    default:
      return 0;
  }
}

// Works as the machine part does, with a single level: the count allocates the list, an index
// opens the next usage, and the ten fields may then come in any order, each once.
int RmStartJobStepParms::insertNetworkField(CV_Specification id, Element* v) {
  if (id == CV_VarRmNetworkUsageCount) {
    int n = 0;
    if (network_count_seen_ || !take_count(v, kMaxNetworkUsages, n)) return 0;
    network_count_seen_ = true;
    if (n > 0) {
      resource_.network_usage_list =
          static_cast<cvr_network_usage*>(calloc(static_cast<size_t>(n), sizeof(cvr_network_usage)));
      if (!resource_.network_usage_list) return 0;
    }
    resource_.network_usage_count = n;
    return 1;
  }
  if (id == CV_VarRmNetworkUsageList) {
    int at = -1;
    if (!network_count_seen_ || !take_int(v, at) || at != network_at_ + 1 ||
        at >= resource_.network_usage_count || !currentNetworkComplete())
      return 0;
    network_at_ = at;
    network_seen_ = 0;
    return 1;
  }
  unsigned bit = network_bit(id);
  // Refuses a field without an open usage, an identifier that has no bit, and a repeat.
  if (network_at_ < 0 || !bit || network_seen_ & bit) return 0;
  cvr_network_usage& n = resource_.network_usage_list[network_at_];
  int ok = 0;
  int x = 0;
  switch (id) {
    case CV_VarRmNetworkId: {
      int64_t w = 0;
      ok = take_int64(v, w);
      // The unsigned id travels as a signed value and is cast back with its bits unchanged; the
      // largest id goes out as -1 and returns as itself.
      if (ok) n.network_id = static_cast<uint64_t>(w);
      break;
    }
    case CV_VarRmInstances:
      ok = take_int(v, n.instances);
      break;
    case CV_VarRmWindowCount:
      ok = take_int(v, n.window_count);
      break;
    case CV_VarRmAdapterMemory:
      ok = take_int(v, n.adapter_memory);
      break;
    case CV_VarRmProtocol:
      ok = take_text(v, n.protocol);
      break;
    case CV_VarRmNetworkMode:
      ok = take_int(v, x);
      if (ok) n.mode = static_cast<cvr_network_mode_t>(x);
      break;
    case CV_VarRmNetworkType:
      ok = take_int(v, x);
      if (ok) n.network_type = static_cast<cvr_network_type_t>(x);
      break;
    case CV_VarRmCollectiveGroups:
      ok = take_int(v, n.collective_groups);
      break;
    case CV_VarRmImmSendBuffers:
      ok = take_int(v, n.imm_send_buffers);
      break;
    case CV_VarRmEndpoints:
      ok = take_int(v, n.endpoints);
      break;
    default:
      break;
  }
  // Marked only on success, so a field that could not be read still counts as absent.
  if (ok) network_seen_ |= bit;
  return ok;
}

int RmStartJobStepParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarRmStepId:
      return take_string(v, step_id_);
    case CV_VarRmStartdEnforceWallClock:
      return take_int(v, enforce_wall_clock_);
    case CV_VarRmMachineCount:
    case CV_VarRmMachineList:
    case CV_VarRmMachineName:
    case CV_VarRmTaskCount:
    case CV_VarRmTaskList:
    case CV_VarRmTaskId:
    case CV_VarRmCpuCount:
    case CV_VarRmCpuList:
      return insertMachineField(id, v);
    default:
      // The count and index have no bit in network_bit and are named here; a field added there is
      // routed without a change to this test.
      if (id == CV_VarRmNetworkUsageCount || id == CV_VarRmNetworkUsageList || network_bit(id))
        return insertNetworkField(id, v);
      return CmdParms::do_insert(id, v);
  }
}

// Checks the end of the input, which no later index would do. With 2 machines the cursor must
// stand at 1; with none it stays at -1, which equals 0 - 1. Both counts must have arrived even if
// they are 0, and the step id may not be empty.
int RmStartJobStepParms::verify_content() {
  if (step_id_.empty() || !machine_count_seen_ || !network_count_seen_) return 0;
  if (machine_at_ != resource_.machine_count - 1 || !currentMachineComplete()) return 0;
  return network_at_ == resource_.network_usage_count - 1 && currentNetworkComplete();
}

// Of the resource only the two counts can be fetched; for a field inside an entry, the identifier
// alone would not tell which entry is meant.
Element* RmStartJobStepParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarRmStepId:
      return Element::allocate_string(step_id_);
    case CV_VarRmStartdEnforceWallClock:
      return Element::allocate_int(enforce_wall_clock_);
    case CV_VarRmMachineCount:
      return Element::allocate_int(resource_.machine_count);
    case CV_VarRmNetworkUsageCount:
      return Element::allocate_int(resource_.network_usage_count);
    default:
      return CmdParms::fetch(id);
  }
}
