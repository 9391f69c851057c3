/*
 * Copies what the machine, run policy and region objects know into plain records of C strings and
 * numbers, and builds the summaries printed after them. The create functions own every text they
 * store: a setter frees the old text first, so a record must start zeroed or hold earlier results,
 * and the matching free function releases it. Texts are escaped once on their way in, and texts
 * assembled from escaped pieces are stored by the raw setters. The arch/opsys summary keeps its
 * count and capacity in file-wide variables, so one such summary can exist at a time. The small
 * clamping and formatting functions at the end serve the listings.
 */
#include "CvsMachineRecords.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CvsGlobals.h"
#include "config/CvAdapter.h"
#include "config/ConfiguredMachines.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvRegion.h"
#include "config/CvRunclass.h"
#include "config/CvRunpolicy.h"
#include "net/Machine.h"
#include "sdo/CvType.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Ref.h"

// Counts the used entries of the arch/opsys summary, the first one for unknown machines included.
// AppendToArchOpsysSummary raises it and FreeArchOpsysSummary returns it to 0.
int cur_len = 0;

namespace {

// The arch/opsys summary's capacity and first-call mark (cur_len is
// exported for the command, which frees the summary).
constexpr int kSummaryStart = 128;
constexpr int kSummaryStep = 32;
// The number of entries that fit before the array must grow. The allocation has one slot more,
// which stays null.
int max_len = kSummaryStart;
// Nonzero until the first machine is counted, and again after the summary is freed; it makes the
// next append build a new array.
int first_trip = 1;

// The joined texts of VectorStringToChar3 fit a buffer of 8192 bytes.
constexpr size_t kJoinLimit = 8190;
// The resources text is cut at this many characters (0: no limit).
constexpr int kResourceLimit = 2048;

// Zero-filled storage; out of memory ends the program.
void* zalloc(size_t n) {
  // The zeros matter: text fields start as NULL, which the setters may free, and unused array
  // slots serve as the terminator that the summary loops look for.
  return CommandZeroAlloc(n, MyName);
}

// A copy of a text that a daemon or an administrator gave, with control
// bytes escaped so that no listing sends them to the terminal.
char* dup_text(const char* s) {
  // The result belongs to the caller and is released with free, as escaped does below.
  return CommandEscapedCopy(s, MyName);
}

// A text as dup_text would copy it.
std::string escaped(const std::string& text) {
  char* d = dup_text(text.c_str());
  std::string out(d);
  free(d);
  return out;
}

// Stores the text as it is (already escaped), freeing the old one first.
void set_raw(char*& field, const char* value) {
  // The copy is made before the old text is freed, so value may point into the field itself. A
  // null value is stored as an empty text.
  char* copy = strdupx(value ? value : "");
  if (!copy) OutOfMemory();
  free(field);
  field = copy;
}

// Stores a copy of value in the field, freeing the field's old text first.
void set_text(char*& field, const char* value) {
  // Copies first and frees afterwards, for the same reason as set_raw. Text that is already
  // escaped belongs in set_raw, since a second pass could alter it and would escape its line ends.
  char* copy = dup_text(value);
  free(field);
  field = copy;
}
void set_text(char*& field, const string& value) {
  set_text(field, value.c_str());
}
void set_text(char*& field, const std::string& value) {
  set_text(field, value.c_str());
}

// As set_text, NULL for an empty value.
void set_text_or_null(char*& field, const std::string& value) {
  // Lets a reader of the record tell "nothing" from a text by a null test; the old text is
  // released in either case.
  if (value.empty()) {
    free(field);
    field = nullptr;
  } else {
    set_text(field, value);
  }
}

void set_raw_or_null(char*& field, const std::string& value) {
  if (value.empty()) {
    free(field);
    field = nullptr;
  } else {
    set_raw(field, value.c_str());
  }
}

void free_text(char*& p) {
  free(p);
  // The cleared pointer makes a second free of the same record harmless.
  p = nullptr;
}

// Numbers without a case, such as 5, 6 or a negative one, come out as "Unknown".
const char* schedd_state_word(int state) {
  switch (state) {
    case 0:
      return "Avail";
    case 1:
      return "Drained";
    case 2:
      return "Draining";
    case 3:
      return "Flushed";
    case 4:
      return "Flushing";
    case 7:
      return "Down";
    default:
      return "Unknown";
  }
}

// Must agree with the "Down" case above, so that the word and the availability of a machine do not
// contradict each other.
constexpr int kScheddDown = 7;

const char* smt_word(int state) {
  switch (state) {
    case SMT_DISABLED:
      return "Disabled";
    case SMT_ENABLED:
    // Both values share one word, so the listing does not tell SMT2 from plain enabled.
    case SMT_SMT2:
      return "Enabled";
    default:
      return "Not Supported";
  }
}

// DisplayLongFormat compares the stored text with "RSET_MCM_AFFINITY" to decide on the Mcms line,
// so that spelling is more than display text.
const char* rset_name(int type) {
  switch (type) {
    case RSET_MCM_AFFINITY:
      return "RSET_MCM_AFFINITY";
    case RSET_CONS_CPUS:
      return "RSET_CONS_CPUS";
    case RSET_USER_DEFINED:
      return "RSET_USER_DEFINED";
    case RSET_NONE:
      return "RSET_NONE";
    default:
      return "UNKNOWN";
  }
}

int schedd_avail_of(CvMachine* m) {
  // Only the down state counts as unavailable; a drained or unknown scheduler still gives 1.
  return m->get_schedd_state() == kScheddDown ? 0 : 1;
}
int startd_avail_of(CvMachine* m) {
  // The exact word "Down" is needed, case included. Any other state text, the empty one too,
  // counts as available.
  return strcmp(m->get_startd_state().c_str(), "Down") == 0 ? 0 : 1;
}

int non_negative(int v) {
  return v < 0 ? 0 : v;
}

// Adds text to list unless an equal text is there.
void add_unique(std::vector<std::string>& list, const std::string& text) {
  // A linear search that keeps the order of first appearance. It reports nothing, so callers that
  // must know whether the text was new compare the list's size before and after.
  for (const std::string& t : list)
    if (t == text) return;
  list.push_back(text);
}

// The texts joined with the delimiter, cut at limit characters (0: none).
std::string join_limited(const std::vector<std::string>& list, const char* delimiter, int limit) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += delimiter;
    out += list[i];
  }
  // The cut is made on the finished text, so it may fall inside an item or a delimiter.
  if (limit > 0 && out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
  return out;
}

