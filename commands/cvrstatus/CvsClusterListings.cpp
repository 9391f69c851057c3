/*
 * Fills the display records of the cluster, machine-group and energy listings from query objects,
 * and prints and frees these along with the region and super-node records. The init functions set
 * titles and widths in the shared dispRecs table, which the sizing and printing code then reads,
 * so they run first. A Create function copies attributes into a plain struct, a SHOW_SIZING call
 * can fit a name column to the data, and SHOW_HEADER or SHOW_INFO calls build text and print it.
 * The records own malloc'd text, which the matching Free function releases before zeroing the
 * struct. A failed attribute read usually becomes zero or null, so a listing goes on with what it
 * has.
 */
#include "CvsClusterListings.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "api/query/ResourceManagerApiProcess.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRegion.h"
#include "net/Machine.h"
#include "util/CvError.h"
#include "util/Debug.h"

namespace {

// The catalog set that goes with the message numbers here, both for column titles (set_rec) and
// for lines printed with D_CATALOG.
constexpr int kSet = 16;

// The largest count each listing prints.
constexpr int kClusterCountMax = 999999999;
// Six digits fill the six-wide count columns of the group and super-node listings; the nine digits
// of the cluster limit stay inside its ten-wide columns.
constexpr int kGroupCountMax = 999999;

// ---- Reading attributes ------------------------------------------------

// An attribute read whose failure leaves the default: the error is dropped.
void drop(CvError*& err) {
  // Also called after a successful read, where err is null and delete does nothing. The reference
  // lets the caller's pointer be nulled, so it is not left dangling.
  delete err;
  err = nullptr;
}

// Answers 0 for a failed read, so callers cannot tell a failure from a real 0. The value is reset
// on failure in case the call had already written to it.
int read_int(cvr_resmgr_handle_t* rm, cvr_query_type_t kind, void* obj, cvr_data_specification spec) {
  int v = 0;
  CvError* err = nullptr;
  if (CvsGetData(rm, kind, obj, spec, &v, &err) != CVR_API_OK) v = 0;
  drop(err);
  return v;
}

// Works as read_int does. CvsGetData gets the address of v, so the spec passed has to name an
// attribute of this type.
double read_double(cvr_resmgr_handle_t* rm, cvr_query_type_t kind, void* obj, cvr_data_specification spec) {
  double v = 0;
  CvError* err = nullptr;
  if (CvsGetData(rm, kind, obj, spec, &v, &err) != CVR_API_OK) v = 0;
  drop(err);
  return v;
}

// A malloc'd text the caller owns, or null when the read failed.
char* read_text(cvr_resmgr_handle_t* rm, cvr_query_type_t kind, void* obj, cvr_data_specification spec) {
  // Callers can hand the result to free without a test, since free ignores null.
  char* v = nullptr;
  CvError* err = nullptr;
  if (CvsGetData(rm, kind, obj, spec, &v, &err) != CVR_API_OK) v = nullptr;
  drop(err);
  return v;
}

// A malloc'd null-terminated list the caller owns, or null.
char** read_texts(cvr_resmgr_handle_t* rm, cvr_query_type_t kind, void* obj, cvr_data_specification spec) {
  // Null stands for a failed read and for a list that was not given; count_texts, join_texts and
  // free_texts all accept it as an empty list.
  char** v = nullptr;
  CvError* err = nullptr;
  if (CvsGetData(rm, kind, obj, spec, &v, &err) != CVR_API_OK) v = nullptr;
  drop(err);
  return v;
}

// One step of a walk over the cluster's machines: a First spec starts it and a Next spec continues
// it. Null ends the walk, and a failed read gives null too, so a failure ends the caller's loop as
// the end of the list does. The callers use the machine during the walk and do not free it.
CvMachine* read_machine(cvr_resmgr_handle_t* rm, CvCluster* c, cvr_data_specification spec) {
  CvMachine* m = nullptr;
  CvError* err = nullptr;
  if (CvsGetData(rm, CVR_CLUSTER_QUERY, c, spec, &m, &err) != CVR_API_OK) m = nullptr;
  drop(err);
  return m;
}

// Stops at the first null entry, so a list with a null in the middle would lose everything after
// it. Code that builds such lists here stores an empty text instead of null.
void free_texts(char** list) {
  if (!list) return;
  for (char** p = list; *p; ++p) free(*p);
  free(list);
}

// A null list counts as 0; the closing null is not counted.
int count_texts(char* const* list) {
  int n = 0;
  if (list)
    while (list[n]) ++n;
  return n;
}

// Gives text that may be passed to free whatever the source was, so that literals such as "NC" or
// "OTHERS" can go into record fields. A null source becomes an empty text.
char* copy_text(const char* text) {
  char* c = strdup(text ? text : "");
  if (!c) OutOfMemory();
  return c;
}

// Every item followed by one blank; the list is freed.
char* join_texts(char** list) {
  // The items "a" and "b" give "a b ", with the last blank kept; an empty or null list gives an
  // empty text, not null.
  std::string out;
  if (list)
    for (char** p = list; *p; ++p) {
      out += *p;
      out += ' ';
    }
  free_texts(list);
  return copy_text(out.c_str());
}

// Null and an empty text count as equal, and case matters.
bool same_text(const char* a, const char* b) {
  return strcmp(a ? a : "", b ? b : "") == 0;
}

// Ignores case, and a null text matches no word, so a state that could not be read takes none of
// the named branches.
bool text_is(const char* text, const char* word) {
  return text && strcasecmp(text, word) == 0;
}

// ---- Regions ---------------------------------------------------------------

// What the listings use of one region, copied out under its lock.
struct RegionView {
  string name;
  string active;
  string first;  // the first listed manager, empty when the list is
  // Tells an empty list from one whose first entry is an empty text; first alone would look the
  // same in both cases.
  bool has_list = false;
  // Both an empty name and the word "None" mean that no manager is active.
  bool has_active() const { return !active.empty() && !(active == "None"); }
};

RegionView view_of(CvRegion* r) {
  RegionView v;
  r->get_name(v.name);
  r->get_activeRegMgr(v.active);
  Vector<string> list;
  r->get_region_mgr_list(list);
  // The first entry is the one the listings compare with the active manager: equal means the
  // primary serves, different means an alternate does. Later entries are not needed.
  if (list.size() > 0) {
    v.has_list = true;
    v.first = list[0];
  }
  return v;
}

// ---- Formatting --------------------------------------------------------

int clamp(int v, int max) {
  // With a max of 999999, -3 gives 0, 1500000 gives 999999 and 42 stays 42.
  return v < 0 ? 0 : (v > max ? max : v);
}

std::string number(int v, int max) {
  return std::to_string(clamp(v, max));
}

// The width is the one dispRecs holds at the moment of the call, so sizing has to be finished
// before the first header or row is built.
void add(std::string& out, DispSpecs col, const std::string& field, int adj) {
  append_with_width(out, &dispRecs[col], field.c_str(), adj);
}

// Uses the same record as the values under it, so a title and its counts keep one width even after
// the column was resized.
void add_title(std::string& out, DispSpecs col, int adj) {
  string title = ColumnTitle(&dispRecs[col]);
  append_with_width(out, &dispRecs[col], title.c_str(), adj);
}

// A daemon's line of the short cluster listing: label, the daemons
// available over all of them, and the count that follows with what it
// counts (its text ends the line).
void add_daemon_line(std::string& out, const char* label, int avail, int total, int count, const char* what) {
  // The first number is pushed right and the second left, so both close up to the slash: 3 of 12
  // gives nine blanks, "3/12" and eight blanks with the default width of ten. The count column
  // then starts at a fixed place.
  const int max = kClusterCountMax;
  out += label;
  add(out, DSP_CLUSTER_COL1, number(avail, max), RIGHT_ADJUSTED);
  out += "/";
  add(out, DSP_CLUSTER_COL1, number(total, max), LEFT_ADJUSTED);
  add(out, DSP_CLUSTER_COL2, number(count, max), RIGHT_ADJUSTED);
  out += what;
}

// A state column of the short cluster listing and its count.
struct StateTally {
  // One column record serves both lines: its title goes on the first and its width places the
  // count on the second.
  DispSpecs column;
  int count;
};

// A label (ten characters) and its states' titles on one line, then the
// counts under them on the next, each column blank-separated.
void add_states(std::string& out, const char* label, std::initializer_list<StateTally> states) {
  out += label;
  // Empty before the first column and one blank before each later one, so the first column starts
  // right after the label.
  const char* blank = "";
  for (const StateTally& s : states) {
    out += blank;
    add_title(out, s.column, RIGHT_ADJUSTED);
    blank = " ";
  }
  // Ten blanks stand under the label. A label of another length would shift the counts away from
  // their titles.
  out += "\n" + std::string(10, ' ');
  // Starts the separators over, so the counts get the same spacing as the titles above them.
  blank = "";
  for (const StateTally& s : states) {
    out += blank;
    add(out, s.column, number(s.count, kClusterCountMax), RIGHT_ADJUSTED);
    blank = " ";
  }
  out += "\n";
}

// The listings assemble their text in std::string; PrintLine takes the program's own string class,
// hence the conversion.
void print(const std::string& text) {
  PrintLine(string(text.c_str()));
}

// The sentence on the resource manager in use; first takes the one the last
// query connection used.
std::string resource_manager_sentence(bool long_form) {
  // activeResd is read only after this refresh, since the sentence depends on which manager is
  // serving now. A null name is treated as empty.
  RefreshActiveResd();
  const char* active = activeResd ? activeResd : "";
  string text;
  // Any difference from the configured name, case included, is reported as an alternate manager
  // serving. With "hosta" configured and "hostb" active, the text names hosta as defined but
  // unusable and hostb as serving.
  if (!same_text(active, ResourceManager.c_str())) {
    text = long_form ? string::format(
                           "The Resource Manager is defined on %s, but is unusable\n"
                           "Alternate Resource Manager is serving from %s.\n",
                           ResourceManager.c_str(), active)
                     : string::format(
                           "The Resource Manager is defined on %s, but is unusable\n"
                           "Alternate Resource Manager is serving from %s\n",
                           ResourceManager.c_str(), active);
  } else {
    // The long form closes its sentence with a period and adds an empty line here; the short form
    // does neither.
    text = long_form ? string::format("The Resource Manager is defined on %s.\n\n", active)
                     : string::format("The Resource Manager is defined on %s\n", active);
  }
  // The characters are copied into the returned std::string before the local text is destroyed.
  return text.c_str();
}

// A number of -1 goes with an empty title: such a record only gives values a width, and the
// heading over them comes from elsewhere.
void set_rec(DispSpecs col, const char* title, int number, int width) {
  set_disp_rec(&dispRecs[col], title, kSet, number, width);
}

// Any value outside the four cases reads "Unknown". The words are literals, so a caller that
// stores one in a record has to copy it first, because the record's texts are freed later.
const char* scheddStateWord(int state) {
  switch (state) {
    case CVR_JM_AVAIL:
      return "Avail";
    case CVR_JM_DRAINED:
      return "Drained";
    case CVR_JM_DRAINING:
      return "Draining";
    case CVR_JM_DOWN:
      return "Down";
    default:
      return "Unknown";
  }
}

// What the machine-group, region and configuration displays print when they are called with null
// in place of an entry.
void print_separator_line() {
  dprintfx(D_ALWAYS | D_CATALOG, kSet, 74,
           "===============================================================================\n");
}

// One super-node row or header: the first column (none when first < 0),
// the count and the idle columns.
void super_line(int showType, SUPER_STATUS* status, int first) {
  // Header and row put the same blanks between the same columns, one after the name and six before
  // the idle count. A change of spacing in one branch has to be made in the other too.
  std::string out;
  if (showType == SHOW_HEADER) {
    if (first >= 0) add_title(out, static_cast<DispSpecs>(first), LEFT_ADJUSTED);
    out += " ";
    add_title(out, DSP_SUPER_NUMBER_OF_MACHINES, LEFT_ADJUSTED);
    out += "      ";
    add_title(out, DSP_SUPER_IDLE, LEFT_ADJUSTED);
  } else if (showType == SHOW_INFO && status) {
    // Without a name column the row still starts with the blank that would follow it, just as the
    // header does. A null group prints as an empty, padded name.
    if (first >= 0)
      add(out, static_cast<DispSpecs>(first), status->group ? status->group : "", LEFT_ADJUSTED);
    out += " ";
    add(out, DSP_SUPER_NUMBER_OF_MACHINES, number(status->machs_num, kGroupCountMax), LEFT_ADJUSTED);
    out += "      ";
    add(out, DSP_SUPER_IDLE, number(status->idle_machs, kGroupCountMax), LEFT_ADJUSTED);
  } else {
    // Reached for SHOW_SIZING and for SHOW_INFO without a record; returning here avoids printing
    // an empty line.
    return;
  }
  print(out);
}

}  // namespace

