// The program state of cvrqueue: the globals that the option reading sets and
// the listings read, and the small list and text routines the listings share.
//
// Ownership: the globals are defined in CvqGlobals.cpp and live for the run.
// The main flow sets them before any listing is called; the listings only read
// them, except `first_trip`, `query_status_lines` and `step_all_machines`,
// which the listings fill and empty. `activeResd` and `Host_List` are malloc'd
// and freed by the main flow. `query_status_lines` owns its entries (each line
// and its text are freed by the main flow at the end of the run);
// `step_all_machines` holds pointers only, the records belong to whoever
// appended them.
// Thread safety: none; cvrqueue is single-threaded.
// Failure results: the routines below that allocate end the program through
// OutOfMemory() (2512-010, exit 1) when memory runs out.
#pragma once

#include <nl_types.h>

#include "api/query/QueryApi.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class Machine;
class Printer;
class ResourceManagerApiProcess;
template <class T>
class Vector;
struct _cvq_mach;
struct CVQ_STATUS_LINE;

// How steps are printed (MajorDisplayOption); exactly one after parsing.
enum MajorDisplayOption {
  QRY_LONG = 1,
  QRY_STD = 2,
  QRY_FF = 4,
  QRY_RAW = 8,
  QRY_SUMMARY = 16,
};

// What is queried (MinorDisplayOption); exactly one after parsing.
enum MinorDisplayOption {
  QRY_REGULAR = 1,
  QRY_QLMSTAT = 2,
  QRY_USER = 8,
  QRY_GROUP = 16,
  QRY_CLASSES = 32,
  QRY_TOTAL = 64,
};

// The command's name in every message and in the usage text: "cvrq".
extern const char* MyName;
// -W: widen the columns to the widest entry (a sizing pass runs first).
extern int W_option;
// -D: debug lines of the main flow.
extern int Cmd_Debug;
// 1 unless a host, job or user list narrows the query ("in queue" / "in query").
extern int query_all_jobs;
// 1 at start; cleared by the first step shown, set again before a print pass.
extern int first_trip;
// The exit status, 0 at start.
extern int _rc;
int get_rc();
void set_rc(int rc);

// The -h list (NULL-ended, malloc'd) and its count.
extern char** Host_List;
extern int Host_List_len;

// The query interface handle of the run (NULL when not open).
extern cvr_resmgr_handle_t rm_handle;
// The query interface's process object (resource manager in use), the local
// machine, and the resource manager host in use (malloc'd text).
extern ResourceManagerApiProcess* api_process;
extern Machine* MyMachine;
extern char* activeResd;
extern string OfficialHostname;

// The invoking user and whether the user is a cluster administrator.
extern string UserName;
extern const char* User_Name;
extern int UserIsAdministrator;
// The cluster's administrator list and machine list (copies, owned here).
extern Vector<string>* admin_list;
extern Vector<string>* config_machine_list;

// The message catalogue of the printers (from the output printer, then the
// error printer); (nl_catd)-1 when no catalogue is open.
extern nl_catd catd;

// The three printers: "/dev/null", standard output (the default printer)
// and standard error. Each holds one reference of the program's.
extern Printer* null_printer;
extern Printer* out_printer;
extern Printer* severe_printer;

// Rows of the standard listing (filled by the listings, freed by the main
// flow) and the machines of one host tree (pointers only).
extern SimpleVector<CVQ_STATUS_LINE*> query_status_lines;
extern SimpleVector<_cvq_mach*> step_all_machines;

// Prints "%1$s: 2512-010 Unable to allocate memory.\n" and exits 1.
[[noreturn]] void OutOfMemory();
// Prints "%1$s: 2512-176 Internal errors detected. Exiting.\n" and exits 1.
[[noreturn]] void InternalErrors();

// Number of entries before the NULL; 0 for a NULL or empty array.
int size_of_list(void** list);
// NULL for NULL; else a new NULL-ended array holding a copy of the text.
// The caller frees the copies and the array.
char** create_new_list(char* text);
// Appends a copy of text unless the text or the list is NULL or an equal text
// is already there; the array is realloc'd by one entry.
void add_string_to_list(char*** list, char* text);
// text itself when shorter than max_length; else a copy of its first
// max_length characters (at most 4095) in a static buffer that the next call
// overwrites.
char* trunc_string(char* text, int max_length);
// -1 when i1 is negative, else the smaller of the two.
int z_imax(int i1, int i2);
// NULL for NULL; else the entries joined with single blanks in a new malloc'd
// text (empty for an empty vector). The caller frees it.
char* VectorStringToChar3(Vector<string>* v);
