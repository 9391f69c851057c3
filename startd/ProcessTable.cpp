/*
 * Takes a snapshot of the processes under a proc directory and adds up the CPU use of a starter
 * and its descendants. walk_tree drives it: the directory is listed, each stat file is parsed into
 * Proc, the Node entries are filled from Proc, and an index sorted by parent pid is built over
 * them. The usage scan and the child lookups read that snapshot, so they need a successful walk
 * first and see nothing newer than it. current_start_time alone goes back to the live file.
 */
#include "ProcessTable.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Startd.h"
#include "StartdProcFs.h"

namespace {
// One record of the getdents64 system call.
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  // Length of the whole record with its name and padding; the listing loop steps from record to
  // record by it.
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

constexpr size_t kDirBuffer = 32768;
// One byte less than the line buffer, which leaves room for the terminating NUL.
constexpr int kStatRead = 1023;

// Narrows a value for the %d fields of the log messages only; the totals themselves stay 64 bits
// wide.
int sec_of(int64_t v) {
  return static_cast<int>(v);
}
int usec_of(int64_t v) {
  return static_cast<int>(v);
}

// Closes a descriptor on every path.
struct FdCloser {
  // Negative when the open failed; there is then nothing to close.
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};
}  // namespace

// A root of "/" gives "/proc" and "/x" gives "/x/proc"; an empty root is replaced by
// startd_proc_root().
ProcessTable::ProcessTable(const string& root) : _lock(1, 0, Semaphore::SEM_DEFAULT) {
  string r = root.empty() ? startd_proc_root() : root;
  if (r.length() > 0 && r.c_str()[r.length() - 1] == '/')
    proc_dir_ = r + "proc";
  else
    proc_dir_ = r + "/proc";
  size = kInitialSize;
  Node.reset(new (std::nothrow) ProcessTableEntry[kInitialSize]);
  // Not fatal: with size 0 the next walk_tree finds NumProcs >= size and allocates the entries
  // anew. Without Proc, however, the constructor returns before setting initialized, and walk_tree
  // then answers 0.
  if (!Node) size = 0;
  Proc.reset(new (std::nothrow) ProcInfo[kInitialSize]());
  if (!Proc) {
    dprintfx(D_ALWAYS, "WALK_TREE: Unable to allocate %d entries for ProcInfo array\n", kInitialSize);
    return;
  }
  MaxProcs = kInitialSize;
  initialized = 1;
}

ProcessTable::~ProcessTable() = default;

// Extends Proc by kGrowth entries, keeping those already read. When the allocation fails, the old
// array and MaxProcs stay as they were.
bool ProcessTable::grow_proc() {
  int capacity = MaxProcs + kGrowth;
  std::unique_ptr<ProcInfo[]> bigger(new (std::nothrow) ProcInfo[capacity]());
  if (!bigger) {
    dprintfx(D_ALWAYS, "GetProcInfo: Unable to allocate %d entries for ProcInfo array\n", capacity);
    return false;
  }
  dprintfx(D_ALWAYS, "Allocating ProcInfo Table for %d processes.\n", capacity);
  memcpy(bigger.get(), Proc.get(), sizeof(ProcInfo) * static_cast<size_t>(MaxProcs));
  // Entries of the last snapshot point into the old array.
  for (int i = 0; i < entries_; ++i)
    if (Node[i].proc) Node[i].proc = bigger.get() + (Node[i].proc - Proc.get());
  // Frees the old array, so the entries' pointers have to be moved over before this. An entry that
  // pointed at element 7 of the old array now points at element 7 of the new one.
  Proc = std::move(bigger);
  MaxProcs = capacity;
  return true;
}

