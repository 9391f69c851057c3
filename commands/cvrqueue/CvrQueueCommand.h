// The job queue query command cvrqueue: it reads its options in two passes,
// opens the query programming interface, builds one query, turns the
// answered jobs into display records, has the listings print them, releases
// everything and ends with the program's exit status.
//
// The option reading is split from the run so that it can be exercised
// without a cluster: each pass answers -1 to go on, or the exit status after
// it has printed its message (and the usage where one is due). The options
// record owns the lists it holds (CvqFreeOptions releases them).
// Thread safety: none; cvrqueue is single-threaded and sets the program
// globals of CvqGlobals.h.
// Failure results: cvrqueue_main answers the exit status: 0 after a listing,
// a summary, an empty queue or a help request; 1 after every error message.
#pragma once

#include "api/common/ProcId.h"
#include "CvqListings.h"

class Job;

// What the two passes read from the command line.
struct CvqOptions {
  int major = 0;  // MajorDisplayOption
  int minor = 0;  // MinorDisplayOption
  int S_flag = 0, l_flag = 0, m_flag = 0, f_flag = 0, r_flag = 0, w_flag = 0;
  int joblist_flag = 0, hostlist_flag = 0, userlist_flag = 0;
  PROC_ID* proc_list = nullptr;  // the -j ids, cluster-0-ended
  int proc_count = 0;
  char** steplist = nullptr;  // "host.job.step" texts of the -j ids
  int steplist_len = 0;
  char** joblist = nullptr;  // "host.job" texts of the -j ids
  int joblist_len = 0;
  char** userlist = nullptr;  // the -u list
  int userlist_len = 0;
  char** hostlist = nullptr;  // the -h list
  int hostlist_len = 0;
  int format_list[FORMAT_LIST_MAXSIZE] = {};  // -f / -r category codes
  int format_list_size = 0;
};

// Frees the lists of the options record and sets them to NULL.
void CvqFreeOptions(CvqOptions& o);

// First pass ("?HvS:"): -?, -H, -v print and answer 0; -S sets the summary
// kind, or prints 2512-417 and answers 1 for a missing or unknown word.
// Every other option is passed over. -1 = go on.
int CvqFirstPass(int argc, char** argv, CvqOptions& o);

// Second pass and the checks after it: the lists, the listing kind and
// their conflicts (2512-038 and the list messages). Sets W_option,
// Cmd_Debug, query_all_jobs, Host_List and Host_List_len. Keeps the first
// pass's display and kind only when -S was given. -1 = go on.
int CvqSecondPass(int argc, char** argv, CvqOptions& o);

// Prints the short usage; exits with status 1 when do_exit is nonzero.
void usage(int do_exit);
// Prints the short usage and the extended help, then exits with status 0.
[[noreturn]] void extended_usage();

// The job listing driver: builds the records of the jobs (at most num_jobs,
// up to the first NULL), counts and prints their steps as major_opt says,
// frees the records and prints the totals line (not for QRY_RAW). A NULL
// job list ends the program with status 1.
void DisplayJobInfo(Job** job_list, int num_jobs, int* format_list, int format_list_size, int major_opt,
                    int minor_opt, int m_option);

// The program: answers the exit status (main exits with it).
int cvrqueue_main(int argc, char** argv);