// ---- Column records --------------------------------------------------------

void init_default_cluster_disp_recs() {
  // The state records carry titles for the short listing, while the numbered columns and the
  // daemon columns of the long listing carry widths only.
  set_rec(DSP_CLUSTER_STATE_DOWN, "Down", 255, 10);
  set_rec(DSP_CLUSTER_STATE_DRAINED, "Drained", 256, 10);
  set_rec(DSP_CLUSTER_STATE_DRAINING, "Draining", 257, 10);
  set_rec(DSP_CLUSTER_STATE_FLUSH, "Flush", 258, 10);
  set_rec(DSP_CLUSTER_STATE_SUSPEND, "Suspend", 259, 10);
  set_rec(DSP_CLUSTER_STATE_ALTERNATE, "Alternate", 293, 10);
  set_rec(DSP_CLUSTER_COL1, "", -1, 10);
  set_rec(DSP_CLUSTER_COL2, "", -1, 10);
  set_rec(DSP_CLUSTER_MACHINE_NAME, "Name", 260, 25);
  // The long listing writes the heading " schedd   startd" as fixed text, laid out for these
  // widths: "schedd" and three blanks take nine places, the eight of this column and the one blank
  // after it.
  set_rec(DSP_CLUSTER_SCHEDD_STATE, "", -1, 8);
  set_rec(DSP_CLUSTER_STARTD_STATE, "", -1, 8);
  set_rec(DSP_CLUSTER_REGION_MANAGER_STATE, "", -1, 8);
}