// Every line of text given a left margin of n blanks.
std::string margin(const std::string& text, int n) {
  string out(text.c_str());
  return out.margin(n).c_str();
}

std::string strip_blanks(const std::string& text) {
  string out(text.c_str());
  return out.strip().c_str();
}

// Each line of a multi-line text escaped on its own, so that its line ends
// stay line ends for the margin.
std::string escaped_lines(const std::string& text) {
  std::string out;
  size_t from = 0;
  while (true) {
    // Escaping the whole text at once would turn its line ends into escapes as well. For "a" and
    // "b" on two lines, each letter is escaped alone and a real newline is put back between them;
    // a final newline leads to one last empty piece and is kept.
    size_t end = text.find('\n', from);
    out += escaped(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    out += '\n';
    from = end + 1;
  }
  return out;
}

// The text form of one adapter in the adapter lists: its adapter name,
// then its network type, interface name, address and netmask.
std::string adapter_text(const CvAdapter* a) {
  std::string out(a->adapterName().c_str());
  out += "(";
  out += a->networkType().c_str();
  out += ",";
  out += a->interfaceName().c_str();
  out += ",";
  out += a->interfaceAddressIpv4().c_str();
  out += ",";
  out += a->interfaceNetmaskIpv4().c_str();
  out += ")";
  // The assembled text is escaped as a whole, so callers must store it without escaping it again.
  return escaped(out);
}

// The texts of the machine's consumable resources, in list order, without
// repeats. The machine record carries no resource list yet, so there is
// nothing to list; the resource texts and their footnote marks
// (resources_from_startd, resource_generated) come with it.
std::vector<std::string> resource_texts(CvMachine*) {
  return std::vector<std::string>();
}

// The resources text, joined with " " and cut at limit characters.
std::string resources_text(CvMachine* m, int limit) {
  return join_limited(resource_texts(m), " ", limit);
}

// The texts of the machine's MCMs concatenated. The machine record carries
// no MCM manager yet, so the text is empty.
std::string mcm_text(CvMachine*) {
  return std::string();
}

// "name(n) " for every run class with n = min(its starters, the limit) not 0.
std::string configured_classes(CvMachine* m, CvRunpolicy* rp) {
  // Without a run policy there are no classes to list. If the startd does not run here the limit
  // stays 0, which reduces every positive class count to 0 and leaves it out; a negative
  // configured limit means no limit.
  if (!rp) return std::string();
  int limit = 0;
  if (m->get_startd_runs_here() == 1) {
    limit = rp->get_max_tasks_per_machine();
    if (limit < 0) limit = INT_MAX;
  }
  std::string out;
  for (CvRunclass* c : rp->runclasses()) {
    int n = c->get_max_jobs_per_class();
    // With a limit of 4, a class allowing 8 jobs is listed as name(4), and one allowing 2 as
    // name(2).
    if (n > limit) n = limit;
    if (n == 0) continue;
    out += c->className().c_str();
    out += "(" + std::to_string(n) + ") ";
  }
  return out;
}

std::string running_steps(CvRunpolicy* rp) {
  // The same step may be reported by several run classes; it is listed once, at its first place.
  // No length limit applies here.
  std::vector<std::string> ids;
  if (rp) {
    for (CvRunclass* c : rp->runclasses()) {
      Vector<string> steps = c->get_running_steps();
      for (int i = 0; i < steps.size(); ++i) add_unique(ids, std::string(steps[i].c_str()));
    }
  }
  return join_limited(ids, " ", 0);
}

std::string topology_group(CvMachine* m) {
  struct Part {
    const char* prefix;
    int value;
  };
  const Part parts[] = {{"supernode_", m->get_super_node()},
                        {"segment_", m->get_super_segment()},
                        {"shuffle_", m->get_shuffle_exchange_segment()},
                        {"sector_", m->get_sector()}};
  std::string out;
  for (const Part& p : parts) {
    // -1 marks a part that is not set, while 0 is a real number and is printed. Super node 5 and
    // segment 2 with the rest unset give supernode_005,segment_002.
    if (p.value == -1) continue;
    char num[16];
    snprintf(num, sizeof num, "%03d", p.value);
    if (!out.empty()) out += ",";
    out += p.prefix;
    out += num;
  }
  return out;
}

std::string supported_frequencies(CvMachine* m) {
  Vector<int> freqs = m->get_supported_freqs();
  std::string out;
  for (int i = 0; i < freqs.size(); ++i) {
    char piece[64];
    // The comma belongs to every piece but the last, so 2400000 and 3100000 give "2.40 GHZ,3.10
    // GHZ".
    snprintf(piece, sizeof piece, i + 1 < freqs.size() ? "%.2f GHZ," : "%.2f GHZ", freqs[i] / 1e6);
    out += piece;
  }
  return out;
}

// One text attribute through the query interface (or the object itself).
void query_text(cvr_resmgr_handle_t* rm_handle, CvMachine* m, cvr_data_specification spec, char*& field) {
  // value and err start as null because both are released below on every path. If the query fails
  // or has no value, the field keeps what it had and no message is printed.
  char* value = nullptr;
  CvError* err = nullptr;
  if (CvsGetData(rm_handle, CVR_MACHINES_QUERY, m, spec, &value, &err) == CVR_API_OK && value)
    set_text(field, value);
  free(value);
  delete err;
}

// One record per fabric network of the machine's switch adapters (not
// striped ones), or of the managed adapters of its aggregate adapters when
// it has one. The adapter records carry neither switch adapters' network
// ids and fabric connections nor managed adapters yet, so there is none.
std::vector<CVSTATUS_MACH_CONN> switch_connections(CvMachine*) {
  return std::vector<CVSTATUS_MACH_CONN>();
}

ARCH_OPSYS_SUMMARY* new_arch_entry(const char* key, int machines, int jobq, int running) {
  auto* e = static_cast<ARCH_OPSYS_SUMMARY*>(zalloc(sizeof(ARCH_OPSYS_SUMMARY)));
  // The key is escaped here, so callers pass it unescaped, and a search through the entries has to
  // compare with the escaped form.
  e->arch_opsys = dup_text(key);
  e->machine_total = machines;
  e->schedd_jobq_total = jobq;
  e->startd_jobs_running_total = running;
  return e;
}

// Grows a pointer array from old_slots to new_slots, the new slots zeroed.
template <class T>
T** grow_array(T** array, int old_slots, int new_slots) {
  // Both counts include the terminating slot. realloc leaves the added bytes undefined, so they
  // are cleared to keep the array null-terminated. The old pointer may no longer be used
  // afterwards.
  auto** grown = static_cast<T**>(realloc(array, static_cast<size_t>(new_slots) * sizeof(T*)));
  if (!grown) OutOfMemory();
  memset(grown + old_slots, 0, static_cast<size_t>(new_slots - old_slots) * sizeof(T*));
  return grown;
}

}  // namespace