// Cuts one stat line into fields and stores those the table uses. The line is modified: trailing
// newlines and the blanks after parsed fields become NULs. Answers -1 for a line with too few
// fields, which makes the whole walk fail.
int ProcessTable::parse_stat(const char* path, char* line, ProcInfo* out) {
  // The command name runs from the first "(" to the last ")" and counts as
  // one field however many blanks it holds.
  char* open_paren = strchr(line, '(');
  char* close_paren = strrchr(line, ')');
  size_t n = strlen(line);
  while (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  int fields = 0;
  char* rest = nullptr;
  if (open_paren && close_paren && close_paren > open_paren) {
    // The pid and the name make two. For "42 (a b) S 1" the rest is "S 1": one field plus one
    // blank adds two more, four in all.
    fields = 2;
    rest = close_paren + 1;
    if (*rest == ' ') ++rest;
    if (*rest) {
      fields += 1;
      for (const char* c = rest; *c; ++c)
        if (*c == ' ') ++fields;
    }
  } else {
    for (const char* c = line; *c;) {
      while (*c == ' ') ++c;
      if (!*c) break;
      ++fields;
      while (*c && *c != ' ') ++c;
    }
  }
  if (fields < kStatFields) {
    dprintfx(D_ALWAYS, "Error: file %s has only %d item(s) instead of %d.\n", path, fields, kStatFields);
    return -1;
  }
  memset(out, 0, sizeof *out);
  out->pi_pid = static_cast<pid_t>(strtol(line, nullptr, 10));
  size_t comm = static_cast<size_t>(close_paren - open_paren - 1);
  // A longer name is cut so that the NUL still fits.
  if (comm > sizeof out->pi_comm - 1) comm = sizeof out->pi_comm - 1;
  memcpy(out->pi_comm, open_paren + 1, comm);
  out->pi_comm[comm] = '\0';
  // Fields are numbered from 0, one less than in the proc manual: 0 is the pid, 1 the name, 2 the
  // state and 3 the parent.
  int field = 2;
  char* c = rest;
  while (field <= 35) {
    char* end = strchr(c, ' ');
    if (end) *end = '\0';
    switch (field) {
      case 2:
        out->pi_state = *c;
        break;
      case 3:
        out->pi_ppid = static_cast<pid_t>(strtol(c, nullptr, 10));
        break;
      case 8:
        out->pi_flags = strtoul(c, nullptr, 10);
        break;
      case 9:
        out->minflt = strtoul(c, nullptr, 10);
        break;
      case 11:
        out->majflt = strtoul(c, nullptr, 10);
        break;
      case 13:
        out->utime = strtol(c, nullptr, 10);
        break;
      case 14:
        out->stime = strtol(c, nullptr, 10);
        break;
      case 15:
        out->cutime = strtol(c, nullptr, 10);
        break;
      case 16:
        out->cstime = strtol(c, nullptr, 10);
        break;
      case 21:
        out->start_time = strtoull(c, nullptr, 10);
        break;
      case 35:
        out->nswap = strtoul(c, nullptr, 10);
        break;
      default:
        break;
    }
    if (!end) break;
    c = end + 1;
    ++field;
  }
  return 0;
}

// Answers 1 when an entry was added, 0 when the process has gone, and -1 for an error. GetProcInfo
// skips over 0 but gives up the listing on -1, so processes that end during a walk must not be
// reported as errors.
int ProcessTable::read_stat(const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s/stat", proc_dir_.c_str(), name);
  FdCloser f{open(path, O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    // The process ended between the listing and the open.
    if (errno == ENOENT || errno == ESRCH) return 0;
    dprintfx(D_ALWAYS, "Cannot open %s file.\n", path);
    return -1;
  }
  char line[kStatRead + 1];
  ssize_t r = read(f.fd, line, kStatRead);
  if (r < 1) {
    // ESRCH from read means that the process ended after its file was opened.
    bool vanished = r < 0 && errno == ESRCH;
    if (r == 0) {
      // An empty stat file is the trace of a process gone after the open.
      char dir[4096];
      snprintf(dir, sizeof dir, "%s/%s", proc_dir_.c_str(), name);
      struct stat st;
      vanished = stat(dir, &st) != 0 && errno == ENOENT;
    }
    if (vanished) return 0;
    dprintfx(D_ALWAYS, "Unable to read the %s file.\n", path);
    return -1;
  }
  line[r] = '\0';
  if (parse_stat(path, line, &Proc[NumProcs]) != 0) return -1;
  ++NumProcs;
  // Growing as soon as the last slot is filled keeps Proc[NumProcs] a valid place for the next
  // call to parse into.
  if (MaxProcs == NumProcs && !grow_proc()) return -1;
  return 1;
}

// Fills Proc from scratch and answers 0, or -1 on the first error. NumProcs then counts only what
// was read up to that point, so the caller must not use it as a snapshot.
int ProcessTable::GetProcInfo() {
  NumProcs = 0;
  FdCloser dir{open(proc_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) {
    dprintfx(D_ALWAYS, "Cannot open /proc directory.\n");
    return -1;
  }
  // The buffer is kept from one walk to the next and sized only once.
  if (dirbuf_.size() < kDirBuffer) dirbuf_.resize(kDirBuffer);
  for (;;) {
    long got = syscall(SYS_getdents64, dir.fd, dirbuf_.data(), dirbuf_.size());
    if (got < 0) {
      dprintfx(D_ALWAYS, "Cannot open /proc directory.\n");
      return -1;
    }
    if (got == 0) break;
    for (long off = 0; off < got;) {
      auto* d = reinterpret_cast<linux_dirent64*>(dirbuf_.data() + off);
      // Advanced before the name is tested, so that the continue below cannot stay on the same
      // record.
      off += d->d_reclen;
      const char* name = d->d_name;
      // Names such as "123" and ".123" count as processes; "self" and "." do not.
      bool numeric =
          (name[0] >= '0' && name[0] <= '9') || (name[0] == '.' && name[1] >= '0' && name[1] <= '9');
      if (!numeric) continue;
      if (read_stat(name) < 0) return -1;
    }
  }
  return 0;
}

// Unaffected by changes to the wall clock. 5 s and 250000000 ns give 5250.
int64_t ProcessTable::monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Answers 1 for a new snapshot and 0 for a failure, the other way round from GetProcInfo, where 0
// is success.
int ProcessTable::walk_tree() {
  if (!initialized) return 0;
  // Taken before the first read, so no process data is older than it. It is stored only when the
  // walk succeeds.
  int64_t started = monotonic_ms();
  if (GetProcInfo() != 0) {
    // The snapshot is not used; its entries may no longer match Proc.
    for (int i = 0; i < entries_; ++i) Node[i].proc = nullptr;
    return 0;
  }
  for (int i = 0; i < size; ++i) Node[i].clear();
  // Reallocates when the entries would fill the table or use less than half of it. With size 100,
  // 100 processes give a new size of 101 and 40 give 41, while 60 keep the present array.
  if (NumProcs >= size || 2 * NumProcs < size) {
    std::unique_ptr<ProcessTableEntry[]> fresh(new (std::nothrow) ProcessTableEntry[NumProcs + 1]);
    if (!fresh) {
      dprintfx(D_ALWAYS, "WALK_TREE: Unable to allocate %d entries for the process table\n", NumProcs + 1);
      // The old entries have been cleared by now; a count of 0 keeps the lookups from reading
      // them.
      entries_ = 0;
      return 0;
    }
    Node = std::move(fresh);
    size = NumProcs + 1;
  }
  for (int i = 0; i < NumProcs; ++i) {
    Node[i].GetStatus(&Proc[i]);
    Node[i].GetProcName(&Proc[i]);
  }
  // Set before index_children, which sizes the index by it and sorts on the ppid of the filled
  // entries.
  entries_ = NumProcs;
  walk_started_ms_ = started;
  index_children();
  return 1;
}

// Sorts positions rather than the entries themselves, so Node keeps its order. Parents 1, 5, 1
// give the index 0, 2, 1.
void ProcessTable::index_children() {
  by_ppid_.resize(static_cast<size_t>(entries_));
  for (int i = 0; i < entries_; ++i) by_ppid_[static_cast<size_t>(i)] = i;
  // Brothers stay in table order; std::sort needs no buffer of its own.
  ProcessTableEntry* node = Node.get();
  std::sort(by_ppid_.begin(), by_ppid_.end(), [node](int a, int b) {
    return node[a].ppid != node[b].ppid ? node[a].ppid < node[b].ppid : a < b;
  });
}

// Gives the half-open range of Node positions whose parent is ppid; first equals last when there
// are none. The binary search relies on the order made by index_children, and the pointers hold
// only until the index is rebuilt.
void ProcessTable::children_of(int ppid, const int** first, const int** last) {
  ProcessTableEntry* node = Node.get();
  auto lo = std::lower_bound(by_ppid_.begin(), by_ppid_.end(), ppid,
                             [node](int idx, int value) { return node[idx].ppid < value; });
  auto hi = lo;
  while (hi != by_ppid_.end() && node[*hi].ppid == ppid) ++hi;
  *first = by_ppid_.data() + (lo - by_ppid_.begin());
  *last = by_ppid_.data() + (hi - by_ppid_.begin());
}

int ProcessTable::child_count(int pid) {
  if (entries_ <= 0) return 0;
  const int* first;
  const int* last;
  children_of(pid, &first, &last);
  return static_cast<int>(last - first);
}

// Answers -4 for a null pointer, a negative time or microseconds of 1000000 and more, and leaves
// the total untouched in that case. Otherwise the values are added and 0 is answered.
int ProcessTable::update_rusage(Rusage* total, const rusage64* add) {
  if (!total || !add) return -4;
  if (add->ru_utime_sec < 0 || add->ru_stime_sec < 0 || add->ru_utime_usec < 0 || add->ru_stime_usec < 0 ||
      add->ru_utime_usec >= 1000000 || add->ru_stime_usec >= 1000000)
    return -4;
  rusage64& t = total->_ru;
  // Walks the record as kValues consecutive 64-bit values beginning with ru_utime_sec, so the
  // layout of rusage64 and kValues must change together.
  const int64_t* from = &add->ru_utime_sec;
  int64_t* to = &t.ru_utime_sec;
  for (int i = 0; i < Rusage::kValues; ++i) to[i] += from[i];
  // Carries whole seconds: 1.700000 s plus 0.600000 s first gives 1 s and 1300000 us, then 2 s and
  // 300000 us.
  if (t.ru_utime_usec >= 1000000) {
    t.ru_utime_sec += t.ru_utime_usec / 1000000;
    t.ru_utime_usec %= 1000000;
  }
  if (t.ru_stime_usec >= 1000000) {
    t.ru_stime_sec += t.ru_stime_usec / 1000000;
    t.ru_stime_usec %= 1000000;
  }
  return 0;
}

// Adds a process's own usage and that of its waited-for children separately: a rejected half is
// logged and skipped, and the other is still added. The two totals may be the same record. Missing
// usage is logged with zero times.
void ProcessTable::add_usage(ProcessTableEntry* e, const char* own_msg, const char* child_msg,
                             const char* child_prefix, Rusage* own_total, Rusage* child_total) {
  if (update_rusage(own_total, e->ru.get()) == -4) {
    dprintfx(D_ALWAYS, "%s", own_msg);
    dprintfx(
        D_ALWAYS, "STARTD: %s%d %s%lx\n  %s%d.%06d\n  %s%d.%06d\n", " pid - ", e->pid, " ru ptr -  ",
        reinterpret_cast<unsigned long>(e->ru.get()), " ru_utime = ", e->ru ? sec_of(e->ru->ru_utime_sec) : 0,
        e->ru ? usec_of(e->ru->ru_utime_usec) : 0, " ru_stime = ", e->ru ? sec_of(e->ru->ru_stime_sec) : 0,
        e->ru ? usec_of(e->ru->ru_stime_usec) : 0);
  }
  if (update_rusage(child_total, e->cru.get()) == -4) {
    dprintfx(D_ALWAYS, "%s", child_msg);
    dprintfx(D_ALWAYS, "%s%s%d %s%lx\n  %s%d.%06d\n  %s%d.%06d\n", child_prefix, " pid - ", e->pid,
             " cru ptr -  ", reinterpret_cast<unsigned long>(e->cru.get()),
             " cru_utime = ", e->cru ? sec_of(e->cru->ru_utime_sec) : 0,
             e->cru ? usec_of(e->cru->ru_utime_usec) : 0,
             " cru_stime = ", e->cru ? sec_of(e->cru->ru_stime_sec) : 0,
             e->cru ? usec_of(e->cru->ru_stime_usec) : 0);
  }
}

void ProcessTable::collect_job_usage(ProcessTableEntry* starter_node, Rusage* starter_resource,
                                     Rusage* job_resource) {
  if (!starter_node) return;
  starter_node->get_usage();
  if (starter_node->ru && starter_node->cru) {
    dprintfx(D_STARTD_USAGE,
             "STARTD: starter usage before scaling: PID %d, NAME %s\n proc stime = %d.%06d, utime = "
             "%d.%06d\n term "
             "chldrn stime = %d.%06d, utime = %d.%06d\n",
             starter_node->pid, starter_node->label, sec_of(starter_node->ru->ru_stime_sec),
             usec_of(starter_node->ru->ru_stime_usec), sec_of(starter_node->ru->ru_utime_sec),
             usec_of(starter_node->ru->ru_utime_usec), sec_of(starter_node->cru->ru_stime_sec),
             usec_of(starter_node->cru->ru_stime_usec), sec_of(starter_node->cru->ru_utime_sec),
             usec_of(starter_node->cru->ru_utime_usec));
    // Scaling changes the record in place, so the message above has to come first to show the raw
    // times.
    Startd::cpuscaleRusage(starter_node->ru.get());
    Startd::cpuscaleRusage(starter_node->cru.get());
  }
  // The starter's own time goes to the starter record only; what it waited
  // for is the job's.
  add_usage(starter_node, "STARTD: Invalid starter rusage data found in process tree\n",
            "ALWAYS: Invalid starter child rusage data found in process tree\n", "ALWAYS: ", starter_resource,
            job_resource);
  // The scan takes in descendants only, so the starter's usage added above is not counted twice.
  scan_tree(starter_node->pid, job_resource);
}

// Goes through the tree breadth first, with scan_pids_ as both work queue and record of what was
// found. If starter 100 has children 200 and 300, and 200 has child 400, the list becomes 100,
// 200, 300, 400.
void ProcessTable::scan_tree(int starter_pid, Rusage* job_resource) {
  if (entries_ <= 0) return;
  // At most NumProcs descendants: the bound also ends a parent loop in a
  // damaged table. The list keeps its memory from one scan to the next.
  const size_t limit = static_cast<size_t>(entries_) + 1;
  scan_pids_.clear();
  scan_pids_.push_back(starter_pid);
  bool full = false;
  for (size_t slot = 0; slot < scan_pids_.size() && !full; ++slot) {
    if (slot > static_cast<size_t>(entries_)) {
      full = true;
      break;
    }
    const int* first;
    const int* last;
    children_of(scan_pids_[slot], &first, &last);
    for (const int* c = first; c != last; ++c) {
      if (scan_pids_.size() >= limit) {
        full = true;
        break;
      }
      ProcessTableEntry* e = &Node[*c];
      // Queued before its usage is looked at, so that the children of a process without usage data
      // are still reached.
      scan_pids_.push_back(e->pid);
      e->get_usage();
      if (!e->ru || !e->cru) continue;
      dprintfx(
          D_STARTD_USAGE,
          "STARTD: active starter child usage before scaling for PID %d, PPID %d, NAME %s\n proc stime = "
          "%d.%06d, utime = %d.%06d\n term chldrn stime = %d.%06d, utime = %d.%06d\n",
          e->pid, e->ppid, e->label, sec_of(e->ru->ru_stime_sec), usec_of(e->ru->ru_stime_usec),
          sec_of(e->ru->ru_utime_sec), usec_of(e->ru->ru_utime_usec), sec_of(e->cru->ru_stime_sec),
          usec_of(e->cru->ru_stime_usec), sec_of(e->cru->ru_utime_sec), usec_of(e->cru->ru_utime_usec));
      Startd::cpuscaleRusage(e->ru.get());
      Startd::cpuscaleRusage(e->cru.get());
      // Both halves go to the job, unlike those of the starter.
      add_usage(e, "STARTD: Invalid rusage data found in process tree\n",
                "STARTD: Invalid child rusage data found in process tree\n", "STARTD: ", job_resource,
                job_resource);
    }
  }
  if (full)
    dprintfx(D_ALWAYS, "scan_tree() : Fatal error ... number of processes greater than %d ...\n", entries_);
  if (dprintf_flag_is_set(D_STARTD_USAGE)) {
    string list = string::format("scan_tree: processes of starter %d:", starter_pid);
    // Slot 0 is the starter itself, which the message already names.
    for (size_t i = 1; i < scan_pids_.size(); ++i) list += string::format(" %d", scan_pids_[i]);
    dprintfx(D_STARTD_USAGE, "%s\n", list.c_str());
  }
}

// Lists direct children only, in table order. start_times may be null; when given, it needs room
// for array_size values as well.
int ProcessTable::get_child_pids(int pid, int array_size, int* pid_array, unsigned long long* start_times) {
  if (!initialized || entries_ <= 0) return 0;
  int found = 0;
  for (int i = 0; i < entries_; ++i) {
    if (Node[i].ppid != pid) continue;
    if (found >= array_size) {
      dprintfx(D_ALWAYS, "get_child_pids() : Fatal error ... number of processes greater than %d ...\n",
               array_size);
      // An overflow answers 0 rather than a partial count: three children with an array_size of 2
      // give 0, although two slots have been written.
      return 0;
    }
    if (start_times) start_times[found] = Node[i].start_time;
    pid_array[found++] = Node[i].pid;
  }
  return found;
}

// Reads the same field that parse_stat stores as start_time, but as it is now. 0 stands for every
// failure, including a process that has ended.
unsigned long long ProcessTable::current_start_time(int pid) const {
  char path[4096];
  snprintf(path, sizeof path, "%s/%d/stat", proc_dir_.c_str(), pid);
  FdCloser f{open(path, O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return 0;
  char line[1024];
  ssize_t n = read(f.fd, line, sizeof line - 1);
  if (n <= 0) return 0;
  line[n] = '\0';
  // The fields after the command name's last ")" are single-blank
  // separated, numbered on from 2: field 21 is the 19th of them.
  char* c = strrchr(line, ')');
  if (!c) return 0;
  c += 1;
  // After the step numbered n, c stands at field n + 1: step 1 reaches the state and step 20 the
  // start time.
  for (int field = 1; field < 21; ++field) {
    c = strchr(c, ' ');
    if (!c) return 0;
    c += 1;
  }
  return strtoull(c, nullptr, 10);
}

// Calls free_node on the entries in use; the arrays, the index and entries_ are left as they are.
void ProcessTable::freeNodes() {
  for (int i = 0; i < entries_; ++i) Node[i].free_node();
}
