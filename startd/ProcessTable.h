// ProcessTable is the execution daemon's snapshot of every process on the
// machine, read from <root>/proc/<pid>/stat (root: startd_proc_root(), or the
// directory given to the constructor). The starter table owns one; it serves
// the usage collection of job steps (a starter and all its descendants) and
// the list of a dead starter's direct children that its reaper kills.
//
// A snapshot is valid from a successful walk_tree until the next one; the
// collector calls freeNodes when it is done with it. The arrays survive from
// one walk to the next: the ProcInfo array only grows (1024 entries, then
// steps of 99) and the Node array is replaced only when the process count
// reaches its size or falls below half of it, so a steady machine allocates
// only the per-process usage records.
//
// Ownership: entries (and their usage records) belong to the table; a
// ProcessTableEntry* is valid only while the caller holds _lock and until
// the next walk_tree.
// Locks: not thread-safe by itself. Every caller holds _lock for write (the
// "process table" lock) from walk_tree through the collection and
// freeNodes, and around get_child_pids. It is taken after the starter
// table's lock has been released; step locks are taken inside it.
// Failures: walk_tree answers 0 (logged) when /proc cannot be read; a
// process that ends while the table is read is skipped.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ProcessTableEntry.h"
#include "job/Rusage.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/Debug.h"
#include "util/String.h"

// The usage traces of the collection (per-process times before scaling,
// the pid lists, the step's sample after scaling).
constexpr DebugFlags D_STARTD_USAGE = 0x8020000000ULL;

class ProcessTable {
 public:
  static constexpr int kInitialSize = 1024;
  static constexpr int kGrowth = 99;
  // Fields a stat line must have.
  static constexpr int kStatFields = 38;

  // root: the directory that stands for "/" (empty: startd_proc_root()).
  explicit ProcessTable(const string& root = string());
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  // Rebuilds the snapshot: 1, or 0 when /proc could not be read (logged).
  int walk_tree() REQUIRES(_lock);
  // When the last successful walk began (monotonic_ms), -1 before one.
  int64_t lastWalkStart() REQUIRES(_lock) { return walk_started_ms_; }
  // Milliseconds of the monotonic clock.
  static int64_t monotonic_ms();
  // Adds the starter's own usage into starter_resource and the usage of
  // all its descendants (and of its waited-for children) into job_resource.
  // Times are scaled to the machine's speed. REQUIRES: _lock held for
  // write by the caller that walked the table (not annotated: the step's
  // sampling reaches the table through the daemon).
  void collect_job_usage(ProcessTableEntry* starter_node, Rusage* starter_resource, Rusage* job_resource);
  // The descendant part of collect_job_usage, breadth first. REQUIRES: as
  // above.
  void scan_tree(int starter_pid, Rusage* job_resource);
  // Stores the pids of the direct children of pid in the last snapshot
  // (table order) into pid_array: their number, 0 when there is no snapshot
  // or when there are more than array_size (logged; the array then holds
  // the first array_size).
  // start_times, when given, gets each child's start time beside its pid.
  int get_child_pids(int pid, int array_size, int* pid_array, unsigned long long* start_times = nullptr)
      REQUIRES(_lock);
  // The start time the process pid has now (read afresh, not from the
  // snapshot); 0 when it is gone or cannot be read. Needs no lock.
  unsigned long long current_start_time(int pid) const;
  // Releases the usage records of the snapshot's entries.
  void freeNodes() REQUIRES(_lock);

  // The snapshot, in the order /proc listed the processes: [top, bottom)
  // (both null when there is none).
  ProcessTableEntry* top() REQUIRES(_lock) { return entries_ > 0 ? &Node[0] : nullptr; }
  ProcessTableEntry* bottom() REQUIRES(_lock) { return entries_ > 0 ? &Node[0] + entries_ : nullptr; }
  // The number of direct children of pid in the snapshot.
  int child_count(int pid) REQUIRES(_lock);
  int processCount() REQUIRES(_lock) { return entries_; }
  int procCapacity() REQUIRES(_lock) { return MaxProcs; }
  int nodeCapacity() REQUIRES(_lock) { return size; }

  // Adds the usage record into total, keeping microseconds below a second:
  // 0, or -4 when the record is missing or its times are invalid.
  static int update_rusage(Rusage* total, const rusage64* add);

  // The "process table" lock.
  Semaphore _lock;

 private:
  int GetProcInfo() REQUIRES(_lock);
  // Reads one <proc>/<name>/stat into Proc[NumProcs]: 1 read, 0 skipped
  // (the process ended meanwhile), -1 failure (logged).
  int read_stat(const char* name) REQUIRES(_lock);
  int parse_stat(const char* path, char* line, ProcInfo* out);
  // Makes room for one more ProcInfo: false when the memory cannot be had.
  bool grow_proc() REQUIRES(_lock);
  // Indexes the snapshot by parent pid (children_of below).
  void index_children() REQUIRES(_lock);
  // The entries (indexes into Node) whose parent is ppid, in table order:
  // [*first, *last).
  void children_of(int ppid, const int** first, const int** last);
  // Adds e's ru into own_total and its cru into child_total, logging a
  // record that update_rusage refuses.
  void add_usage(ProcessTableEntry* e, const char* own_msg, const char* child_msg, const char* child_prefix,
                 Rusage* own_total, Rusage* child_total);

  string proc_dir_;
  int size = 0;
  std::unique_ptr<ProcessTableEntry[]> Node;
  int NumProcs = 0;
  int MaxProcs = 0;
  std::unique_ptr<ProcInfo[]> Proc;
  int initialized = 0;
  // Entries of the last good snapshot (bottom - top).
  int entries_ = 0;
  int64_t walk_started_ms_ = -1;
  // Reused between walks so that a steady table allocates nothing here:
  // the directory listing buffer, the entries sorted by parent pid (table
  // order among brothers) and scan_tree's pid list.
  std::vector<char> dirbuf_;
  std::vector<int> by_ppid_;
  std::vector<int> scan_pids_;
};
