// The long listing of cvrqueue.

#include "CvqLongListing.h"

#include <strings.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CvqFormat.h"
#include "CvqGlobals.h"
#include "CvqRecords.h"
#include "CvqSummaries.h"
#include "job/CvClusterAttribute.h"
#include "fwork/HierarchicalCommunique.h"
#include "job/CvNetworkUsage.h"
#include "job/Step.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/EscapeText.h"
#include "util/TimeText.h"

// Together with a scale-across step, a nonzero value drops the Allocated Host line and sends
// node_sections to the scale-across host trees.
int query_main = 0;

namespace {

constexpr DebugFlags kOut = D_ALWAYS | D_NOHEADER;
constexpr int kSet = 14;

const char* text_or_empty(const char* s) {
  return s ? s : "";
}

const char* yes_no(int v) {
  return v ? "yes" : "no";
}

// One labelled line: the label right-aligned in `width` characters, ":",
// `blanks` blanks and the value. The catalogue may replace the whole format.
void labelled(int number, const char* label, const char* value, int width = 19, int blanks = 1) {
  // Builds the format first and prints with it second: "Owner" at width 19 gives 14 blanks and
  // then "Owner: %1$s". The doubled percent sign survives the first step as a single one. The
  // value is passed only in the second step, so percent signs in it are not read as a format.
  string fmt = string::format("%*s:%*s%%1$s\n", width, label, blanks, "");
  dprintfx(kOut, kSet, number, fmt.c_str(), text_or_empty(value));
}

void labelled_int(int number, const char* label, int value, int blanks = 1) {
  string fmt = string::format("%19s:%*s%%1$d\n", label, blanks, "");
  dprintfx(kOut, kSet, number, fmt.c_str(), value);
}

void labelled_time(int number, const char* label, time_t t) {
  // The time text is a temporary that lives until the call returns, so labelled can use its
  // characters without a copy.
  labelled(number, label, NLS_Time_r(t).c_str());
}

void separator() {
  dprintfx(kOut, kSet, 368,
           "--------------------------------------------------------------------------------\n");
}

void empty_line() {
  dprintfx(kOut, 16, 6, "%1$s\n", "");
}

// Numbers outside 0 to 4 give an empty value after the label, not an error.
const char* notification_text(int n) {
  switch (n) {
    case 0:
      return "Always";
    case 1:
      return "Error";
    case 2:
      return "Start";
    case 3:
      return "Never";
    case 4:
      return "Complete";
    default:
      return "";
  }
}

const char* large_page_text(int v) {
  if (v == 1) return "Y";
  if (v == 2) return "M";
  return "N";
}

const char* smt_text(int v) {
  if (v == 0) return "no";
  if (v == 1) return "yes";
  // Any value other than 0 and 1 ends up here, not just one particular number.
  return "as_is";
}

const char* checkpoint_text(int v) {
  if (v == 3) return "yes";
  if (v == 5) return "interval";
  return "no";
}

string step_type_text(const CVQ_STEP* s) {
  string t;
  switch (s->step_mode) {
    case 0:
      t = "Serial";
      break;
    case 1:
      // The MPICH mark matters only for parallel steps; a serial step that has it set is still
      // shown as "Serial".
      t = s->mpich_job ? "MPICH Parallel" : "General Parallel";
      break;
    case 2:
      t = "PVM3";
      break;
    default:
      break;
  }
  if (s->flags & CVQS_INTERACTIVE) t += " (Interactive)";
  return t;
}

const char* node_usage_text(int flags) {
  // Tested first, so a step that carries both flags is shown as "slice_not_shared".
  if (flags & CVQS_SLICE_NOT_SHARED) return "slice_not_shared";
  if (flags & CVQS_NOT_SHARED) return "not_shared";
  return "shared";
}

// The directory part printed in front of the checkpoint file.
string ckpt_prefix(const CVQ_STEP* s) {
  string p;
  if (!s->ckpt_dir || !*s->ckpt_dir) return p;
  // An absolute file name needs no directory. Otherwise "/ck" becomes "/ck/", while a directory
  // that already ends in a slash is used as it is. With no file name at all, the directory alone
  // is printed.
  if (s->ckpt_file && s->ckpt_file[0] == '/') return p;
  p = s->ckpt_dir;
  // Reading the last character is valid because the empty directory was turned away above.
  if (p[p.length() - 1] != '/') p += "/";
  return p;
}

CVQ_NODE* first_node(const CVQ_STEP* s) {
  // Checks the count as well as the array, so a step without nodes gives NULL, which first_task
  // accepts.
  return (s->node_count > 0 && s->node) ? s->node[0] : nullptr;
}

CVQ_TASK* first_task(const CVQ_NODE* n) {
  return (n && n->task_count > 0 && n->task) ? n->task[0] : nullptr;
}

// The requirements text of a task of the step: for a parallel step any task
// but the master, else the master task. NULL when there is none.
const char* task_resources(const CVQ_STEP* s) {
  if (!s->node) return nullptr;
  for (int i = 0; i < s->node_count; ++i) {
    CVQ_NODE* n = s->node[i];
    if (!n || !n->task) continue;
    for (int j = 0; j < n->task_count; ++j) {
      CVQ_TASK* t = n->task[j];
      if (!t) continue;
      bool master = t->parallel_type == 1;
      // Returns at the first task of the wanted kind, even if its text is NULL; later tasks are
      // not tried. For a parallel step whose tasks are master, worker, worker, this is the text of
      // the first worker.
      if (s->step_mode == 1 ? !master : master) return t->consumable_res_req;
    }
  }
  return nullptr;
}

// The step's running total of one consumable resource. The step object
// carries no consumable accounting yet, so nothing has been used.
int64_t consumable_total(const CVQ_STEP*, const char*) {
  return 0;
}

bool completed_state(int st) {
  // These states print a completion date. Two of them, rejected and not run, are left out of
  // completion_code_state below and so show a date with an empty code.
  return st == Step::STATE_COMPLETED || st == Step::STATE_REJECTED || st == Step::STATE_REMOVED ||
         st == Step::STATE_CANCELED || st == Step::STATE_NOTRUN || st == Step::STATE_TERMINATED;
}

bool completion_code_state(int st) {
  return st == Step::STATE_COMPLETED || st == Step::STATE_REMOVED || st == Step::STATE_CANCELED ||
         st == Step::STATE_TERMINATED;
}

void limit_lines(const CVQ_LIMITS* l) {
  struct Pair {
    int hard_no, soft_no;
    const char *hard_label, *soft_label;
    int kind;  // 0 time, 1 bytes, 2 units
    int64_t hard, soft;
  };
  // Stands in when the step has no limits, so that the table below can be built without reading
  // through a NULL pointer.
  CVQ_LIMITS zero{};
  const CVQ_LIMITS& v = l ? *l : zero;
  const Pair pairs[] = {
      {431, 433, "Ckpt Hard Limit", "Ckpt Soft Limit", 0, v.ckpt_time_hard_limit, v.ckpt_time_soft_limit},
      {53, 55, "Cpu Hard Limit", "Cpu Soft Limit", 0, v.cpu_hard_limit, v.cpu_soft_limit},
      {57, 59, "Data Hard Limit", "Data Soft Limit", 1, v.data_hard_limit, v.data_soft_limit},
      {782, 783, "As Hard Limit", "As Soft Limit", 1, v.as_hard_limit, v.as_soft_limit},
      {784, 785, "Nproc Hard Limit", "Nproc Soft Limit", 2, v.nproc_hard_limit, v.nproc_soft_limit},
      {786, 787, "Memlock Hard Limit", "Memlock Soft Limit", 1, v.memlock_hard_limit, v.memlock_soft_limit},
      {788, 789, "Locks Hard Limit", "Locks Soft Limit", 2, v.locks_hard_limit, v.locks_soft_limit},
      {790, 791, "Nofile Hard Limit", "Nofile Soft Limit", 2, v.nofile_hard_limit, v.nofile_soft_limit},
      {61, 63, "Core Hard Limit", "Core Soft Limit", 1, v.core_hard_limit, v.core_soft_limit},
      {65, 67, "File Hard Limit", "File Soft Limit", 1, v.file_hard_limit, v.file_soft_limit},
      {69, 71, "Stack Hard Limit", "Stack Soft Limit", 1, v.stack_hard_limit, v.stack_soft_limit},
      {73, 75, "Rss Hard Limit", "Rss Soft Limit", 1, v.rss_hard_limit, v.rss_soft_limit},
      {77, 79, "Step Cpu Hard Limit", "Step Cpu Soft Limit", 0, v.hard_cpu_step_limit, v.soft_cpu_step_limit},
      {81, 83, "Wall Clk Hard Limit", "Wall Clk Soft Limit", 0, v.hard_wall_clock_limit,
       v.soft_wall_clock_limit},
  };
  // Prints in table order, the hard line before the soft line of each pair, with the message
  // number that belongs to each.
  for (const Pair& p : pairs) {
    for (int hard = 1; hard >= 0; --hard) {
      string value;
      if (l) {
        int64_t x = hard ? p.hard : p.soft;
        value = p.kind == 0 ? FormatTimeLimit(x) : p.kind == 1 ? FormatByteLimit(x) : FormatUnitLimit(x);
      }
      labelled(hard ? p.hard_no : p.soft_no, hard ? p.hard_label : p.soft_label, value.c_str());
    }
  }
}

void node_sections(CVQ_STEP* s, int running) {
  // A step that is not running, or has no nodes, prints neither the node blocks nor a host tree.
  if (!running || s->node_count <= 0 || !s->node) return;
  const bool pvm = s->step_mode == 2;
  const bool parallel = s->step_mode == 1;
  const bool scale_across = s->step_obj && s->step_obj->scaleAcross();
  // The text "UNSPECIFIED" counts as no blocking. With real blocking, the minimum and maximum
  // lines give way to the blocking value and the total number of tasks, which is read from
  // max_instances.
  const bool blocking = s->blocking && strcmp(s->blocking, "UNSPECIFIED") != 0;
  separator();
  for (int i = 0; i < s->node_count; ++i) {
    CVQ_NODE* n = s->node[i];
    if (!n) continue;
    dprintfx(kOut, kSet, 129, "Node\n");
    dprintfx(kOut, kSet, 130, "----\n");
    empty_line();
    dprintfx(kOut, kSet, 131, "   Name            : %1$s\n", text_or_empty(n->name));
    dprintfx(kOut, kSet, 132, "   Requirements    : %1$s\n", text_or_empty(n->requirements));
    dprintfx(kOut, kSet, 133, "   Preferences     : %1$s\n", text_or_empty(n->preferences));
    if (blocking) {
      dprintfx(kOut, kSet, 365, "   Blocking        : %1$s\n", s->blocking);
      dprintfx(kOut, kSet, 366, "   Total Tasks     : %1$d\n", n->max_instances);
    } else {
      dprintfx(kOut, kSet, 134, "   Node minimum    : %1$d\n", n->min_instances);
      dprintfx(kOut, kSet, 135, "   Node maximum    : %1$d\n", n->max_instances);
    }
    dprintfx(kOut, kSet, 136, "   Node actual     : %1$d\n", n->machine_count);
    if (n->machine && n->machine_count > 0) {
      for (int m = 0; m < n->machine_count; ++m) {
        CVQ_MACH* mach = n->machine[m];
        if (!mach) continue;
        string cpus;
        if (pvm) {
          cpus = "-1";
        } else if (mach->task_cpu) {
          // FormatCpuList appends, so cpus has to start empty for each machine. Host "n1" with the
          // CPU texts "0" and "1" is printed as "n1::,0,1"; the field between the first two colons
          // is left empty.
          FormatCpuList(mach->task_cpu, mach->task_cpu_count, cpus);
        }
        if (m == 0) {
          dprintfx(kOut, kSet, 137, "   Allocated Hosts : %1$s:%2$s:%3$s\n", text_or_empty(mach->name), "",
                   cpus.c_str());
        } else {
          dprintfx(kOut, kSet, 138, "                   + %1$s:%2$s:%3$s\n", text_or_empty(mach->name), "",
                   cpus.c_str());
        }
      }
    } else {
      // A node without machines still gets the label, so its block has the same lines as the
      // others.
      dprintfx(kOut, kSet, 139, "   Allocated Hosts :\n");
    }
    // Task blocks are printed only for parallel steps that are not scale-across. For PVM steps the
    // node block ends here.
    if (!parallel || scale_across || !n->task) continue;
    for (int t = 0; t < n->task_count; ++t) {
      CVQ_TASK* task = n->task[t];
      if (!task) continue;
      empty_line();
      // A parallel_type of 1 marks the master task, the same test that task_resources uses. Only
      // the master's block shows the executable and its arguments.
      const bool master = task->parallel_type == 1;
      if (master) {
        dprintfx(kOut, kSet, 310, "   Master Task\n");
        dprintfx(kOut, kSet, 311, "   -----------\n");
        empty_line();
        dprintfx(kOut, kSet, 143, "      Executable   : %1$s\n", text_or_empty(task->executable));
        dprintfx(kOut, kSet, 144, "      Exec Args    : %1$s\n", text_or_empty(task->exec_args));
      } else {
        dprintfx(kOut, kSet, 140, "   Task\n");
        dprintfx(kOut, kSet, 141, "   ----\n");
        empty_line();
      }
      // The catalogued message expects text, so the count is turned into a string first; passing
      // the number itself would not match "%1$s".
      dprintfx(kOut, kSet, 145, "      Num Task Inst: %1$s\n",
               string::format("%d", task->task_inst_count).c_str());
      if (task->task_inst) {
        for (int k = 0; k < task->task_inst_count; ++k) {
          // Copied into a string at once, because FormatTaskInstance reuses one buffer and the
          // comma below is added to the text.
          string inst = FormatTaskInstance(task->task_inst[k]);
          if (master && s->halcyon_job) inst += ",";
          dprintfx(kOut, kSet, 146, "      Task Instance: %1$s\n", inst.c_str());
        }
      } else {
        dprintfx(kOut, kSet, 146, "      Task Instance: %1$s\n", "");
      }
    }
  }
  // Past this point only host trees are printed, and PVM steps have none.
  if (!parallel) return;
  if (scale_across && query_main) {
    // The step object does not carry its scale-across cluster and
    // attribute lists, so there are no pairs to walk here.
    DisplayScaleAcrossHostTrees(s, nullptr, nullptr, 0);
    return;
  }
  separator();
  // DisplayStepHTreePreorder is not given the fan-out as an argument, so this global has to be set
  // before the call.
  hic_fan_out = s->fan_out;
  // A tree needs both a positive fan-out and collected machines; otherwise the separator stands
  // alone.
  if (hic_fan_out > 0 && step_all_machines.size() > 0) DisplayStepHTreePreorder(0, 0, 1, nullptr);
  // Drops the pointers without freeing the records, which this function did not create. The list
  // must be empty before the machines of the next step are gathered.
  step_all_machines.clear();
}

}  // namespace

