// Job-queue summaries, the host tree of a step and workload statistics.

#include "CvqSummaries.h"

#include <cstdlib>
#include <cstring>

#include "api/common/JobSummary.h"
#include "CvqGlobals.h"
#include "CvqRecords.h"
#include "QlmStat.h"
#include "config/CvMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "util/CvError.h"
#include "util/Debug.h"

// Prints queue totals, the tree of hosts allocated to a step, and the CPU and memory usage that
// hosts report. Summary objects pass through read_summary into counts, which are printed one line
// per object and then added up. The two statistics routines query through the shared rm_handle and
// hand each answer to show_host_answer, which prints the record or the error; a query is set
// before data is fetched and released only after the answers are printed. The tree routine reads
// hic_fan_out and step_all_machines, so both must be filled before it is called.
int hic_fan_out = 0;

namespace {

constexpr DebugFlags kOut = D_ALWAYS | D_NOHEADER;

// Serves both for one summary object and for the running sum. The zero defaults matter, because
// the sum is built by addition.
struct SummaryCounts {
  int running = 0;
  int pending = 0;
  int waiting = 0;
  int held = 0;
  int preempted = 0;
  int total() const { return waiting + running + pending + held + preempted; }
};

// Reads one summary object into name and counts. Objects that came through
// an open query interface are read through it; without an interface handle
// the object's own fields are copied.
void read_summary(cvr_resmgr_handle_t* rm, JobSummary* js, string& name, SummaryCounts& c) {
  // Both tests are needed: rm may be a null pointer, or point to a handle that was not opened.
  if (!rm || !*rm) {
    name = js->Name;
    c.running = js->RunningCount;
    c.pending = js->PendingCount;
    c.waiting = js->WaitingCount;
    c.held = js->HeldCount;
    c.preempted = js->PreemptedCount;
    return;
  }
  char* text = nullptr;
  CvError* err = nullptr;
  if (cvr_get_data(*rm, js, CVR_JobSummaryName, &text, &err) == CVR_API_OK && text) {
    // The name is copied before the returned text is freed, so the caller's string stays valid.
    name = text;
    free(text);
  }
  const struct {
    cvr_data_specification spec;
    int* out;
  } counts[] = {
      {CVR_JobSummaryRunningCount, &c.running},     {CVR_JobSummaryPendingCount, &c.pending},
      {CVR_JobSummaryWaitingCount, &c.waiting},     {CVR_JobSummaryHeldCount, &c.held},
      {CVR_JobSummaryPreemptedCount, &c.preempted},
  };
  for (const auto& k : counts) cvr_get_data(*rm, js, k.spec, k.out, &err);
  // A failed read leaves the count 0; the error says nothing the line does not.
  delete err;
}

// The first number is computed from the other five, so a line adds up: 1 waiting, 2 running and 3
// held give 6 in queue.
void print_summary_line(const char* name, const SummaryCounts& c) {
  dprintfx(
      kOut, 14, 836,
      "%1$s: %2$d job steps in queue, %3$d waiting, %4$d pending, %5$d running, %6$d held, %7$d preempted.\n",
      name, c.total(), c.waiting, c.pending, c.running, c.held, c.preempted);
}

void no_job_status() {
  dprintfx(kOut, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
}

void step_heading(const char* text) {
  dprintfx(kOut, 14, 446, "=============== Job Step %1$s ===============\n", text);
}

// The answer of one statistics query to one host: the record, or the
// reason it has none. The exit status becomes 1 on a failure. Answers the
// record's display result, 0 with no record, or the query's error.
int show_host_answer(int rc, CvError* err, void** objects, const char* host) {
  if (rc != CVR_API_OK) {
    if (rc == CVR_API_COMM_ERROR) {
      dprintfx(D_ALWAYS | D_ERROR | D_NOHEADER, 16, 113,
               "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
               MyName, "Corva_startd", host);
      // The reason, on its own line.
      if (err) CvError::explain(err, 1);
    } else if (err) {
      // Any error other than a communication failure is explained without the host line, since its
      // own text is all there is to report.
      CvError::explain(err, 1);
    }
    set_rc(1);
    return rc;
  }
  if (objects && objects[0]) {
    // The cast only fits the parameter type; DisplayQlmStatInfo prints the host name and does not
    // change it.
    return DisplayQlmStatInfo(const_cast<char*>(host), static_cast<QlmStat*>(objects[0]));
  }
  no_job_status();
  return 0;
}

}  // namespace

void NewLine() {
  dprintfx(kOut, 16, 6, "%1$s\n", "");
}

void DisplayJobSummaryInfo(cvr_resmgr_handle_t* rm_handle, JobSummary** jobsummary_list, int num_objs,
                           int minor_opt) {
  // A missing list ends the program with status 1, unlike an empty one, which falls through to the
  // no-status message.
  if (!jobsummary_list) exit(1);
  SummaryCounts sum;
  for (int i = 0; i < num_objs; ++i) {
    JobSummary* js = jobsummary_list[i];
    if (!js) continue;
    string name;
    SummaryCounts c;
    read_summary(rm_handle, js, name, c);
    // With QRY_TOTAL the single lines are left out, but their counts still enter the sum.
    if (minor_opt != QRY_TOTAL) print_summary_line(name.c_str(), c);
    sum.running += c.running;
    sum.pending += c.pending;
    sum.waiting += c.waiting;
    sum.held += c.held;
    sum.preempted += c.preempted;
  }
  // Tests the sum, not num_objs: objects whose counts are all 0 still get their own lines,
  // followed by the no-status message instead of a Total line.
  if (sum.total() != 0) {
    print_summary_line("Total", sum);
  } else {
    no_job_status();
  }
}

// Prints a host, then its subtrees, from a flat array. The children of index r are r + i *
// level_size for i from 1 to the fan-out F, and level_size is multiplied by F per level. With F =
// 2, seven hosts and a start at index 0 with level_size 1, the order is 0, 1, 3, 5, 2, 4, 6.
// level_size must be at least 1, or a child would equal its parent and the recursion would not
// end.
void DisplayStepHTreePreorder(int sub_root, int level, int level_size, char* cluster_name) {
  if (sub_root < 0 || sub_root >= step_all_machines.size()) return;
  // Children always have a larger index than their parent, so the heading appears once, at the
  // root.
  if (sub_root == 0) {
    if (cluster_name) {
      dprintfx(kOut, 14, 822, "\nJob Step Status on Allocated Hosts, from cluster %1$s\n", cluster_name);
    } else {
      dprintfx(kOut, 14, 777, "Job Step Status on Allocated Hosts \n");
      dprintfx(kOut, 14, 778, "----------------------------------\n\n");
    }
  }
  CVQ_MACH* m = step_all_machines[sub_root];
  const char* state = (m && m->status) ? m->status : "";
  if (strcmp(state, "SOME_RUNNING") == 0) state = "RUNNING";
  dprintfx(kOut, 14, 779, "    %1$s:%2$s\n", (m && m->name) ? m->name : "", state);
  // F is read anew before each child. The spacing grows by the fan-out per
  // level; capped at the collection's size it still puts every grandchild
  // outside, and it cannot overflow.
  const long long count = step_all_machines.size();
  for (int i = 1; i <= hic_fan_out; ++i) {
    long long child = sub_root + static_cast<long long>(i) * level_size;
    // Child indexes grow with i, so the first one outside the collection ends the loop.
    if (child >= count) break;
    long long spacing = static_cast<long long>(level_size) * hic_fan_out;
    if (spacing > count) spacing = count;
    DisplayStepHTreePreorder(static_cast<int>(child), level + 1, static_cast<int>(spacing), cluster_name);
  }
}

int DisplayQlmStatInfo(char* host_name, QlmStat* q) {
  if (!q) return -1;
  dprintfx(kOut, 14, 410, "%1$s", host_name ? host_name : "");
  dprintfx(kOut, ":\n");
  dprintfx(kOut, 14, 447, "\tResource: CPU\n");
  dprintfx(kOut, 14, 448, "\t\tsnapshot: %1$d\n", q->cpuSnapshotUsage);
  // The cast makes the argument match %lld whatever integer type the field has.
  dprintfx(kOut, 14, 449, "\t\ttotal: %1$lld\n", static_cast<long long>(q->cpuTotalUsage));
  dprintfx(kOut, 14, 450, "\tResource: Real Memory\n");
  dprintfx(kOut, 14, 448, "\t\tsnapshot: %1$d\n", q->memorySnapshotUsage);
  dprintfx(kOut, 14, 451, "\t\thigh water: %1$lld\n", static_cast<long long>(q->memoryHighWater));
  dprintfx(kOut, 14, 805, "\tResource: Virtual Memory\n");
  dprintfx(kOut, 14, 806, "\t\tsnapshot: %1$lld\n", static_cast<long long>(q->vmemorySnapshotUsage));
  dprintfx(kOut, 14, 451, "\t\thigh water: %1$lld\n", static_cast<long long>(q->vmemoryHighWater));
  dprintfx(kOut, 14, 808, "\tResource: Large Page Memory\n");
  dprintfx(kOut, 14, 448, "\t\tsnapshot: %1$d\n", q->largepagememorySnapshotUsage);
  return 0;
}

// Queries the first host of hostlist only. An empty steplist sends no filter, and the heading then
// reads "@host" with no step before it.
int ProcessQlmStat(char** hostlist, char** steplist) {
  if (!hostlist || !hostlist[0]) {
    set_rc(1);
    return -1;
  }
  const char* host = hostlist[0];
  cvr_query_filter_t filter{CVR_QUERY_STEPID, steplist};
  const int nfilters = (steplist && steplist[0]) ? 1 : 0;
  cvr_query_handle_t query = nullptr;
  CvError* err = nullptr;
  void** objects = nullptr;
  int rc = cvr_query_set(rm_handle, &query, CVR_QLMSTAT_QUERY, nfilters, nfilters ? &filter : nullptr, &err);
  if (rc == CVR_API_OK) {
    rc = cvr_query_get_data(rm_handle, query, CVR_QUERY_STARTD, host, &objects, &err);
  }
  // The heading is held back until a record exists, so a failure or an empty answer prints only
  // its own message.
  if (rc == CVR_API_OK && objects && objects[0]) {
    string heading = string(nfilters ? steplist[0] : "") + "@" + host;
    step_heading(heading.c_str());
  }
  // A failed cvr_query_set arrives here too, since rc skips the fetch and is reported the same
  // way.
  int result = show_host_answer(rc, err, objects, host);
  delete err;
  if (query) {
    CvError* ferr = nullptr;
    cvr_query_free_data(rm_handle, &query, &ferr);
    delete ferr;
  }
  return result;
}

// Sets one query per running step and asks each of the step's machines in turn. A failing host
// does not stop the others: its result is dropped and shows only in the exit status, while a query
// that cannot be set ends the whole run with -1.
int ProcessJobsForQlmStat(Job** job_list) {
  if (!job_list) {
    set_rc(1);
    return -1;
  }
  bool any_running = false;
  cvr_query_handle_t query = nullptr;
  int result = 0;
  for (int j = 0; job_list[j] && result == 0; ++j) {
    Job::cursor_t sc = nullptr;
    for (Step* step = job_list[j]->getFirstJobStep(sc); step; step = job_list[j]->getNextJobStep(sc)) {
      if (step->state() != Step::STATE_RUNNING) continue;
      any_running = true;
      string id = step->id();
      step_heading(step->resmgrid().c_str());
      char* ids[2] = {const_cast<char*>(id.c_str()), nullptr};
      cvr_query_filter_t filter{CVR_QUERY_STEPID, ids};
      CvError* err = nullptr;
      // The previous step's query is released before the handle is reused; the last one is
      // released after the loops.
      if (query) {
        CvError* ferr = nullptr;
        cvr_query_free_data(rm_handle, &query, &ferr);
        delete ferr;
      }
      if (cvr_query_set(rm_handle, &query, CVR_QLMSTAT_QUERY, 1, &filter, &err) != CVR_API_OK) {
        if (err) CvError::explain(err, 1);
        delete err;
        set_rc(1);
        result = -1;
        // Leaves the step loop only; the result test in the outer loop then stops the remaining
        // jobs.
        break;
      }
      MachineAttrSet<Status>::cursor_t mc = nullptr;
      for (CvMachine* m = step->getFirstMachine(mc); m; m = step->getNextMachine(mc)) {
        // Drops the previous host's error, so that each answer is judged with its own.
        delete err;
        err = nullptr;
        // Starts as null for each host, so one host's record cannot be shown under another's name.
        void** objects = nullptr;
        const char* host = m->name();
        int rc = cvr_query_get_data(rm_handle, query, CVR_QUERY_STARTD, host, &objects, &err);
        show_host_answer(rc, err, objects, host);
      }
      delete err;
    }
  }
  if (result == 0 && !any_running) no_job_status();
  if (query) {
    CvError* ferr = nullptr;
    cvr_query_free_data(rm_handle, &query, &ferr);
    delete ferr;
  }
  return result;
}