void init_default_machine_group_disp_recs() {
  set_rec(DSP_MACHINE_GROUP_NAME, "GROUP_NAME", 261, 25);
  // Thirteen places span the pair printed below this title: six for the available count (COL1),
  // one for the slash and six for the total (COL2). The Startd title covers COL3 and COL4 in the
  // same way. Changing one of these widths means changing the others.
  set_rec(DSP_MACHINE_GROUP_SCHEDD, "   Schedd", 263, 13);
  set_rec(DSP_MACHINE_GROUP_INQ, "InQ", 217, 6);
  set_rec(DSP_MACHINE_GROUP_ACT, "Act", 218, 6);
  set_rec(DSP_MACHINE_GROUP_STARTD, "   Startd", 264, 13);
  set_rec(DSP_MACHINE_GROUP_RUN, "Run", 220, 6);
  set_rec(DSP_MACHINE_GROUP_NUMBER_OF_MACHINES, "NMachs", 262, 6);
  set_rec(DSP_MACHINE_GROUP_COL1, "", -1, 6);
  set_rec(DSP_MACHINE_GROUP_COL2, "", -1, 6);
  set_rec(DSP_MACHINE_GROUP_COL3, "", -1, 6);
  set_rec(DSP_MACHINE_GROUP_COL4, "", -1, 6);
}

void init_default_supernode_disp_recs() {
  // The name column starts at 20 places; the two count columns hold the six digits kGroupCountMax
  // allows.
  set_rec(DSP_SUPER_NODE_NAME, "Supernode", 296, 20);
  set_rec(DSP_SUPER_NUMBER_OF_MACHINES, "NMachs", 300, 6);
  set_rec(DSP_SUPER_IDLE, "Idle", 301, 6);
}

// Sets the NMachs and Idle records to the same values as init_default_supernode_disp_recs, so each
// of the two listings can be set up alone and calling both in either order gives the same result.
void init_default_across_supernode_disp_recs() {
  set_rec(DSP_SUPER_SEGMENT_NAME, "SuperSegment", 297, 20);
  set_rec(DSP_SUPER_SHUFFLE_NAME, "ShuffleExSegment", 298, 20);
  set_rec(DSP_SUPER_SECTOR_NAME, "Sector", 299, 20);
  set_rec(DSP_SUPER_NUMBER_OF_MACHINES, "NMachs", 300, 6);
  set_rec(DSP_SUPER_IDLE, "Idle", 301, 6);
}

// ---- Records -----------------------------------------------------------

void CreateClusterStatusShort(CvCluster* cv_cluster, CLUSTER_STATUS_SHORT* status, string cluster_name,
                              CvRegion** region_array, cvr_resmgr_handle_t* rm_handle) {
  if (!status) return;
  // Starts every count at 0 and every text at null, so parts that are not filled print as zero. It
  // also forgets texts the record held, so a filled record has to be freed before it is used
  // again.
  memset(status, 0, sizeof(*status));
  if (cv_cluster) {
    // Taken straight from the cluster's own machine list, not through a query attribute. The
    // absent machines are subtracted from it when the listing is printed.
    status->total_machine = cv_cluster->get_strings(CV_VarMachineList).size();

    // Only the number of names is kept, so the list is freed at once; the long record keeps the
    // names themselves.
    char** absent = read_texts(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterMachineAbsentList);
    status->absent_machine = count_texts(absent);
    free_texts(absent);

    status->schedd_total = read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterScheddTotal);
    status->schedd_avail = read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterScheddAvailable);
    status->job_steps_in_queue =
        read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterJobStepsInQueue);
    status->startd_total = read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterStartdTotal);
    status->startd_avail = read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterStartdAvailable);
    status->tasks_running = read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterTasksRunning);
    // Owned by the record until FreeClusterStatusShort; null when the read fails.
    status->resource_manager =
        read_text(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterResourceManager);

    // Read for its effect, not its value: it comes before the First and Next reads, here and
    // before both walks of the long record.
    read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterGetUnavailableMachineList);
    for (CvMachine* m = read_machine(rm_handle, cv_cluster, CVR_ClusterGetFirstUnavailableMachine); m;
         m = read_machine(rm_handle, cv_cluster, CVR_ClusterGetNextUnavailableMachine)) {
      // The two daemons are tallied apart, so one machine can add to a startd count and to a
      // schedd count. A daemon that does not run on the machine adds to neither.
      if (read_int(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineStartdRunsHere)) {
        char* state = read_text(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineStartdState);
        int running = read_int(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineStartdRunningJobs);
        // "Drain" covers two cases that the running jobs tell apart: with 0 jobs the daemon counts
        // as drained, with 2 as draining. Other states, and one that could not be read, are not
        // counted.
        if (text_is(state, "Down"))
          status->startd_down++;
        else if (text_is(state, "Drain"))
          (running == 0 ? status->startd_drained : status->startd_draining)++;
        else if (text_is(state, "Suspend"))
          status->startd_suspend++;
        free(state);
      }
      if (read_int(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineScheddRunsHere)) {
        // The schedd state is a code that already separates draining from drained, so no job count
        // is needed. Any other code adds to no count.
        switch (read_int(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineScheddState)) {
          case CVR_JM_DRAINING:
            status->schedd_draining++;
            break;
          case CVR_JM_DOWN:
            status->schedd_down++;
            break;
          case CVR_JM_DRAINED:
            status->schedd_drained++;
            break;
          default:
            break;
        }
      }
    }
  }

  // Regions are counted even when no cluster was given. A null array leaves the region counts at
  // 0; otherwise a null entry ends it.
  if (!region_array) return;
  for (CvRegion** r = region_array; *r; ++r) {
    RegionView v = view_of(*r);
    bool active = v.has_active();
    bool differs = !(v.active == v.first);
    // Down is about the first listed manager, not the whole region. With "a" listed first, "a"
    // active adds only to the active count; "b" active adds to down, alternate and active; no
    // active manager adds only to down.
    if (!active || !v.has_list || differs) status->region_manager_down++;
    if (active && v.has_list && differs) status->region_manager_alternate++;
    status->region_total++;
    if (active) status->active_region_manager++;
  }
}