// Fills a record for the short, user-format, resource and MCM listings. The record must be zeroed
// or already filled, because the setters free the pointers they find; FreeMachStatusShort releases
// the texts.
void CreateMachStatusShort(CvMachine* machine, MACH_STATUS_SHORT* record, string cluster_name) {
  if (!machine || !record) return;
  set_text(record->name, machine->name());
  record->schedd_avail = schedd_avail_of(machine);
  record->startd_avail = startd_avail_of(machine);
  set_text(record->schedd_state, schedd_state_word(machine->get_schedd_state()));
  record->schedd_jobq = machine->get_schedd_totaljobs();
  // The cast of the first term makes the whole sum long long, so four large counts cannot overflow
  // before saturate. Negative counts add nothing: 3 pending, -1 starting, 2 running and 0 to be
  // removed give 5.
  record->jobs_scheduled =
      saturate(static_cast<long long>(non_negative(machine->get_schedd_pending())) +
               non_negative(machine->get_schedd_starting()) + non_negative(machine->get_schedd_running()) +
               non_negative(machine->get_schedd_removepending()));
  set_text(record->startd_state, machine->get_startd_state());
  double load = machine->get_load_average();
  record->load_avg = load < 0 ? 0 : load;
  record->kbd_idle = machine->get_keyboard_idle() > 9999 ? 9999 : machine->get_keyboard_idle();
  set_text(record->arch, machine->get_architecture());
  set_text(record->op_sys, machine->get_opsys());
  record->virt_mem = machine->get_swap_space();
  record->real_mem = machine->get_real_memory();
  record->exe_disk = machine->get_disk();
  record->cpus = machine->get_cpus();
  record->custom_metric = machine->get_custom_metric();
  // With W_option the resources are not cut; otherwise they end after 2048 characters. No
  // resources at all leaves the field NULL.
  set_text_or_null(record->consumable_res, resources_text(machine, W_option ? 0 : kResourceLimit));
  set_text(record->cluster_name, cluster_name);
  // The order is fixed: lines are escaped first, then get their margin of 13 blanks, and the raw
  // setter keeps the line ends intact.
  if (machine->get_rset_support_type() == RSET_MCM_AFFINITY)
    set_raw_or_null(record->mcms, margin(escaped_lines(mcm_text(machine)), 13));
  record->supernode = machine->get_super_node();
}