void DisplayScaleAcrossHostTrees(CVQ_STEP* s, char** cluster_names, CvClusterAttribute** attributes,
                                 int count) {
  if (!s) return;
  separator();
  // A step that sets no fan-out of its own uses the process-wide one.
  hic_fan_out = s->fan_out != 0 ? s->fan_out : HierarchicalCommunique::global_fanout.load();
  // Must start empty: the records in the list after a cluster has been read are freed below, so
  // pointers left by someone else would be freed as well.
  step_all_machines.clear();
  string no_hosts;
  // Ends at the first NULL name or attribute, even if count is higher. With NULL arrays or a count
  // of 0, only the separator is printed.
  for (int i = 0; i < count && cluster_names && attributes && cluster_names[i] && attributes[i]; ++i) {
    auto& set = attributes[i]->machines();
    if (set.size() < 1) {
      // Clusters without machines are collected and named in one line after the trees: "c1" and
      // "c3" give "c1, c3".
      if (!no_hosts.empty()) no_hosts += ", ";
      no_hosts += cluster_names[i];
      continue;
    }
    AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
    for (CvMachine* m = set.attrUiList().next(c); m; m = set.attrUiList().next(c)) {
      // The record belongs to this function until the loop after the tree frees it; a machine for
      // which none is created is skipped.
      CVQ_MACH* rec = Create_CVQ_MACH(m, nullptr, nullptr);
      if (!rec) continue;
      AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
      Status* st = set.attribute(*m, at);
      // Replaces the status text that came with the record by the machine's state in this
      // cluster's set. The old text is freed first so that it does not leak, and the new one is a
      // heap copy so that it can be freed in the same way.
      free(rec->status);
      // A machine that has no status attribute in the set is shown as "IDLE".
      rec->status = strdup(st ? st->stateName() : "IDLE");
      if (!rec->status) OutOfMemory();
      step_all_machines.insert(rec);
    }
    // Prints one tree per cluster, so the list must hold just this cluster's machines at this
    // point.
    DisplayStepHTreePreorder(0, 0, 1, cluster_names[i]);
    for (int k = 0; k < step_all_machines.size(); ++k) {
      // The contents go first and the record itself second; the other way round, Free_CVQ_MACH
      // would read freed memory.
      Free_CVQ_MACH(step_all_machines[k]);
      free(step_all_machines[k]);
    }
    // Removes the pointers to the freed records before the next cluster adds its own.
    step_all_machines.clear();
  }
  if (!no_hosts.empty()) {
    dprintfx(kOut, kSet, 823, "\nNo hosts received from the following clusters: %1$s\n", no_hosts.c_str());
  }
}

