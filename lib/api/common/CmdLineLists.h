// The command programs' readers of the words behind an option, the query
// level of the status commands and the check that a command line is ASCII.
//
// Cursor convention: a reader takes `char*** argv`, a cursor into a
// NULL-ended argv-style word array; it consumes the words that belong to one
// option and leaves the cursor on the first word it did not consume (the next
// word beginning with '-', or the terminating NULL).
// Ownership: the arrays returned are malloc'd, NULL-terminated and hold
// malloc'd copies; the caller frees both (free_string_list, FreeProcList).
// The word array the cursor walks may be modified in place (host names are
// normalised, ids cut at '@'), never freed.
// Thread safety: none needed; the commands are single-threaded.
// Failures: messages are printed through dprintfx under the program's message
// name (dprintf_command()); the program is never ended here. No memory:
// "%1$s: 2512-010 Unable to allocate memory.\n" and NULL (word readers) or 0
// (id readers). A bad id: 2512-232, the whole list is given up.
#pragma once

#include <cstdio>

#include "api/common/ProcId.h"
#include "util/String.h"

using Boolean = int;

// What the status commands list.
enum QueryLevel {
  CLUSTER_LEVEL = 0,
  MACHINE_GROUP_LEVEL = 1,
  MACHINE_LEVEL = 2,
  ACROSS_SUPER_LEVEL = 3,
  SUPER_LEVEL = 4,
};

// Word readers: the words up to the next option word. NULL (count 0) when
// the cursor's word is NULL; an empty array (count 0) when it begins with '-'.
char** GetStrings(char*** argv);
char** GetStrings2(char*** argv, int* strings_len);
// Host readers: as GetStrings, each word normalised in place with
// adjustHostName first (GetHosts only when append_domain is 1).
char** GetHosts(char*** argv, Boolean append_domain);
char** GetHosts2(char*** argv, int* hosts_len);

// Normalises a host name as the commands match machines: surrounding blanks
// are removed and a name without a domain gets the domain of the local
// machine's name when that has one. Empty names are left alone.
void adjustHostName(string& name);

// The job and step ids up to the next option word (each word cut at its
// first '@'), as a new PROC_ID list (*list, cluster-0-ended) and its count.
// 1 = success (an empty list when the cursor's word is NULL or an option),
// 0 = failure (*list is then NULL).
int GetProcs2(char*** argv, PROC_ID** list, int* list_size);
// Every remaining word up to the NULL end as an id: no '-' stop, no '@' cut.
int GetProcs(char*** argv, PROC_ID** list);

// Reads the word under the cursor (not advancing it): 0 with the level set
// on one of "CLUSTER", "MACHINE_GROUP", "MACHINE", "ACROSS_SUPER", "SUPER"
// (any case, whole word); 1 when there is no word or it matches nothing.
int parseQueryLevel(char*** argv, QueryLevel& query_level);
// Sets the level from CORVA_STATUS_LEVEL; unset or unknown leaves it.
void initialQueryLevel(QueryLevel& query_level);

// Nonzero when text holds characters outside the ASCII set; 0 for null.
int nls_verify_string(const char* caller_name, const char* text);
// 0 when every argument, argv[0] included, is ASCII; otherwise the first
// nonzero nls_verify_string result. Prints nothing: the caller prints
// "%1$s: 2512-297 The arguments of this command contain characters not in
// the ASCII character set. Exiting.\n" (set 16, number 90) and ends.
int NLS_CommandLineCheck(int argc, char** argv, char* caller_name);

// The central-manager record "Corva_CM" in the directory dir. OpenCmFile
// answers the open stream (the caller closes it) or NULL (NULL dir, open
// failure); files it creates get mode 0644 at most. ReadCmRec answers a
// malloc'd copy of the first 256 bytes at most, NULL when unreadable.
FILE* OpenCmFile(const char* dir, const char* mode);
char* ReadCmRec(const char* dir);