// Fills a record for the long listing. Without a run policy the expressions are not set and the
// starter counts come from the machine; without a region the heartbeat values are not set.
// FreeMachStatusLong releases the texts.
void CreateMachStatusLong(CvMachine* machine, MACH_STATUS_LONG* record, string cluster_name, CvCluster*,
                          CvRegion* region, cvr_resmgr_handle_t* rm_handle) {
  if (!machine || !record) return;
  set_text(record->name, machine->name());
  record->schedd_avail = schedd_avail_of(machine);
  record->startd_avail = startd_avail_of(machine);
  set_text(record->startd_state, machine->get_startd_state());
  set_text(record->op_sys, machine->get_opsys());
  set_text(record->arch, machine->get_architecture());
  set_text(record->full_name, machine->name());

  CvRunpolicy* rp = machine->getCurrentRunpolicy();
  if (rp) {
    struct Expr {
      CV_Specification id;
      char** field;
    };
    const Expr exprs[] = {{CV_VarRunpolicyStartExpr, &record->start_expr},
                          {CV_VarRunpolicySuspendExpr, &record->suspend_expr},
                          {CV_VarRunpolicyContinueExpr, &record->continue_expr},
                          {CV_VarRunpolicyVacateExpr, &record->vacate_expr},
                          {CV_VarRunpolicyKillExpr, &record->kill_expr}};
    // An empty expression is stored as NULL, which DisplayLongFormat prints as an empty value.
    for (const Expr& e : exprs) set_text_or_null(*e.field, std::string(rp->expression(e.id).c_str()));
    // The run policy keeps no machine mode: machine_mode stays unset.
    record->max_tasks = rp->get_max_tasks_per_machine();
    int dstg = rp->get_dstg_max_tasks_per_machine();
    // A negative data staging limit is stored as INT_MAX, and the listing shows that number.
    record->max_dstg_tasks = dstg < 0 ? INT_MAX : dstg;
    record->prestarted_starters = rp->get_prestarted_starters();
  } else {
    // Without a run policy the machine's configured counts are shown.
    record->max_tasks = machine->get_max_starters();
    record->prestarted_starters = machine->get_prestarted_starters();
  }

  record->virt_mem = machine->get_swap_space();
  record->entered_cur_state = machine->get_startd_enteredstate();
  record->exe_disk = machine->get_disk();
  record->kbd_idle = machine->get_keyboard_idle() > 9999 ? 9999 : machine->get_keyboard_idle();
  record->tmp = machine->get_tmp();
  double load = machine->get_load_average();
  record->load_avg = load < 0 ? 0 : load;
  record->free_real_memory = machine->get_free_real_memory();
  record->pages_freed = machine->get_pages_freed();
  record->pages_scanned = machine->get_pages_scanned();
  record->pages_paged_in = machine->get_pages_paged_in();
  record->pages_paged_out = machine->get_pages_paged_out();
  record->large_page_size = machine->get_large_page_size();
  record->large_page_count = machine->get_large_page_count();
  record->large_page_free = machine->get_large_page_free();
  record->total_real_mem = machine->get_total_real_memory();
  set_text(record->config_classes, configured_classes(machine, rp));

  std::string pools;
  Vector<int> pool_list = machine->get_pool_list();
  // Every pool number is followed by a blank, the last one too; the features below are joined the
  // same way.
  for (int i = 0; i < pool_list.size(); ++i) pools += std::to_string(pool_list[i]) + " ";
  set_text(record->pool_list, pools);

  string connectivity;
  MachineConnectivityInfo(machine, connectivity);
  set_text(record->switchConnectivity, connectivity);

  Vector<string> adapters(0, 5);
  std::vector<std::string> seen;
  bool hfi_seen = false;
  CvMachine::AdapterCursor c = nullptr;
  for (CvAdapter* a = machine->getFirstAdapter(c); a; a = machine->getNextAdapter(c)) {
    std::string text = adapter_text(a);
    size_t before = seen.size();
    add_unique(seen, text);
    // An unchanged size means that add_unique found the same text, so an adapter that would print
    // identically is listed once.
    if (seen.size() == before) continue;
    adapters.insert(string(text.c_str()));
    if (!hfi_seen && a->sub_type() == CV_HFIAdapterType) {
      // The adapters carry no collective-group value yet: it stays 0.
      hfi_seen = true;
    }
  }
  // With delimiter 1 the adapters after the first start on new lines behind 22 blanks, below the
  // value of the Adapter label. The result is stored raw, since escaping would destroy those line
  // breaks, and as set_raw makes a copy the joined text is freed here.
  char* joined = VectorStringToChar3(&adapters, 1);
  set_raw(record->adapter_list, joined);
  free(joined);

  std::string features;
  Vector<string> feature_list = machine->get_feature_list();
  for (int i = 0; i < feature_list.size(); ++i) features += std::string(feature_list[i].c_str()) + " ";
  set_text(record->feature_list, features);

  set_text_or_null(record->consumable_res, resources_text(machine, kResourceLimit));
  // All lines get a margin of 22 blanks, then the strip removes that of the first line, because it
  // is printed right after its label.
  if (machine->get_rset_support_type() == RSET_MCM_AFFINITY)
    set_raw_or_null(record->mcms, strip_blanks(margin(escaped_lines(mcm_text(machine)), 22)));
  set_text(record->rset_sup_type, rset_name(machine->get_rset_support_type()));
  record->real_mem = machine->get_real_memory();
  // Relies on startd_avail being set further up. While the startd is down the time is stored as 0
  // rather than taken from the machine.
  record->config_time_stamp = record->startd_avail == 1 ? machine->get_startd_configtime() : 0;
  record->cpus = machine->get_cpus();
  record->speed = machine->get_machine_speed();
  set_text(record->subnet, machine->get_subnet());
  record->master_mach_prio = machine->get_master_node_exclusive() ? 1.0 : 0.0;
  record->custom_metric = machine->get_custom_metric();
  record->schedd_running = machine->get_schedd_running();
  record->schedd_pending = machine->get_schedd_pending();
  record->schedd_starting = machine->get_schedd_starting();
  record->schedd_idle = machine->get_schedd_idle();
  record->schedd_unexpanded = machine->get_schedd_unexpanded();
  record->schedd_held = machine->get_schedd_held();
  record->schedd_removed = machine->get_schedd_removed();
  record->schedd_removed_pending = machine->get_schedd_removepending();
  record->schedd_completed = machine->get_schedd_completed();
  record->dependent_notrun = -1;
  record->schedd_jobq = machine->get_schedd_totaljobs();
  set_text(record->schedd_state, schedd_state_word(machine->get_schedd_state()));
  record->time_stamp = machine->get_time_stamp();
  set_text(record->step_ids, running_steps(rp));
  set_text(record->cluster_name, cluster_name);
  set_text(record->smt_state, smt_word(machine->get_smt_state()));
  if (region) {
    record->adapter_heartbeat_interval = region->get_adapterHeartbeatInterval();
    record->adapter_heartbeat_retries = region->get_adapterHeartbeatRetries();
  }
  string my_region = machine->getMyRegion();
  // A machine without a region leaves the field as it was, which is NULL in a new record.
  if (!my_region.empty()) set_text(record->region, my_region);
  query_text(rm_handle, machine, CVR_MachineMachineGroupName, record->machine_group);
  record->collective_groups = 0;
  set_text(record->topology_group, topology_group(machine));
  query_text(rm_handle, machine, CVR_MachineIsland, record->island);
  record->energy_aware_enabled = machine->get_energy_aware_enabled() ? 1 : 0;
  // DisplayLongFormat tests the same flag before it prints the frequencies, so leaving them unset
  // here is enough.
  if (record->energy_aware_enabled) {
    set_text(record->supported_power_frequency, supported_frequencies(machine));
    record->current_power_frequency = machine->get_power_frequency();
  }
}