void FormatNetworkUsage(Step* step, string& result) {
  // Clears what the caller passed in, so a NULL step or one without usages gives an empty text.
  result = "";
  if (!step) return;
  ContextList<CvNetworkUsage>::cursor_t c = nullptr;
  bool first = true;
  // Entries after the first are indented by 21 blanks, the width of the label (19), its colon and
  // one blank, so they line up below the first. Each entry ends in a comma and a newline; labelled
  // adds its own newline, so an empty line follows the list. Instances and windows are cut to 16
  // bits, so 65537 is shown as 1.
  for (CvNetworkUsage* u = step->nextNetworkUsage(c); u; u = step->nextNetworkUsage(c)) {
    // The usage carries no end point count; it shows as 0.
    if (!first) result += string::format("%21s", "");
    first = false;
    // The protocol names come from the job command file.
    result += string::format("%" PRIu64 "(%u,%s,%s,%u,%u,%d,%d,%d),\n", u->getNetworkId(),
                             static_cast<unsigned>(static_cast<uint16_t>(u->getInstances())),
                             escape_text(u->getProtocols().c_str()).c_str(), u->isUS() ? "US" : "IP",
                             static_cast<unsigned>(static_cast<uint16_t>(u->windows())),
                             static_cast<unsigned>(u->getAdapterMemory()), u->immediateSendBuffers(),
                             u->collectiveGroups(), 0);
  }
}