// Walks the unavailable machines twice, first to count them and then to fill three parallel arrays
// in which the same index means the same machine. FreeClusterStatusLong releases everything stored
// here.
void CreateClusterStatusLong(CvCluster* cv_cluster, CLUSTER_STATUS_LONG* status, string cluster_name,
                             cvr_resmgr_handle_t* rm_handle) {
  if (!status) return;
  memset(status, 0, sizeof(*status));
  // Stored before the cluster is tested, so the record has a name even when there is no cluster to
  // read.
  status->cluster_name = copy_text(cluster_name.c_str());
  if (!cv_cluster) return;

  CvError* err = nullptr;
  char** absent = nullptr;
  // Calls CvsGetData directly because a failure here is not turned into an empty value as in
  // read_texts: the error is explained and the program ends with status 1.
  if (CvsGetData(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterMachineAbsentList, &absent, &err) !=
      CVR_API_OK) {
    if (err) CvError::explain(err, D_ALWAYS);
    delete err;
    exit(1);
  }
  status->absent_machine_names = absent;
  status->resource_manager = read_text(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterResourceManager);

  int n = 0;
  read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterGetUnavailableMachineList);
  for (CvMachine* m = read_machine(rm_handle, cv_cluster, CVR_ClusterGetFirstUnavailableMachine); m;
       m = read_machine(rm_handle, cv_cluster, CVR_ClusterGetNextUnavailableMachine))
    ++n;

  // The extra slot, zeroed by calloc, is the null that ends each list for free_texts and for the
  // display loop. With no unavailable machine there is still one null slot, so the arrays are
  // empty lists and a null from calloc can only mean that memory ran out.
  const size_t slots = static_cast<size_t>(n) + 1;
  status->unavailable_machine_names = static_cast<char**>(calloc(slots, sizeof(char*)));
  status->unavailable_machine_schedd_states = static_cast<char**>(calloc(slots, sizeof(char*)));
  status->unavailable_machine_startd_states = static_cast<char**>(calloc(slots, sizeof(char*)));
  if (!status->unavailable_machine_names || !status->unavailable_machine_schedd_states ||
      !status->unavailable_machine_startd_states)
    OutOfMemory();

  // The second walk fills no more rows than the first counted.
  read_int(rm_handle, CVR_CLUSTER_QUERY, cv_cluster, CVR_ClusterGetUnavailableMachineList);
  // Should the second walk end early, the remaining slots stay null and the lists simply end
  // sooner. The test j < n keeps the last slot null if the walk grows.
  int j = 0;
  for (CvMachine* m = read_machine(rm_handle, cv_cluster, CVR_ClusterGetFirstUnavailableMachine); m && j < n;
       m = read_machine(rm_handle, cv_cluster, CVR_ClusterGetNextUnavailableMachine), ++j) {
    char* name = read_text(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineName);
    // A null here would end the list at this row, both for the display and for free_texts, which
    // would then not reach the later names.
    status->unavailable_machine_names[j] = name ? name : copy_text("");

    // The word for a machine on which this daemon does not run; the state is asked for only when
    // it does.
    const char* schedd = "NC";
    if (read_int(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineScheddRunsHere))
      schedd = scheddStateWord(read_int(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineScheddState));
    status->unavailable_machine_schedd_states[j] = copy_text(schedd);

    char* startd = nullptr;
    if (!read_int(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineStartdRunsHere)) {
      startd = copy_text("NC");
    } else {
      startd = read_text(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineStartdState);
      // The same split as in the short record, by running jobs. The text that was read is freed
      // before the pointer takes the replacement word.
      if (text_is(startd, "Drain")) {
        free(startd);
        bool running = read_int(rm_handle, CVR_MACHINES_QUERY, m, CVR_MachineStartdRunningJobs) != 0;
        startd = copy_text(running ? "Draining" : "Drained");
      } else if (!startd) {
        // An unread state becomes an empty text, since a null slot would make free_texts stop
        // before the later states.
        startd = copy_text("");
      }
    }
    status->unavailable_machine_startd_states[j] = startd;
  }
}

void CreateMachineGroupStatusShort(CvMachineGroup* cv_machinegroup, MACHINE_GROUP_STATUS_SHORT* status,
                                   cvr_resmgr_handle_t* rm_handle) {
  if (!status) return;
  memset(status, 0, sizeof(*status));
  if (!cv_machinegroup) return;
  const cvr_query_type_t k = CVR_MACHINE_GROUP_QUERY;
  void* g = cv_machinegroup;
  status->machine_group_name = read_text(rm_handle, k, g, CVR_MachineGroupName);
  status->schedd_avail = read_int(rm_handle, k, g, CVR_MachineGroupScheddAvail);
  status->schedd_total = read_int(rm_handle, k, g, CVR_MachineGroupScheddTotal);
  status->schedd_total_job_steps = read_int(rm_handle, k, g, CVR_MachineGroupScheddTotalJobSteps);
  // Four int counts can add up to more than an int holds: 2000000000 four times is 8000000000. The
  // sum is therefore kept in a long long and goes through saturate before it reaches the int
  // field.
  long long scheduled = 0;
  scheduled += read_int(rm_handle, k, g, CVR_MachineGroupScheddStepPending);
  scheduled += read_int(rm_handle, k, g, CVR_MachineGroupScheddStepRemovePending);
  scheduled += read_int(rm_handle, k, g, CVR_MachineGroupScheddStepStarting);
  scheduled += read_int(rm_handle, k, g, CVR_MachineGroupScheddRunningJobs);
  // The number under "Act": 2 pending, 0 remove-pending, 1 starting and 4 running steps give 7.
  status->jobs_scheduled = saturate(scheduled);
  status->startd_avail = read_int(rm_handle, k, g, CVR_MachineGroupStartdAvail);
  status->startd_total = read_int(rm_handle, k, g, CVR_MachineGroupStartdTotal);
  status->startd_total_running_tasks = read_int(rm_handle, k, g, CVR_MachineGroupStartdTotalRunningTasks);
  status->number_of_machines = read_int(rm_handle, k, g, CVR_MachineGroupNumMachs);
}