// Unlike the adapter list of the long record, this one leaves out adapters without an adapter name
// and ends each entry with a newline.
void CreateAdapterStatusLong(CvMachine* machine, ADAPTER_STATUS_LONG* record) {
  if (!machine || !record) return;
  set_text(record->name, machine->name());
  Vector<string> entries(0, 5);
  std::vector<std::string> seen;
  CvMachine::AdapterCursor c = nullptr;
  for (CvAdapter* a = machine->getFirstAdapter(c); a; a = machine->getNextAdapter(c)) {
    if (a->adapterName().empty()) continue;
    // Aggregate adapters list their managed adapters in the same entry once
    // the adapter record carries them; none does yet.
    std::string entry = adapter_text(a) + "\n";
    size_t before = seen.size();
    add_unique(seen, entry);
    if (seen.size() != before) entries.insert(string(entry.c_str()));
  }
  // The entries carry their own newlines, so no delimiter is added. The record takes over the
  // joined text without a copy; with no adapters it is an empty text, which makes the listing
  // print its message instead.
  char* joined = VectorStringToChar3(&entries, 0);
  free(record->adapter_list);
  record->adapter_list = joined;
}

// Networks keep the order of their first appearance, and one is connected if any of its records
// has status 1. The pairs (7,0), (9,0), (7,1) become 7:1,9:0; a null array or a count of 0 gives
// an empty text.
string FormatMachineConnectivity(const CVSTATUS_MACH_CONN* conns, int count) {
  std::vector<CVSTATUS_MACH_CONN> merged;
  for (int i = 0; conns && i < count; ++i) {
    bool found = false;
    for (CVSTATUS_MACH_CONN& m : merged) {
      if (m.network_id != conns[i].network_id) continue;
      if (conns[i].connect_status == 1) m.connect_status = 1;
      found = true;
      break;
    }
    if (!found) merged.push_back(conns[i]);
  }
  std::string out;
  for (size_t i = 0; i < merged.size(); ++i) {
    char piece[48];
    // 48 bytes hold the longest pair: 20 digits, the colon and an int of up to 11 characters.
    snprintf(piece, sizeof piece, "%llu:%d", static_cast<unsigned long long>(merged[i].network_id),
             merged[i].connect_status);
    if (i) out += ",";
    out += piece;
  }
  return string(out.c_str());
}