char* FormatAdapterReqList(CVQ_ADAPTER_REQ** cvq_adapter_req_list, int adapter_req_num) {
  // The buffer is shared by all calls, so the result must be used or copied before the next one.
  // DisplayStepLong prints it at once.
  static char buffer[1024];
  buffer[0] = '\0';
  if (!cvq_adapter_req_list || adapter_req_num <= 0) return buffer;
  string all;
  // Ends at the first NULL entry, even if the count says there are more.
  for (int i = 0; i < adapter_req_num && cvq_adapter_req_list[i]; ++i) {
    if (i > 0) all += ",";
    all += FormatAdapterReq(cvq_adapter_req_list[i]);
  }
  // A longer text keeps its first 1019 characters and gets "...)" added, which makes 1023 and
  // leaves the last of the 1024 bytes for the closing NUL.
  if (all.length() < 1019) {
    snprintf(buffer, sizeof buffer, "%s", all.c_str());
  } else {
    snprintf(buffer, sizeof buffer, "%.1019s...)", all.c_str());
  }
  return buffer;
}

void FormatCpuList(CVQ_TASK_CPU** cvq_cpu_list, int cpu_usage_num, string& cpu_usage_string) {
  if (!cvq_cpu_list) return;
  for (int i = 0; i < cpu_usage_num; ++i) {
    // The comma comes before each entry, the first included, and the text is appended to what the
    // caller already has. A NULL entry still leaves its comma, so "0" followed by NULL gives
    // ",0,".
    cpu_usage_string += ",";
    if (cvq_cpu_list[i]) cpu_usage_string += text_or_empty(cvq_cpu_list[i]->cpu_usage_string);
  }
}