// Builds one row for a set of machines instead of a group. There are no group totals to ask for,
// so the counts are added up from the attributes of each machine. The result is printed and freed
// like any other group record.
void CreateMachineGroupStatusShort(Vector<CvMachine*> other_machines, MACHINE_GROUP_STATUS_SHORT* status,
                                   cvr_resmgr_handle_t* rm_handle) {
  if (!status) return;
  memset(status, 0, sizeof(*status));
  status->machine_group_name = copy_text("OTHERS");
  const cvr_query_type_t k = CVR_MACHINES_QUERY;
  // Sums over many machines may pass the int range, so they are collected in 64 bits and saturated
  // once after the loop.
  long long job_steps = 0, scheduled = 0, running_tasks = 0;
  int machines = 0;
  for (int i = 0; i < other_machines.size(); ++i) {
    CvMachine* m = other_machines[i];
    // A null entry is left out of the machine count as well, which is why machines is counted here
    // and not taken from the vector's size.
    if (!m) continue;
    ++machines;
    if (read_int(rm_handle, k, m, CVR_MachineScheddState) != CVR_JM_DOWN) status->schedd_avail++;
    if (read_int(rm_handle, k, m, CVR_MachineScheddRunsHere)) status->schedd_total++;
    job_steps += read_int(rm_handle, k, m, CVR_MachineScheddTotalJobs);
    scheduled += read_int(rm_handle, k, m, CVR_MachineScheddStepPending);
    scheduled += read_int(rm_handle, k, m, CVR_MachineScheddStepRemovePending);
    scheduled += read_int(rm_handle, k, m, CVR_MachineScheddStepStarting);
    scheduled += read_int(rm_handle, k, m, CVR_MachineScheddStepRunning);
    char* state = read_text(rm_handle, k, m, CVR_MachineStartdState);
    if (!text_is(state, "Down")) status->startd_avail++;
    free(state);
    if (read_int(rm_handle, k, m, CVR_MachineStartdRunsHere)) status->startd_total++;
    running_tasks += read_int(rm_handle, k, m, CVR_MachineStartdRunningJobs);
  }
  status->schedd_total_job_steps = saturate(job_steps);
  status->jobs_scheduled = saturate(scheduled);
  status->startd_total_running_tasks = saturate(running_tasks);
  status->number_of_machines = machines;
}

namespace {

// "Word(count) " for each positive count, in order; the last entry may
// close without the blank.
struct StateCount {
  // The attribute that holds the count, and the texts printed before and after it.
  cvr_data_specification spec;
  const char* open;
  const char* close;
};

// Counts of Down 0, Idle 2 and Busy 1 give "Idle(2) Busy(1)". A zero count or a failed read leaves
// its word out, and with nothing to show the result is an empty text, not null. The caller owns
// it.
char* state_text(cvr_resmgr_handle_t* rm, void* g, const StateCount* counts, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    int c = read_int(rm, CVR_MACHINE_GROUP_QUERY, g, counts[i].spec);
    if (c <= 0) continue;
    out += counts[i].open;
    out += std::to_string(c);
    out += counts[i].close;
  }
  return copy_text(out.c_str());
}

}  // namespace

void CreateMachineGroupStatusLong(CvMachineGroup* cv_machinegroup, MACHINE_GROUP_STATUS_LONG* status,
                                  cvr_resmgr_handle_t* rm_handle) {
  // The record is not cleared here, unlike in the other Create functions, so it has to arrive
  // zeroed or just released by FreeMachineGroupStatusLong: island is freed below before it is set,
  // and the other texts are overwritten. A null argument leaves the record as it was.
  if (!status || !cv_machinegroup) return;
  const cvr_query_type_t k = CVR_MACHINE_GROUP_QUERY;
  void* g = cv_machinegroup;
  status->name = read_text(rm_handle, k, g, CVR_MachineGroupName);
  status->machine_list = read_text(rm_handle, k, g, CVR_MachineGroupRange);
  status->number_of_machines = read_int(rm_handle, k, g, CVR_MachineGroupNumMachs);
  status->configured_classes = join_texts(read_texts(rm_handle, k, g, CVR_MachineGroupConfiguredClassList));

  // The pool list is an array of ints with no end mark, so its length is a separate attribute and
  // has to be read with it. Pools 1 and 3 give "1 3 "; when the list itself cannot be read, the
  // null test skips the loop whatever length was given.
  int pools = read_int(rm_handle, k, g, CVR_MachineGroupPoolListSize);
  int* pool = nullptr;
  CvError* err = nullptr;
  if (CvsGetData(rm_handle, k, g, CVR_MachineGroupPoolList, &pool, &err) != CVR_API_OK) pool = nullptr;
  drop(err);
  std::string pool_text;
  for (int i = 0; pool && i < pools; ++i) pool_text += std::to_string(pool[i]) + " ";
  free(pool);
  status->pool = copy_text(pool_text.c_str());

  status->feature = join_texts(read_texts(rm_handle, k, g, CVR_MachineGroupFeatureList));
  status->max_starters = read_int(rm_handle, k, g, CVR_MachineGroupMaxStarters);
  status->max_dstg_starters = read_int(rm_handle, k, g, CVR_MachineGroupMaxDstgStarters);
  status->prestarted_starters = read_int(rm_handle, k, g, CVR_MachineGroupPrestartedStarters);
  status->speed = read_double(rm_handle, k, g, CVR_MachineGroupMachineSpeed);
  status->machine_mode = read_text(rm_handle, k, g, CVR_MachineGroupMachineMode);
  status->reservation_permitted = read_int(rm_handle, k, g, CVR_MachineGroupReservationPermitted);
  status->region = read_text(rm_handle, k, g, CVR_MachineGroupRegion);
  status->explicitly_defined =
      join_texts(read_texts(rm_handle, k, g, CVR_MachineGroupExplicitlyDefinedMachines));
  status->startd_avail = read_int(rm_handle, k, g, CVR_MachineGroupStartdAvail);

  // The order of the rows is the order of the words in the printed state. Busy closes without a
  // blank because nothing can follow it.
  static const StateCount kStartd[] = {
      {CVR_MachineGroupStartdDown, "Down(", ") "}, {CVR_MachineGroupStartdSuspend, "Suspend(", ") "},
      {CVR_MachineGroupStartdIdle, "Idle(", ") "}, {CVR_MachineGroupStartdRunning, "Running(", ") "},
      {CVR_MachineGroupStartdBusy, "Busy(", ")"},
  };
  // The number of rows is passed by hand, 5 here and 4 for kSchedd, so it has to change when a row
  // is added or removed.
  status->state = state_text(rm_handle, g, kStartd, 5);
  status->running_tasks = read_int(rm_handle, k, g, CVR_MachineGroupStartdTotalRunningTasks);
  status->schedd_avail = read_int(rm_handle, k, g, CVR_MachineGroupScheddAvail);

  static const StateCount kSchedd[] = {
      {CVR_MachineGroupScheddDown, "Down(", ") "},
      {CVR_MachineGroupScheddDrained, "Drained(", ") "},
      {CVR_MachineGroupScheddDraining, "Draining(", ") "},
      {CVR_MachineGroupScheddRunning, "Running(", ") "},
  };
  status->schedd_state = state_text(rm_handle, g, kSchedd, 4);

  status->schedd_running = read_int(rm_handle, k, g, CVR_MachineGroupScheddRunningJobs);
  status->starting = read_int(rm_handle, k, g, CVR_MachineGroupScheddStepStarting);
  status->pending = read_int(rm_handle, k, g, CVR_MachineGroupScheddStepPending);
  status->idle = read_int(rm_handle, k, g, CVR_MachineGroupScheddStepIdle);
  status->unexpanded = read_int(rm_handle, k, g, CVR_MachineGroupScheddStepUnexpanded);
  status->held = read_int(rm_handle, k, g, CVR_MachineGroupScheddStepHeld);
  status->removed = read_int(rm_handle, k, g, CVR_MachineGroupScheddStepRemoved);
  status->remove_pending = read_int(rm_handle, k, g, CVR_MachineGroupScheddStepRemovePending);
  status->completed = read_int(rm_handle, k, g, CVR_MachineGroupScheddStepCompleted);
  status->total_jobs = read_int(rm_handle, k, g, CVR_MachineGroupScheddTotalJobSteps);
  status->running_steps = read_int(rm_handle, k, g, CVR_MachineGroupScheddRunningJobs);

  // Releases an earlier island before the pointer is replaced; on a zeroed record this frees null,
  // which does nothing.
  free(status->island);
  status->island = read_text(rm_handle, k, g, CVR_MachineGroupIsland);
}

