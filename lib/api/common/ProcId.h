// PROC_ID names a job (proc -1) or one step of a job, as the commands read
// it from their command lines, and the builders that turn a list of them
// into the job-id and step-id texts the query interface filters by.
//
// A list of PROC_IDs is an array ended by an entry whose `cluster` is 0.
// Ownership: the lists and text arrays are malloc'd; the caller frees the
// arrays and every text in them (FreeProcList / free_string_list do both).
// Thread safety: none needed; the commands are single-threaded.
// Failures: ConvertToProcId answers null; the builders answer 0 and print
// "2512-010 Unable to allocate memory." (under the program's message name)
// when memory runs out, and 0 without a message for an empty input.
#pragma once

struct PROC_ID {
  int cluster;      // the job number; 0 ends a list, below 0 is skipped
  int proc;         // the step number; -1 = the whole job
  char* from_host;  // the scheduling host the job was submitted to
};

// Reads one id of the form host.jobid.stepid: the host defaults to the local
// machine, a missing step id means the whole job (proc -1). The host may
// itself hold dots; the job and step numbers are the trailing decimal
// components ("a.b.12.3" is step 3 of job 12 of host a.b, "12" is job 12 of
// the local machine, "12.3" step 3 of it). Job numbers are 1 or more.
// Answers a new malloc'd PROC_ID whose malloc'd from_host the caller owns
// (free both), or null when the text is no valid id.
PROC_ID* ConvertToProcId(const char* text);

// Frees every from_host of a cluster-0-ended list and the list; null is
// allowed.
void FreeProcList(PROC_ID* list);
// Frees every text of a NULL-ended array and the array; null is allowed.
void free_string_list(char** list);

// Turn a PROC_ID list into NULL-ended text lists: step ids "host.cluster.proc"
// (proc 0 or more) and job ids "host.cluster" (proc -1). Entries with
// cluster <= 0, no from_host, a from_host longer than 255 characters or
// another proc are skipped. Both out lists are set (NULL on failure) and the
// counts given. 1 = success, 0 = empty input (no message) or no memory.
int CreateSteplistJoblist2(char*** steplist, char*** joblist, PROC_ID* procl, int* steplist_len,
                           int* joblist_len);
int CreateSteplistJoblist(char*** steplist, char*** joblist, PROC_ID* procl);
