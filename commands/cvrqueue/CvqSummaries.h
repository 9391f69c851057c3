// Three smaller outputs of cvrqueue: the job-queue summary of -S, the host
// tree that the long listing prints for the hosts of a step, and the
// workload statistics of -w that the execution daemon of each host reports.
//
// All output goes through the catalogued output of the default printer.
// Failures set the program's exit status (CvqGlobals) as described per
// function; DisplayJobSummaryInfo ends the program on a null list.
// Not thread-safe: cvrqueue is single-threaded and these functions read the
// program's globals (rm_handle, step_all_machines, hic_fan_out).
#pragma once

#include "api/query/QueryApi.h"

class Job;
class JobSummary;
class QlmStat;

// The fan-out of the host tree being printed; the long listing sets it
// before each tree.
extern int hic_fan_out;

// Prints "name: N job steps in queue, ..." per summary object (unless
// minor_opt is QRY_TOTAL, 64), then the "Total" line when the summed total
// is not 0, else the no-status message. Does not keep the objects. A null
// list ends the program with exit status 1. The counts are read through
// the query interface of *rm_handle; without an open handle (NULL or *NULL)
// the objects' own fields are copied.
void DisplayJobSummaryInfo(cvr_resmgr_handle_t* rm_handle, JobSummary** jobsummary_list, int num_objs,
                           int minor_opt);

// Prints the host at index sub_root of step_all_machines and, depth first,
// its subtree in the fan-out tree of hic_fan_out (children of r spaced s apart
// are r+s .. r+F*s, theirs spaced s*F). The top call is (0, 0, 1, cluster or
// null); at index 0 the heading is printed first. An index beyond the
// collection prints nothing.
void DisplayStepHTreePreorder(int sub_root, int level, int level_size, char* cluster_name);

// Workload statistics of every running step of the null-terminated job list,
// one query per machine of each step. 0, or -1 for a null list or when a
// query cannot be set up (the exit status becomes 1). A failed host reports
// and the walk goes on with the next host.
int ProcessJobsForQlmStat(Job** job_list);

// Workload statistics of the first step of steplist on the first host of
// hostlist. 0 on success, non-zero on failure (the exit status becomes 1).
int ProcessQlmStat(char** hostlist, char** steplist);

// Prints one host's statistics record. -1 for a null record, else 0.
int DisplayQlmStatInfo(char* host_name, QlmStat* qlm_stat);

// Prints an empty line.
void NewLine();