void CreateEnergyCoeffsStatusShort(CvCluster* cv_cluster, ENERGY_COEFFS_STATUS* status_vec,
                                   string cluster_name) {
  // Without a cluster status there is nothing to copy and the record stays unchanged.
  if (!cv_cluster || !status_vec || !cv_cluster->status()) return;
  // Rows are appended to what the vector already holds, so the record should start out empty;
  // filling it twice would list each frequency twice.
  for (const EnergyCoefficientRow& row : cv_cluster->status()->energy_coefficients) {
    ENERGY_COEFFICIENTS e;
    e.power_frequency = row.power_frequency;
    e.power_factor_a = row.factor_a;
    e.power_factor_b = row.factor_b;
    e.power_factor_c = row.factor_c;
    e.power_factor_d = row.factor_d;
    e.power_factor_e = row.factor_e;
    e.power_factor_f = row.factor_f;
    status_vec->energy_coefficients.insert(e);
  }
}

// ---- Listings ----------------------------------------------------------

void DisplayClusterShortFormat(int showType, CLUSTER_STATUS_SHORT* status) {
  // The short listing has no header or sizing stage, so those calls print nothing.
  if (showType != SHOW_INFO || !status) return;
  const int max = kClusterCountMax;
  std::string out = "Active   ";
  // With 40 machines of which 3 are absent this line shows 37/40. Should more be absent than
  // listed, number() prints 0, not a negative count.
  add(out, DSP_CLUSTER_COL1, number(status->total_machine - status->absent_machine, max), RIGHT_ADJUSTED);
  out += "/" + number(status->total_machine, max) + "\n";

  add_daemon_line(out, "Schedd   ", status->schedd_avail, status->schedd_total, status->job_steps_in_queue,
                  " job steps\n");
  add_daemon_line(out, "Startd   ", status->startd_avail, status->startd_total, status->tasks_running,
                  " running tasks\n");

  // Nine characters, like the padded labels of the three lines above, so that the slashes stand
  // under one another.
  out += "RegionMgr";
  add(out, DSP_CLUSTER_COL1, number(status->active_region_manager, max), RIGHT_ADJUSTED);
  out += "/" + number(status->region_total, max) + "\n";

  out += resource_manager_sentence(false);
  out += "\n\n";

  // Ten characters and the width of the Down column put this number right above the Down counts of
  // the tables that follow.
  out += "Absent:   ";
  add(out, DSP_CLUSTER_STATE_DOWN, number(status->absent_machine, max), RIGHT_ADJUSTED);
  out += "\n";

  add_states(out, "Startd:   ",
             {{DSP_CLUSTER_STATE_DOWN, status->startd_down}, {DSP_CLUSTER_STATE_SUSPEND, status->startd_suspend}});
  add_states(out, "Schedd:   ",
             {{DSP_CLUSTER_STATE_DOWN, status->schedd_down},
              {DSP_CLUSTER_STATE_DRAINED, status->schedd_drained},
              {DSP_CLUSTER_STATE_DRAINING, status->schedd_draining}});
  add_states(out, "RegionMgr:",
             {{DSP_CLUSTER_STATE_DOWN, status->region_manager_down},
              {DSP_CLUSTER_STATE_ALTERNATE, status->region_manager_alternate}});
  // The whole listing is built first and printed in one call.
  print(out);
}