void MachineConnectivityInfo(CvMachine* machine, string& text) {
  if (!machine) return;
  std::vector<CVSTATUS_MACH_CONN> conns = switch_connections(machine);
  text = FormatMachineConnectivity(conns.data(), static_cast<int>(conns.size()));
}

// Releases the texts but not the record itself, which can then be filled again. A new text field
// must join the list, because the memset would otherwise drop its pointer and leak the text.
void FreeMachStatusShort(MACH_STATUS_SHORT* r) {
  if (!r) return;
  for (char** f : {&r->name, &r->schedd_state, &r->startd_state, &r->arch, &r->op_sys, &r->consumable_res,
                   &r->cluster_name, &r->mcms, &r->rset_sup_type})
    free_text(*f);
  memset(r, 0, sizeof *r);
}

// Works like FreeMachStatusShort: fields that were never set are NULL and cost nothing, and a new
// text field has to be added to this list.
void FreeMachStatusLong(MACH_STATUS_LONG* r) {
  if (!r) return;
  for (char** f : {&r->name,
                   &r->startd_state,
                   &r->op_sys,
                   &r->arch,
                   &r->full_name,
                   &r->start_expr,
                   &r->suspend_expr,
                   &r->continue_expr,
                   &r->vacate_expr,
                   &r->kill_expr,
                   &r->machine_mode,
                   &r->mach_prio,
                   &r->sys_prio,
                   &r->config_classes,
                   &r->avail_classes,
                   &r->draining_classes,
                   &r->drained_classes,
                   &r->pool_list,
                   &r->switchConnectivity,
                   &r->adapter_list,
                   &r->feature_list,
                   &r->consumable_res,
                   &r->mcms,
                   &r->rset_sup_type,
                   &r->subnet,
                   &r->schedd_state,
                   &r->step_ids,
                   &r->cluster_name,
                   &r->smt_state,
                   &r->region,
                   &r->machine_group,
                   &r->topology_group,
                   &r->island,
                   &r->supported_power_frequency})
    free_text(*f);
  memset(r, 0, sizeof *r);
}

void FreeAdapterStatusLong(ADAPTER_STATUS_LONG* r) {
  if (!r) return;
  free_text(r->name);
  free_text(r->adapter_list);
}

// Builds one entry per configured machine in a null-terminated array, which FreeMachStatusSummary
// releases. Without a cluster the array is empty but still allocated.
MACH_STATUS_SUMMARY** CreateMachStatusSummary(CvCluster* cluster) {
  int capacity = kSummaryStart;
  auto** summary = static_cast<MACH_STATUS_SUMMARY**>(zalloc((capacity + 1) * sizeof(MACH_STATUS_SUMMARY*)));
  if (!cluster) return summary;
  Vector<string> names = cluster->get_strings(CV_VarMachineList);
  // The command's own cluster stanza carries no machine list: its machines
  // are the machine stanzas that its configuration read configured.
  if (names.size() == 0)
    for (const std::string& name : *ConfiguredMachines::current()) names.insert(string(name.c_str()));
  int count = 0;
  for (int i = 0; i < names.size(); ++i) {
    // Checked before an entry is stored, so one slot is always left for the terminator: the array
    // goes from 129 slots to 161 when the 129th machine arrives.
    if (count == capacity) {
      summary = grow_array(summary, capacity + 1, capacity + kSummaryStep + 1);
      capacity += kSummaryStep;
    }
    auto* rec = static_cast<MACH_STATUS_SUMMARY*>(zalloc(sizeof(MACH_STATUS_SUMMARY)));
    rec->name = dup_text(names[i].c_str());
    // The Ref takes over the reference from find_machine and drops it at the end of each pass, so
    // nothing of the machine may be kept beyond that.
    auto m = Ref<Machine>::adopt(Machine::find_machine(names[i].c_str(), 1), __PRETTY_FUNCTION__);
    // The cast gives null for a machine that was not found or is of another kind; it then counts
    // as not submit-only.
    auto* cm = dynamic_cast<CvMachine*>(m.get());
    rec->submit_only = cm && cm->get_submit_only() ? 1 : 0;
    summary[count++] = rec;
  }
  return summary;
}

