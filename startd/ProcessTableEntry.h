// ProcInfo is what the execution daemon reads from one /proc/<pid>/stat line;
// ProcessTableEntry is one node of the process table's snapshot (the
// ProcessTable's Node array): the process's pid, parent, display label and
// owner, linked to the ProcInfo it was filled from, with the process's own
// usage (ru) and the usage of its waited-for children (cru) once get_usage
// has been called.
//
// Ownership: an entry owns ru and cru (released by free_node, clear and the
// destructor); proc points into the ProcessTable's ProcInfo array and is
// valid only until the next walk of the table.
// Not thread-safe: entries are used under the process table's lock; the
// user-name cache of idtouser has a lock of its own.
// Failures: get_usage leaves ru and cru null when they cannot be allocated
// (logged); such an entry contributes nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "job/Rusage.h"

struct ProcInfo {
  pid_t pi_pid;
  pid_t pi_ppid;
  // Not on the stat line: stays 0.
  uid_t pi_uid;
  char pi_state;
  unsigned long pi_flags;
  // Times in clock ticks.
  long utime;
  long stime;
  long cutime;
  long cstime;
  unsigned long minflt;
  unsigned long cminflt;  // not read, stays 0
  unsigned long majflt;
  unsigned long cmajflt;  // not read, stays 0
  unsigned long nswap;
  unsigned long cnswap;  // not read, stays 0
  // Field 21: when the process started, in clock ticks after boot; with the
  // pid it names one process for good (a pid alone may be reused).
  unsigned long long start_time;
  // Without its parentheses, at most 15 characters.
  char pi_comm[16];
};

class ProcessTableEntry {
 public:
  ProcessTableEntry() = default;
  ~ProcessTableEntry() = default;
  ProcessTableEntry(ProcessTableEntry&&) = default;
  ProcessTableEntry& operator=(ProcessTableEntry&&) = default;

  // Copies pid and ppid from p; always succeeds (1).
  int GetStatus(const ProcInfo* p);
  // Links the entry to p and sets uid, uname (idtouser) and label:
  // "*zombie*" for state 'Z', "*kernel*" for pid 0, else the command name.
  void GetProcName(ProcInfo* p);
  // The label from the linked ProcInfo's command name (16 characters at most).
  void SetProcName();
  // Allocates ru and cru (zeroed) and fills them from the linked ProcInfo:
  // ru with utime, stime, minflt, majflt and nswap, cru with cutime,
  // cstime, cminflt, cmajflt and cnswap. Times are converted from clock
  // ticks. Earlier records are released first.
  void get_usage();
  // Zeroes the numbers and texts and releases ru and cru.
  void clear();
  // Releases ru and cru.
  void free_node();

  // The user name of uid: "init", "root" and "swapper" for 1, 0 and 2, the
  // daemon's own and the product account's names, otherwise the user
  // database through a cache of the ten newest look-ups. The empty text
  // when the name cannot be found. Copies the name into buf (len bytes, cut
  // and terminated) and answers buf. Thread-safe.
  static const char* idtouser(int uid, char* buf, size_t len);

  // Clock ticks into seconds and microseconds at the machine's tick rate
  // (sysconf(_SC_CLK_TCK), read once).
  static void ticks_to_time(long ticks, int64_t* sec, int64_t* usec);
  static long clock_ticks();

  int pid = 0;
  int ppid = 0;
  // The process's start time (ProcInfo::start_time).
  unsigned long long start_time = 0;
  char label[64] = {};
  char uname[64] = {};
  int null = 0;
  int uid = 0;
  ProcInfo* proc = nullptr;
  std::unique_ptr<rusage64> ru;
  std::unique_ptr<rusage64> cru;
};