void DisplayClusterLongFormat(int showType, CLUSTER_STATUS_LONG* status, CvRegion** region_array) {
  if (!status) return;
  char** names = status->unavailable_machine_names;
  if (showType == SHOW_SIZING) {
    // Offers every name to the column record. This pass has to come before SHOW_INFO, which pads
    // the names with the width found here.
    for (int i = 0; names && names[i]; ++i) resize_disp_rec(&dispRecs[DSP_CLUSTER_MACHINE_NAME], names[i]);
    return;
  }
  if (showType != SHOW_INFO) return;

  std::string out;
  // With no unavailable machines the table is left out, heading included, and the listing starts
  // with the absent machines or the resource manager.
  if (names && names[0]) {
    add_title(out, DSP_CLUSTER_MACHINE_NAME, LEFT_ADJUSTED);
    out += " schedd   startd\n";
    char** schedd = status->unavailable_machine_schedd_states;
    char** startd = status->unavailable_machine_startd_states;
    // The null after the last name ends the loop for all three arrays, which have the same number
    // of rows.
    for (int i = 0; names[i]; ++i) {
      add(out, DSP_CLUSTER_MACHINE_NAME, names[i], LEFT_ADJUSTED);
      out += " ";
      add(out, DSP_CLUSTER_SCHEDD_STATE, schedd && schedd[i] ? schedd[i] : "", LEFT_ADJUSTED);
      out += " ";
      add(out, DSP_CLUSTER_STARTD_STATE, startd && startd[i] ? startd[i] : "", LEFT_ADJUSTED);
      out += " \n";
    }
    out += "\n";
  }

  int absent = count_texts(status->absent_machine_names);
  if (absent > 0) {
    out += std::to_string(absent) + " machines are absent:\n";
    for (int i = 0; i < absent; ++i) out += std::string("    ") + status->absent_machine_names[i] + "\n";
    out += "\n";
  }

  out += resource_manager_sentence(true);
  out += "\n\n";

  // A null array means no region lines; otherwise a null entry ends the array.
  for (CvRegion** r = region_array; r && *r; ++r) {
    RegionView v = view_of(*r);
    bool active = v.has_active();
    // The has_list test matters because first is empty when the region lists no manager. With "a"
    // listed first and active, one sentence is printed. With "b" active, "a" is called unusable
    // and a second sentence names "b" as the alternate. With none active, the second sentence says
    // that nobody serves the region.
    bool primary = active && v.has_list && Machine::nameCompare(v.active.c_str(), v.first.c_str()) == 0;
    out += std::string("The Region Manager for ") + v.name.c_str() + " is defined on ";
    if (primary)
      out += v.active.c_str();
    else
      out += std::string(v.first.c_str()) + " but is unusable";
    out += ".\n";
    if (!active)
      out += std::string("There is no Region Manager serving ") + v.name.c_str() + ".\n";
    else if (v.has_list && !primary)
      out += std::string("Alternate Region Manager is serving from ") + v.active.c_str() + ".\n";
  }
  print(out);
}

void DisplayMachineGroupShortFormat(int showType, MACHINE_GROUP_STATUS_SHORT* status) {
  const int max = kGroupCountMax;
  if (showType == SHOW_HEADER) {
    std::string out;
    // Walks the DispSpecs values from the name to the machine count, so their order is the order
    // of the titles. The SHOW_INFO branch spells out its fields by hand and has to follow the same
    // order: name, Schedd, InQ, Act, Startd, Run, NMachs.
    for (int col = DSP_MACHINE_GROUP_NAME; col <= DSP_MACHINE_GROUP_NUMBER_OF_MACHINES; ++col) {
      add_title(out, static_cast<DispSpecs>(col), LEFT_ADJUSTED);
      out += " ";
    }
    print(out);
  } else if (showType == SHOW_SIZING && status) {
    // Only the name column fits itself to the data; the counts are clamped to six digits and need
    // no sizing.
    resize_disp_rec(&dispRecs[DSP_MACHINE_GROUP_NAME], status->machine_group_name);
  } else if (showType == SHOW_INFO && status) {
    std::string out;
    const char* name = status->machine_group_name ? status->machine_group_name : "";
    add(out, DSP_MACHINE_GROUP_NAME, name, LEFT_ADJUSTED);
    out += " ";
    // The pair and its slash fill the thirteen places of the Schedd title, so the single blank
    // after it lines up with the one in the header.
    add(out, DSP_MACHINE_GROUP_COL1, number(status->schedd_avail, max), RIGHT_ADJUSTED);
    out += "/";
    add(out, DSP_MACHINE_GROUP_COL2, number(status->schedd_total, max), LEFT_ADJUSTED);
    out += " ";
    add(out, DSP_MACHINE_GROUP_INQ, number(status->schedd_total_job_steps, max), LEFT_ADJUSTED);
    out += " ";
    add(out, DSP_MACHINE_GROUP_ACT, number(status->jobs_scheduled, max), LEFT_ADJUSTED);
    out += " ";
    add(out, DSP_MACHINE_GROUP_COL3, number(status->startd_avail, max), RIGHT_ADJUSTED);
    out += "/";
    add(out, DSP_MACHINE_GROUP_COL4, number(status->startd_total, max), LEFT_ADJUSTED);
    out += " ";
    add(out, DSP_MACHINE_GROUP_RUN, number(status->startd_total_running_tasks, max), LEFT_ADJUSTED);
    out += " ";
    add(out, DSP_MACHINE_GROUP_NUMBER_OF_MACHINES, number(status->number_of_machines, max), LEFT_ADJUSTED);
    print(out);
  }
}

void DisplayMachineGroupLongFormat(MACHINE_GROUP_STATUS_LONG* status) {
  if (!status) {
    print_separator_line();
    return;
  }
  // Printing a null with %s is undefined, so a text that could not be read is shown as empty.
  auto t = [](const char* s) { return s ? s : ""; };
  // Each call passes the set, a message number and its default text. The numbered arguments (%1$s)
  // let a catalog text place them as it needs, so the argument types have to agree with the
  // catalog entry of that number.
  const DebugFlags f = D_ALWAYS | D_CATALOG;
  dprintfx(f, kSet, 8, "Name                = %1$s\n", t(status->name));
  dprintfx(f, kSet, 265, "Machine List        = %1$s\n", t(status->machine_list));
  dprintfx(f, kSet, 266, "Number of Machines  = %1$d\n", status->number_of_machines);
  dprintfx(f, kSet, 267, "ConfiguredClasses   = %1$s\n", t(status->configured_classes));
  dprintfx(f, kSet, 268, "Pool                = %1$s\n", t(status->pool));
  dprintfx(f, kSet, 269, "Feature             = %1$s\n", t(status->feature));
  dprintfx(f, kSet, 270, "Max_Starters        = %1$d\n", status->max_starters);
  dprintfx(f, kSet, 271, "Max_Dstg_Starters   = %1$d\n", status->max_dstg_starters);
  dprintfx(f, kSet, 272, "Prestarted_Starters = %1$d\n", status->prestarted_starters);
  dprintfx(f, kSet, 292, "Machine Mode        = %1$s\n", t(status->machine_mode));
  dprintfx(f, kSet, 273, "Speed               = %1$f\n", status->speed);
  dprintfx(f, kSet, 274, "ReservationPermitted= %1$s\n", status->reservation_permitted ? "T" : "F");
  dprintfx(f, kSet, 275, "Region              = %1$s\n", t(status->region));
  dprintfx(f, kSet, 305, "Island              = %1$s\n", t(status->island));
  dprintfx(f, kSet, 276, "Explicitly Defined  = %1$s\n", t(status->explicitly_defined));
  dprintfx(f, kSet, 277, "StartdAvail         = %1$d\n", status->startd_avail);
  dprintfx(f, kSet, 278, "State               = %1$s\n", t(status->state));
  dprintfx(f, kSet, 279, "Running Tasks       = %1$d\n", status->running_tasks);
  dprintfx(f, kSet, 280, "ScheddAvail         = %1$d\n", status->schedd_avail);
  dprintfx(f, kSet, 281, "ScheddState         = %1$s\n", t(status->schedd_state));
  dprintfx(f, kSet, 282, "ScheddRunning       = %1$d\n", status->schedd_running);
  dprintfx(f, kSet, 283, "Pending             = %1$d\n", status->pending);
  dprintfx(f, kSet, 284, "Starting            = %1$d\n", status->starting);
  dprintfx(f, kSet, 285, "Idle                = %1$d\n", status->idle);
  dprintfx(f, kSet, 286, "Unexpanded          = %1$d\n", status->unexpanded);
  dprintfx(f, kSet, 287, "Held                = %1$d\n", status->held);
  dprintfx(f, kSet, 288, "Removed             = %1$d\n", status->removed);
  dprintfx(f, kSet, 289, "RemovePending       = %1$d\n", status->remove_pending);
  dprintfx(f, kSet, 290, "Completed           = %1$d\n", status->completed);
  dprintfx(f, kSet, 291, "TotalJobs           = %1$d\n", status->total_jobs);
}