void UpdateMachStatusSummary(MACH_STATUS_SHORT* record, MACH_STATUS_SUMMARY** summary,
                             Vector<string>& non_admin_machines) {
  if (!record) return;
  const char* name = record->name ? record->name : "";
  for (int i = 0; summary && summary[i]; ++i) {
    MACH_STATUS_SUMMARY* s = summary[i];
    // Names are compared by Machine::nameCompare, as in DisplaySummary, and the first match ends
    // the search.
    if (Machine::nameCompare(s->name ? s->name : "", name) != 0) continue;
    // DisplaySummary lists a machine as absent while this is 0, so the function must be called for
    // every received record before the summary is printed.
    s->resd_present = 1;
    s->schedd_avail = record->schedd_avail;
    s->startd_avail = record->startd_avail;
    s->schedd_jobq = record->schedd_jobq;
    return;
  }
  // No test for repeats is made: two calls with the same unmatched name add it twice.
  non_admin_machines.insert(string(name));
}

// Counts one machine under its architecture and operating system. The caller keeps the array
// pointer, which may change on any call, and passes the same variable again. The result is 0 on
// every path.
int AppendToArchOpsysSummary(CvMachine* machine, ARCH_OPSYS_SUMMARY*** ao_summary) {
  if (!machine || !ao_summary) return 0;
  // A null pointer also starts a new summary, and the count and capacity are set back with it so
  // that they describe the new array.
  if (first_trip || !*ao_summary) {
    max_len = kSummaryStart;
    *ao_summary = static_cast<ARCH_OPSYS_SUMMARY**>(zalloc((max_len + 1) * sizeof(ARCH_OPSYS_SUMMARY*)));
    (*ao_summary)[0] = new_arch_entry("Unknown Arch", 0, 0, 0);
    cur_len = 1;
    first_trip = 0;
  }
  ARCH_OPSYS_SUMMARY** summary = *ao_summary;
  int jobq = machine->get_schedd_totaljobs();
  int running = machine->get_startd_running();
  const string& arch = machine->get_architecture();
  const string& opsys = machine->get_opsys();
  ARCH_OPSYS_SUMMARY* entry = nullptr;
  // Only a machine lacking both texts goes to entry 0. With just one of them missing it gets a key
  // such as "/Linux".
  if (arch.empty() && opsys.empty()) {
    entry = summary[0];
  } else {
    std::string key = std::string(arch.c_str()) + "/" + opsys.c_str();
    // Stored keys are escaped, so the new key has to be escaped before the comparison; otherwise a
    // key with control bytes would never match and would gain an entry per machine.
    char* shown = dup_text(key.c_str());
    for (int i = 0; i < cur_len && !entry; ++i)
      if (summary[i] && strcmp(summary[i]->arch_opsys, shown) == 0) entry = summary[i];
    free(shown);
    if (!entry) {
      // Growing may move the array, so both the local pointer and the caller's are replaced before
      // the new entry is stored.
      if (cur_len >= max_len) {
        *ao_summary = summary = grow_array(summary, max_len + 1, max_len + kSummaryStep + 1);
        max_len += kSummaryStep;
      }
      // A new entry already starts with this machine's numbers, hence the return before the
      // additions below. The key goes in unescaped because new_arch_entry escapes it.
      summary[cur_len++] = new_arch_entry(key.c_str(), 1, jobq, running);
      return 0;
    }
  }
  // The sums are made in long long and brought back by saturate, so a total stops at the end of
  // the int range instead of wrapping.
  entry->machine_total = saturate(static_cast<long long>(entry->machine_total) + 1);
  entry->schedd_jobq_total = saturate(static_cast<long long>(entry->schedd_jobq_total) + jobq);
  entry->startd_jobs_running_total =
      saturate(static_cast<long long>(entry->startd_jobs_running_total) + running);
  return 0;
}

void FreeMachStatusSummary(MACH_STATUS_SUMMARY** summary) {
  // Stops at the first null slot, which the spare zeroed slot of the array guarantees.
  for (int i = 0; summary && summary[i]; ++i) {
    free(summary[i]->name);
    free(summary[i]);
  }
  free(summary);
}

// Uses cur_len as the bound and then resets the file-wide state, so the next append starts afresh.
// The state is reset even for a null array, and DisplaySummary has to be finished by then.
void FreeArchOpsysSummary(ARCH_OPSYS_SUMMARY** ao_summary) {
  for (int i = 0; ao_summary && i < cur_len; ++i) {
    if (!ao_summary[i]) continue;
    free(ao_summary[i]->arch_opsys);
    free(ao_summary[i]);
  }
  free(ao_summary);
  cur_len = 0;
  max_len = kSummaryStart;
  first_trip = 1;
}