char* FormatTaskInstance(CVQ_TASK_INST* cvq_task_inst) {
  // Created once and kept for the whole run, so the returned pointer stays valid until the next
  // call changes the text.
  static string* text = new string;
  *text = "";
  if (!cvq_task_inst) return const_cast<char*>(text->c_str());
  const char* name = cvq_task_inst->machine ? cvq_task_inst->machine->name : nullptr;
  if (!name || !*name) {
    *text = "null";
  } else {
    const char* dot = strchr(name, '.');
    string host = dot ? string(name, static_cast<int>(dot - name)) : string(name);
    // Limits the host part to 48 characters: a name of 60 becomes its first 47 and a "-" that
    // marks the cut. The domain was removed before, so it does not count.
    if (host.length() > 48) host = host.substr(0, 47) + "-";
    *text = host;
  }
  *text += string::format(":%d:", cvq_task_inst->id);
  // Adds the CPU list behind the id: host "n1", id 3 and the CPU texts "0" and "1" give
  // "n1:3:,0,1".
  if (cvq_task_inst->task_cpu) FormatCpuList(cvq_task_inst->task_cpu, cvq_task_inst->task_cpu_count, *text);
  return const_cast<char*>(text->c_str());
}

void display_step_etag_info(CVQ_STEP* s) {
  if (!s) return;
  dprintfx(kOut, kSet, 843, "  Energy Policy Tag: %1$s\n", text_or_empty(s->power_policy_tag));
  // Zero counts as not set, here and for the savings below: the label is printed without a value,
  // so the block has the same lines for all steps.
  if (s->perf_degradation != 0) {
    dprintfx(kOut, kSet, 844, "  Perf. Degradation: %1$d%%\n", s->perf_degradation);
  } else {
    dprintfx(kOut, "  Perf. Degradation:\n");
  }
  if (s->energy_sav_pct != 0) {
    dprintfx(kOut, kSet, 848, "Req. Energy Savings: %1$d%%\n", s->energy_sav_pct);
  } else {
    dprintfx(kOut, "Req. Energy Savings:\n");
  }
  // Scales by a million, so 2300000 is printed as 2.30 GHZ. Values below 1000000 leave the line
  // empty.
  double f = s->power_cpu_freq / 1000000.0;
  if (f >= 1) {
    dprintfx(kOut, kSet, 845, "      CPU Frequency: %1$.2f GHZ\n", f);
  } else {
    dprintfx(kOut, "      CPU Frequency:\n");
  }
  // One kilowatt hour is 3600000 joules, so 7200000 is printed as 2.000000 KWH. The limit below is
  // the smallest amount that six decimals can show.
  double e = s->estimated_power / 3600000.0;
  if (e >= 0.000001) {
    dprintfx(kOut, kSet, 846, "Est. Power Consumed: %1$f KWH\n", e);
  } else {
    dprintfx(kOut, "Est. Power Consumed:\n");
  }
  int t = s->estimated_time;
  if (t >= 1) {
    char hms[32];
    // Splits seconds into hours, minutes and seconds: 3725 gives 01:02:05. Hours are not turned
    // into days and may take more than two digits.
    snprintf(hms, sizeof hms, "%02d:%02d:%02d", t / 3600, (t % 3600) / 60, t % 60);
    hms[10] = '\0';
    dprintfx(kOut, kSet, 847, "Est. Execution Time: %1$s (%2$d seconds)\n", hms, t);
  } else {
    dprintfx(kOut, "Est. Execution Time:\n");
  }
}