void DisplayRegionFormat(REGION_STATUS* status) {
  if (!status) {
    print_separator_line();
    return;
  }
  // Has no D_CATALOG flag, so the format follows directly, without a set and a message number.
  dprintfx(D_ALWAYS, "%s: %s\n", status->name ? status->name : "",
           status->active_region_mgr ? status->active_region_mgr : "");
}

// Shares its layout with the segment, shuffle and sector listings through super_line and differs
// only in the name column.
void DisplaySuperFormat(int showType, SUPER_STATUS* status) {
  super_line(showType, status, DSP_SUPER_NODE_NAME);
}

// tlno is the row of CvsSuperTables::across being listed and only selects the name column: 0
// segments, 1 shuffle-exchange segments, 2 sectors. Another value prints the counts without a
// name.
void DisplayAcrossSuperFormat(int showType, SUPER_STATUS* status, int tlno) {
  int first = -1;
  if (tlno == 0)
    first = DSP_SUPER_SEGMENT_NAME;
  else if (tlno == 1)
    first = DSP_SUPER_SHUFFLE_NAME;
  else if (tlno == 2)
    first = DSP_SUPER_SECTOR_NAME;
  super_line(showType, status, first);
}

void DisplayEnergyCoeffsStatusShort(int showType, ENERGY_COEFFS_STATUS* status) {
  if (showType != SHOW_INFO || !status) return;
  std::string out;
  for (int i = 0; i < status->energy_coefficients.size(); ++i) {
    const ENERGY_COEFFICIENTS& e = status->energy_coefficients[i];
    // The frequency is in kilohertz; out-of-range values (and NaN) are
    // clamped before the integer truncation so it is always defined.
    double ghz = 0;
    // 3300000 prints as 3.30 and 12000000 as 9.00. The upper limit is tested before the cast,
    // because converting a double too large for an int is undefined. Negative values and NaN fail
    // both tests and keep the 0.
    if (e.power_frequency >= 9000000.0)
      ghz = 9.0;
    else if (e.power_frequency > 0)
      ghz = static_cast<double>(static_cast<int>(e.power_frequency)) / 1000000.0;
    out += "Frequency: ";
    out += string::format("%.2f GHZ\n", ghz).c_str();
    out += "Coefficients: ";
    out += string::format("A = %.2f  B = %.2f  C = %.2f  D = %.2f  E = %.2f  F = %.2f\n", e.power_factor_a,
                          e.power_factor_b, e.power_factor_c, e.power_factor_d, e.power_factor_e,
                          e.power_factor_f)
               .c_str();
    out += "\n";
  }
  // Added even when there are no rows, so an empty record prints only this line break.
  out += "\n";
  print(out);
}

// A missing value prints the separator as well, not the key alone; an entry with nothing set has
// to come with an empty text to be shown as "key = ".
void DisplayConfigEntryLongFormat(const char* key, const char* value) {
  if (!key || !value) {
    print_separator_line();
    return;
  }
  dprintfx(D_ALWAYS, "%s = %s\n", key, value);
}

// ---- Freeing -----------------------------------------------------------

void FreeClusterStatusShort(CLUSTER_STATUS_SHORT* status) {
  if (!status) return;
  // CreateClusterStatusShort leaves central_manager null, so this frees something only if a caller
  // has filled the field.
  free(status->central_manager);
  free(status->resource_manager);
  // Nulls the freed pointers, so freeing the record a second time does no harm.
  memset(status, 0, sizeof(*status));
}

void FreeClusterStatusLong(CLUSTER_STATUS_LONG* status) {
  if (!status) return;
  // Each list has to end with a null, and its entries and the array itself have to come from
  // malloc or calloc.
  free_texts(status->unavailable_machine_names);
  free_texts(status->unavailable_machine_schedd_states);
  free_texts(status->unavailable_machine_startd_states);
  free_texts(status->absent_machine_names);
  free(status->central_manager);
  free(status->resource_manager);
  free(status->cluster_name);
  memset(status, 0, sizeof(*status));
}

void FreeMachineGroupStatusShort(MACHINE_GROUP_STATUS_SHORT* status) {
  if (!status) return;
  // Serves both ways of filling the record, because the "OTHERS" name is a malloc'd copy too.
  free(status->machine_group_name);
  memset(status, 0, sizeof(*status));
}

void FreeMachineGroupStatusLong(MACHINE_GROUP_STATUS_LONG* status) {
  if (!status) return;
  // Names every text that CreateMachineGroupStatusLong allocates. A new text field has to be added
  // here as well, or it leaks.
  char* texts[] = {status->name,
                   status->machine_list,
                   status->configured_classes,
                   status->pool,
                   status->feature,
                   status->machine_mode,
                   status->region,
                   status->explicitly_defined,
                   status->state,
                   status->schedd_state,
                   status->island};
  for (char* t : texts) free(t);
  // Needed before the record is filled again: the Create function frees island, and a pointer left
  // over from here would be freed twice.
  memset(status, 0, sizeof(*status));
}

void FreeRegionStatus(REGION_STATUS* status) {
  if (!status) return;
  // Both texts belong to the record, so whoever fills it has to store malloc'd copies, not
  // literals.
  free(status->name);
  free(status->active_region_mgr);
  memset(status, 0, sizeof(*status));
}

void FreeSuperStatus(SUPER_STATUS* status) {
  if (!status) return;
  // The zeroing that follows turns the slot back into an unused one, since a null group name marks
  // it so.
  free(status->group);
  memset(status, 0, sizeof(*status));
}