// Compares whole words without regard to case, so "draining" gives "Drning". The result is a
// literal of at most six characters that must not be freed.
const char* ShortenState(const char* text) {
  struct Abbrev {
    const char* text;
    const char* shown;
  };
  static const Abbrev kStates[] = {
      {"Avail", "Avail"},     {"Running", "Run"},        {"Busy", "Busy"},     {"Suspend", "Suspnd"},
      {"Killed", "Kill"},     {"Checkpointing", "Ckpt"}, {"Idle", "Idle"},     {"Down", "Down"},
      {"None", "None"},       {"Flush", "Flush"},        {"Drained", "Drned"}, {"Draining", "Drning"},
      {"Reserved", "Resrvd"},
  };
  if (!text) return "(\?\?\?)";
  for (const Abbrev& a : kStates)
    if (strcasecmp(text, a.text) == 0) return a.shown;
  return "(\?\?\?)";
}

int isMachineHasIBswitchAdapters(CvMachine* machine) {
  if (!machine) return 0;
  // The cursor has to start as null for each walk; it carries the position from one getNextAdapter
  // call to the next.
  CvMachine::AdapterCursor c = nullptr;
  for (CvAdapter* a = machine->getFirstAdapter(c); a; a = machine->getNextAdapter(c))
    if (a->isKindOf(CV_InfiniBandAdapterType) || a->isKindOf(CV_InfiniBandAdapterPortType)) return 1;
  return 0;
}

int MachineHasAggregateAdapter(CvMachine* machine) {
  if (!machine) return 0;
  CvMachine::AdapterCursor c = nullptr;
  for (CvAdapter* a = machine->getFirstAdapter(c); a; a = machine->getNextAdapter(c))
    if (a->isKindOf(CV_AggregateAdapterType)) return 1;
  return 0;
}

// The p_ functions turn a negative value into 0 and the z_ functions into -1; above that, both cap
// at b. With a cap of 9999, -5 gives 0 here and -1 in z_imax, and 12000 gives 9999 in both.
int p_imax(int a, int b) {
  return a < 0 ? 0 : (a < b ? a : b);
}
int z_imax(int a, int b) {
  return a < 0 ? -1 : (a < b ? a : b);
}
int64_t z_imax64(int64_t a, int64_t b) {
  return a < 0 ? -1 : (a < b ? a : b);
}
double p_dmax(double d1, double d2) {
  return d1 < 0 ? 0 : (d1 < d2 ? d1 : d2);
}

const char* p_ndec(double d) {
  if (d < 99.99) return "%.2f";
  if (d < 999.9) return "%.1f";
  return "%.0f";
}

// The result lives in a static buffer that the next call overwrites, so two results cannot be used
// in one expression.
char* DoubleToChar(double d) {
  // "%-27.2f" of 1e25 needs 29 characters.
  static char buffer[64];
  // The bounds keep the number at 30 characters with its sign, well inside the buffer.
  if (d < -1e25) d = -1e25;
  if (d > 1e25) d = 1e25;
  snprintf(buffer, sizeof buffer, "%-27.2f", d);
  // The format pads on the right to 27 characters; cutting at the first blank turns 1.5 into plain
  // "1.50".
  char* blank = strchr(buffer, ' ');
  if (blank) *blank = '\0';
  return buffer;
}

// Joins the texts, with a newline and 22 blanks between them if delimit is nonzero. The caller
// frees the result; a null vector gives nullptr and an empty one an empty text.
char* VectorStringToChar3(Vector<string>* strings, int delimit) {
  if (!strings) return nullptr;
  std::string out;
  const std::string separator = delimit ? "\n" + std::string(22, ' ') : std::string();
  for (int i = 0; i < strings->size(); ++i) {
    std::string piece = (i ? separator : std::string()) + (*strings)[i].c_str();
    // The separator counts toward the limit. A piece that does not fit is dropped whole and ends
    // the loop, so shorter pieces after it are not tried; the warning appears only with Cmd_Debug.
    if (out.size() + piece.size() > kJoinLimit) {
      if (Cmd_Debug) {
        dprintfx(D_ALWAYS,
                 "Warning: buffer size of 8192 bytes exceeded. The following string will be truncated.\n");
        dprintfx(D_ALWAYS, "%s\n", out.c_str());
      }
      break;
    }
    out += piece;
  }
  char* copy = strdupx(out.c_str());
  if (!copy) OutOfMemory();
  return copy;
}

// buffer must have room for len + 1 bytes and must not overlap source. An empty or null source, or
// a len below 1, gives nullptr although buffer then holds an empty text.
char* truncate_string(char* buffer, const char* source, int len) {
  if (!buffer) return nullptr;
  buffer[0] = '\0';
  if (!source || !*source || len < 1) return nullptr;
  // strnlen looks at no more than len bytes, so source needs no terminator within them: "abcdef"
  // with len 3 gives "abc".
  size_t n = strnlen(source, static_cast<size_t>(len));
  memcpy(buffer, source, n);
  buffer[n] = '\0';
  return buffer;
}