void DisplayStepLong(int showType, CVQ_STEP* s, int minor_opt, Job* cvjob) {
  // Without a job record nothing is printed, not even the heading, since most sections below read
  // from both records.
  if (!s || !s->p_job) return;
  CVQ_JOB* job = s->p_job;
  const char* from = text_or_empty(s->id.from_host);
  const char* schedd = text_or_empty(job->schedd_host);
  dprintfx(kOut, "=============== Job Step %1$s.%2$d.%3$d@%4$s ===============\n", from, s->id.cluster,
           s->id.proc, schedd);
  dprintfx(kOut, "        Job Step Id: %1$s.%2$d.%3$d@%4$s\n", from, s->id.cluster, s->id.proc, schedd);

  labelled(11, "Job Name", job->name);
  labelled(12, "Step Name", s->name);
  labelled_int(13, "Structure Version", job->version);
  labelled(14, "Owner", job->uname);
  labelled_time(15, "Queue Date", job->q_date);
  int running = 0;
  int idle = 0;
  // Also sets running, which the Allocated Host line and node_sections need later, so this call
  // has to come before them.
  string state = GetStepStatus(s->status, s->flags, 1, &running, &idle, s->psid);
  labelled(16, "Status", state.c_str());
  labelled_time(839, "Eligibility Time", s->eligible_time);
  labelled_time(17, "Dispatch Time", s->dispatch_time);
  // May be NULL when the step has no node or task; the lines that use it test for that.
  CVQ_TASK* task0 = first_task(first_node(s));
  if ((s->flags & (CVQS_STAGE_IN_STEP | CVQS_STAGE_OUT_STEP)) && task0) {
    labelled(810, "Data Staging Script", task0->executable);
  }
  // The label is printed for a step in any state; only the value depends on whether the step has
  // ended.
  labelled(19, "Completion Date", completed_state(s->status) ? NLS_Time_r(s->completion_date).c_str() : "");
  labelled(20, "Completion Code",
           completion_code_state(s->status) ? string::format("%d", s->completion_code).c_str() : "");
  labelled(26, "Notifications", notification_text(s->notification));
  // image_size counts units of 1024 bytes while the formatter takes bytes: 2048 is passed on as
  // 2097152.
  labelled(28, "Virtual Image Size", AbbreviatedByteFormat2(s->image_size * 1024).c_str());
  labelled(604, "Large Page", large_page_text(s->large_page));
  labelled(834, "Trace", yes_no(s->trace));
  labelled(753, "Coschedule", yes_no(s->coschedule));
  labelled(756, "SMT required", smt_text(s->smt_required));
  labelled(758, "Halcyon Job", yes_no(s->halcyon_job));
  if (s->halcyon_job) labelled_int(759, "Halcyon JobID", s->halcyon_jobID);
  labelled(434, "Checkpointable", checkpoint_text(s->checkpoint));
  string prefix = ckpt_prefix(s);
  // The same path is printed either way; only the label and its message number differ.
  if (s->halcyon_job) {
    dprintfx(kOut, kSet, 757, "  Checkpoint SubDir: %1$s%2$s\n", prefix.c_str(), text_or_empty(s->ckpt_file));
  } else {
    dprintfx(kOut, kSet, 428, "    Checkpoint File: %1$s%2$s\n", prefix.c_str(), text_or_empty(s->ckpt_file));
  }
  labelled(684, "Ckpt Execute Dir", s->ckpt_execute_dir);
  labelled(519, "Restart From Ckpt", yes_no(s->restart_from_checkpoint));
  labelled(429, "Restart Same Nodes", yes_no(s->restart_on_same_nodes));
  labelled(30, "Restart", yes_no(s->restart));
  labelled(629, "Preemptable", yes_no(s->preemptable));
  labelled_int(630, "Preempt Wait Count", s->preempt_wait_count);
  labelled_time(31, "Hold Job Until", s->start_date);
  labelled(714, "RSet", s->rset);
  labelled(715, "Mcm Affinity Option", s->mcm_affinity_options);
  labelled(792, "Task Affinity", s->task_affinity);
  labelled_int(793, "Cpus Per Core", s->cpus_per_core, 2);
  labelled_int(800, "Parallel Threads", s->parallel_threads, 2);
  // Serial steps show their program here. Parallel steps show it in the master task block of
  // node_sections instead.
  if (s->step_mode == 0 && task0) {
    labelled(32, "Cmd", task0->executable);
    labelled(33, "Args", task0->exec_args);
  }
  labelled(34, "Env", "");
  labelled(35, "In", s->in);
  labelled(36, "Out", s->out);
  labelled(37, "Err", s->err);
  labelled(38, "Initial Working Dir", s->iwd);
  labelled(39, "Dependency", s->dependency);
  labelled(40, "Data Stg Dependency", s->dstgDependency);
  // Unlike most lines, this one is left out altogether when the value is empty.
  if (s->task_geometry && *s->task_geometry) labelled(363, "Task_geometry", s->task_geometry);
  // task_resources may return NULL, which StripBlanks turns into an empty text.
  labelled(364, "Resources", StripBlanks(task_resources(s)).c_str());
  CVQ_NODE* node0 = first_node(s);
  labelled(780, "Node Resources", StripBlanks(node0 ? node0->consumable_res_req : nullptr).c_str());
  // The step object carries no step-level resource requirements.
  labelled(840, "Step Resources", "");
  if (s->step_mode == 0 && node0) {
    labelled(41, "Requirements", node0->requirements);
    labelled(42, "Preferences", node0->preferences);
  }
  labelled(43, "Step Type", step_type_text(s).c_str());
  if (s->step_mode == 0) {
    labelled(44, "Min Processors", "");
    labelled(45, "Max Processors", "");
    const bool scale_across = s->step_obj && s->step_obj->scaleAcross();
    // A scale-across step in a main query gets no host line at all, while other serial steps that
    // are not running get the label with an empty value.
    if (!(scale_across && query_main)) {
      const char* host = "";
      if (running && s->machine_count > 0 && s->machine && s->machine[0]) host = s->machine[0]->name;
      labelled(46, "Allocated Host", host);
    }
  }
  labelled(344, "Node Usage", node_usage_text(s->flags));
  labelled(47, "Submitting Host", job->submit_host);
  labelled(658, "Schedd Host", job->schedd_host);
  labelled(672, "Job Queue Key", "");
  labelled(48, "Notify User", s->notify_user);
  labelled(49, "Shell", s->shell);
  labelled(50, "Corvane Group", s->group_name);
  labelled(51, "Class", s->jobclass);
  limit_lines(s->limits);
  labelled(84, "Comment", s->comment);
  labelled(85, "Account", s->account);
  labelled(86, "Unix Group", job->gname);
  labelled(623, "Bulk Transfer", s->bulkxfer > 0 ? "Yes" : "No");
  // The returned text lives in a static buffer, which is fine here because it is printed before
  // anything else can overwrite it.
  labelled(209, "Adapter Requirement", FormatAdapterReqList(s->adapter_req, s->adapter_req_count));
  labelled_int(419, "Step Cpus", i64toi32(consumable_total(s, "ConsumableCpus")));
  labelled(502, "Step Virtual Memory",
           AbbreviatedByteFormat3(consumable_total(s, "ConsumableVirtualMemory")).c_str());
  labelled(503, "Step Real Memory", AbbreviatedByteFormat3(consumable_total(s, "ConsumableMemory")).c_str());
  labelled(807, "Step Large Page Mem",
           AbbreviatedByteFormat3(consumable_total(s, "ConsumableLargePageMemory")).c_str());
  string topology;
  // Only "island" is spelled out from the two counts: 2 and 16 give "2 islands of 16 nodes". Any
  // other requirement is printed as it stands, and NULL as an empty value.
  if (s->topology_require && strcmp(s->topology_require, "island") == 0) {
    formatIslandTopology(s->island_count[0], s->island_count[1], topology);
  } else {
    topology = text_or_empty(s->topology_require);
  }
  // This label is 20 characters long, one more than the default width, so the width is given here
  // to match.
  labelled(838, "Topology Requirement", topology.c_str(), 20);
  string net;
  FormatNetworkUsage(s->step_obj, net);
  labelled(831, "Network Usages", net.c_str());
  dprintfx(kOut, "       Scheduler ID: %s\n", text_or_empty(job->scheduler_id));
  labelled(222, "Monitor Program", s->tracker);

  if (s->energy_on) display_step_etag_info(s);
  // Comes last because the node blocks have their own layout below the labelled lines. Serial
  // steps end before this, as their program and host were already shown above.
  if (s->step_mode == 1 || s->step_mode == 2) node_sections(s, running);
}
