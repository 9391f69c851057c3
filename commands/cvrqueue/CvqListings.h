// The standard, user-format (-f) and raw (-r) listings of cvrqueue, their
// column records and the category list of -f and -r.
//
// The listings print only from the display records (CvqRecords.h). The
// standard listing files each row as a CVQ_STATUS_LINE in the global
// query_status_lines (CvqGlobals.h) and DisplayQueryStatusLines prints them
// sorted; the user-format and raw listings print each row at once.
// Ownership: dispRecs is the program's one array of columns (titles are
// static texts). A CVQ_STATUS_LINE and its text are malloc'd here and freed
// by the main flow at the end of the run.
// Thread safety: none; cvrqueue is single-threaded.
// Failure results: GetUserFormatList answers -1 after printing 2512-296 or
// 2512-293 for each bad word (the caller then stops with a usage error);
// memory exhaustion ends the program through OutOfMemory().
#pragma once

#include <ctime>

#include "CvqRecords.h"
#include "api/common/CommandSupport.h"
#include "api/common/DisplayRecord.h"

// Indexes of dispRecs: 0-5 the standard columns, 6-25 the -f columns.
enum DispSpecs {
  DSP_STD_STEP_ID = 0,
  DSP_STD_OWNER = 1,
  DSP_STD_QUEUE_DATE = 2,
  DSP_STD_STATUS = 3,
  DSP_STD_CLASS = 4,
  DSP_STD_HOST_NAME = 5,
  DSP_CAT_JOB_NAME = 6,
  DSP_CAT_STEP_NAME = 7,
  DSP_CAT_STEP_ID = 8,
  DSP_CAT_OWNER = 9,
  DSP_CAT_STATUS = 10,
  DSP_CAT_QUEUE_DATE = 11,
  DSP_CAT_DISPATCH_DATE = 12,
  DSP_CAT_START_DATE = 13,
  DSP_CAT_COMPLETION_DATE = 14,
  DSP_CAT_HOLD_DATE = 15,
  DSP_CAT_COMPLETION_CODE = 16,
  DSP_CAT_VIRT_IM_SIZE = 17,
  DSP_CAT_JOB_TYPE = 18,
  DSP_CAT_NUM_HOSTS_ALLOC = 19,
  DSP_CAT_NUM_USER_WIN_ALLOC = 20,
  DSP_CAT_CLASS = 21,
  DSP_CAT_CV_GROUP = 22,
  DSP_CAT_UNIX_GROUP = 23,
  DSP_CAT_ACCT_NUM = 24,
  DSP_CAT_HOST_NAME = 25,
  DSP_LAST_SPEC = 26,
};

// The categories of -f and -r, one bit each.
enum FormatSpecs {
  QRY_JOB_NAME = 1,
  QRY_STEP_NAME = 2,
  QRY_STEP_ID = 4,
  QRY_OWNER = 8,
  QRY_STATUS = 16,
  QRY_QUEUE_DATE = 32,
  QRY_DISPATCH_DATE = 64,
  QRY_START_DATE = 128,
  QRY_COMPLETION_DATE = 256,
  QRY_HOLD_DATE = 512,
  QRY_COMPLETION_CODE = 1024,
  QRY_VIRT_IM_SIZE = 2048,
  QRY_JOB_TYPE = 4096,
  QRY_NUM_HOSTS_ALLOC = 8192,
  QRY_NUM_USER_WIN_ALLOC = 16384,
  QRY_CLASS = 32768,
  QRY_CV_GROUP = 65536,
  QRY_UNIX_GROUP = 131072,
  QRY_ACCT_NUM = 262144,
  QRY_HOST_NAME = 524288,
};

// Room of the category code list that the main flow owns.
constexpr int FORMAT_LIST_MAXSIZE = 32;

// One row of the standard listing, waiting for the sort.
struct CVQ_STATUS_LINE {
  int sort_key1;       // priority of the step's state (higher first)
  time_t sort_key2;    // the job's queue date (earlier first)
  char* status_line;   // the finished row, malloc'd
};

// The program's columns, indexed by DispSpecs.
extern DISPLAY_RECORD dispRecs[DSP_LAST_SPEC];

// Fills dispRecs with the default titles (catalogue set 14), numbers and
// widths. Called once at start, and again to reset the widths.
void init_default_disp_recs();

// Reads the category words ("%jn" ...) at *argv, advancing *argv past them,
// into format_list (room for FORMAT_LIST_MAXSIZE codes) and
// *format_list_size. Answers 0 when every word was accepted; -1 when a word
// was invalid or repeated (2512-296 / 2512-293 printed for each), and -1 with
// count 0 for an empty list. Words beyond the list's room are reported as
// 2512-296 and not stored.
int GetUserFormatList(char*** argv, int* format_list, int* format_list_size);

// Looks the category name (without its "%") up: 0 and *new_code = its code
// when new; -2 and *new_code = its code when it is among the first spc_size
// entries of specified_codes; -1 and *new_code = -1 when unknown.
int CheckUserFormat(char* new_f, int* specified_codes, int spc_size, int* new_code);

// The standard listing: SHOW_HEADER / SHOW_SEPARATOR print a line (no step
// needed); SHOW_INFO files the step's row in query_status_lines; SHOW_SIZING
// widens the Id, Owner and Class columns. minor_opt is not used.
void DisplayStepStandard(int showType, CVQ_STEP* cvq_step, int minor_opt);

// The user-format listing with the same four show types; SHOW_INFO prints the
// row at once.
void Display_F_Format(int showType, CVQ_STEP* cvq_step, int* format_list, int format_list_size);

// Prints the step's raw line: the fields of the list, each followed by "!",
// the last "!" removed.
void Display_R_Format(CVQ_STEP* cvq_step, int* format_list, int format_list_size);

// Sorts the filed standard rows (Comp_QS_Lines) and prints them. The rows
// stay in query_status_lines.
void DisplayQueryStatusLines();

// qsort comparison; each argument points to a CVQ_STATUS_LINE*. Higher
// sort_key1 first, then earlier sort_key2.
int Comp_QS_Lines(const void* p1, const void* p2);

// The closing lines of the standard and user-format listings: an empty line,
// then "%1$d job step(s) in queue, ..." (set 14, 513) when query_all_jobs is
// set, else "... in query, ..." (set 14, 597), with the total and the waiting,
// pending, running, held and preempted counts. The raw listing has none.
void DisplayStepTotals(int total, int waiting, int pending, int running, int held, int preempted);
