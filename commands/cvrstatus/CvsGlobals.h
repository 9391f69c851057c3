// The program state of cvrstatus: the globals that the option reading sets
// and the record builders and listings read, the column table of the
// listings (dispRecs, indexed by DispSpecs) and the few messages every part
// of the command prints.
//
// Ownership: the globals are defined in CvsGlobals.cpp and live for the run;
// the main flow sets them before any record is built. `activeResd` is a
// malloc'd copy the listings may replace; `non_admin_machines` is filled by
// the summary builder and printed by the summary.
// Thread safety: none; cvrstatus is single-threaded.
// Failure results: OutOfMemory and InternalErrors end the program (exit 1).
#pragma once

#include <nl_types.h>

// ShowTypes and the messages that end a command.
#include "api/common/CommandSupport.h"
#include "api/common/DisplayRecord.h"
#include "api/query/QueryApi.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class Printer;
class ResourceManagerApiProcess;

// The columns of every listing, in catalogue set 16.
enum DispSpecs {
  DSP_STD_MACHINE_NAME = 0,
  DSP_STD_SCHEDD_AVAIL,
  DSP_STD_JOBS_INQ,
  DSP_STD_JOBS_DISPATCH,
  DSP_STD_STARTD_STATE,
  DSP_STD_LOAD_AVERAGE,
  DSP_STD_KBDD_IDLE,
  DSP_STD_ARCHITECTURE,
  DSP_STD_OP_SYS,
  DSP_STD_SUPER_NODE,
  DSP_CR_MACHINE_NAME,
  DSP_CR_CONSUMABLE_RES,
  DSP_CAT_MACHINE_NAME,
  DSP_CAT_SCHEDD_AVAIL,
  DSP_CAT_STARTD_AVAIL,
  DSP_CAT_SCHEDD_STATE,
  DSP_CAT_STARTD_STATE,
  DSP_CAT_JOBS_INQ,
  DSP_CAT_JOBS_DISPATCH,
  DSP_CAT_JOBS_RUNNING,
  DSP_CAT_LOAD_AVERAGE,
  DSP_CAT_KBDD_IDLE,
  DSP_CAT_OP_SYS,
  DSP_CAT_ARCHITECTURE,
  DSP_CAT_VIRT_MEMORY,
  DSP_CAT_REAL_MEMORY,
  DSP_CAT_AVAIL_DISK,
  DSP_CAT_NO_OF_CPUS,
  DSP_CAT_CUSTOM_METRIC,
  DSP_CLUSTER_STATE_DOWN,  // 29
  DSP_CLUSTER_STATE_DRAINED,
  DSP_CLUSTER_STATE_DRAINING,
  DSP_CLUSTER_STATE_FLUSH,
  DSP_CLUSTER_STATE_SUSPEND,
  DSP_CLUSTER_STATE_ALTERNATE,
  DSP_CLUSTER_COL1,
  DSP_CLUSTER_COL2,
  DSP_CLUSTER_MACHINE_NAME,  // 37
  DSP_CLUSTER_SCHEDD_STATE,
  DSP_CLUSTER_STARTD_STATE,
  DSP_CLUSTER_REGION_MANAGER_STATE,
  DSP_MACHINE_GROUP_NAME,  // 41
  DSP_MACHINE_GROUP_SCHEDD,
  DSP_MACHINE_GROUP_INQ,
  DSP_MACHINE_GROUP_ACT,
  DSP_MACHINE_GROUP_STARTD,
  DSP_MACHINE_GROUP_RUN,
  DSP_MACHINE_GROUP_NUMBER_OF_MACHINES,
  DSP_MACHINE_GROUP_COL1,  // 48
  DSP_MACHINE_GROUP_COL2,
  DSP_MACHINE_GROUP_COL3,
  DSP_MACHINE_GROUP_COL4,
  DSP_SUPER_NODE_NAME,  // 52
  DSP_SUPER_SEGMENT_NAME,
  DSP_SUPER_SHUFFLE_NAME,
  DSP_SUPER_SECTOR_NAME,
  DSP_SUPER_NUMBER_OF_MACHINES,
  DSP_SUPER_IDLE,  // 57
  DSP_LAST_SPEC,   // 58
};

extern DISPLAY_RECORD dispRecs[DSP_LAST_SPEC];

// "cvrstatus": the name in every message.
extern const char* MyName;
// -W, -T and -D.
extern int W_option;
extern int T_option;
extern int Cmd_Debug;
// The exit status, 0 at start.
int get_rc();
void set_rc(int rc);

// The query interface's process object, the cluster's first configured
// resource manager and the resource manager in use (malloc'd copy).
extern ResourceManagerApiProcess* api_process;
extern string ResourceManager;
extern char* activeResd;

// Set while machine records are built or listed; read for the footnotes of
// the resource listing.
extern int some_startd_is_down;
extern int resources_from_startd;
extern int resource_generated;

// The message catalogue of the printers; (nl_catd)-1 when none is open.
extern nl_catd catd;
// Standard output (the default printer) and standard error.
extern Printer* out_printer;
extern Printer* severe_printer;

// Reads one attribute of an object of the given query kind: through the
// open interface (cvr_get_data) when *rm_handle is open and handed the
// object out, else from the object itself (cvr_object_data), so that the
// record builders read fixtures and answers alike. Results as cvr_get_data.
int CvsGetData(cvr_resmgr_handle_t* rm_handle, cvr_query_type_t kind, void* object,
               cvr_data_specification spec, void* out, CvError** err);

// Prints one listing line: "%1$s\n" (set 16, number 6).
void PrintLine(const string& text);
// Prints an empty line ("%1$s\n" with "", set 16, number 6).
void NewLine();
// The catalogue text of a column's title (its default when there is no
// catalogue), the column widened to it first.
string ColumnTitle(DISPLAY_RECORD* rec);
// The resource manager in use: activeResd becomes a copy of the one the
// last query connection used, when there is one.
void RefreshActiveResd();
// v held to the range of an int; sums of counts a daemon sent are added in
// 64 bits and brought back through it.
int saturate(long long v);
// Prints "%1$s: 2512-010 Unable to allocate memory.\n" and exits 1.
[[noreturn]] void OutOfMemory();
// Prints "%1$s: 2512-176 Internal errors detected. Exiting.\n" and exits 1.
[[noreturn]] void InternalErrors();
