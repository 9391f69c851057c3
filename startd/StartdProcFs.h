// StartdProcFs reads the kernel's text files for the execution daemon's
// machine record: memory, swap and large pages from proc/meminfo, paging
// counters from the "swap" line of proc/stat, the one-minute load average
// from proc/loadavg, and the utmp file for the terminals of logged-in users.
//
// Every kernel path of the execution daemon is taken below one root
// directory: the CV_STARTD_PROC_ROOT environment variable, "/" when it is
// unset or empty. That covers proc (proc/device-tree included), the CPU and
// NUMA node trees of sys/devices/system, sys/class/net, var/run/utmp and
// dev, so a test points the whole daemon at a fixture tree; the CPU hot-plug
// writes of the SMT switch (StartdLinuxPCoreManager) land below it too.
// Tests point a sampler at a fixture tree instead (the constructor's root).
//
// Samples. A sampler keeps two memory samples (the newest and the one before)
// and takes a new one at most once per half second; a request within that
// time reuses the newest. A file that cannot be opened or parsed leaves the
// newest sample incomplete (read_proc_fs answers -1 and says why), and every
// value routine then answers 0 until a later sample succeeds.
//
// Not thread-safe: the daemon's sampler is process-wide and used only under
// the local machine's record lock ("lock for machine %s").
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "util/String.h"

// The root below which /proc, /sys, /var/run/utmp and /dev are read.
string startd_proc_root();
// rel (no leading "/") below root; below startd_proc_root() when root is
// empty.
string startd_root_path(const string& root, const char* rel);

class StartdProcFs {
 public:
  struct memstruct {
    int64_t total_real_mem = 0;
    int64_t free_real_mem = 0;
    int64_t total_virt_mem = 0;
    int64_t free_virt_mem = 0;
    int64_t large_page_size = 0;
    int64_t large_page_count = 0;
    int64_t large_page_free = 0;
    uint32_t pages_paged_in = 0;
    uint32_t pages_paged_out = 0;
    int time_sec = 0;
    int time_usec = 0;
    int read_flag = 0;
  };

  // root: the directory that stands for "/" (empty: startd_proc_root()).
  explicit StartdProcFs(const string& root = string());

  // The daemon's sampler (root from the environment at first use).
  static StartdProcFs& instance();

  // Takes a new sample: 0, or -1 on failure (logged; error() says why).
  int read_proc_fs();
  // As read_proc_fs, with the time of day given (tests).
  int read_proc_fs_at(const timeval& now);
  // The reason of the last failure ("" after a good sample).
  const string& error() const { return error_; }

  int64_t calc_total_regular_real_mem() const;  // KB
  int64_t calc_total_config_real_mem() const;   // MB, halves up
  int64_t calc_total_nonpinned_real_mem() const { return calc_total_regular_real_mem(); }
  int64_t calc_free_real_mem() const;  // KB
  int64_t calc_free_virt_mem() const;  // KB
  int64_t calc_large_page_size() const;  // bytes
  int64_t calc_large_page_count() const;
  int64_t calc_large_page_free() const;
  int64_t calc_total_large_page_real_mem() const;  // MB
  // Pages per second since the sample before; 0 on the first call of each,
  // and while either sample is incomplete; all ones for a clock that went
  // back or no time between the samples.
  uint64_t calc_pages_paged_in();
  uint64_t calc_pages_paged_out();
  uint64_t calc_pages_freed() const { return 0; }
  uint64_t calc_pages_scanned() const { return 0; }
  // One-minute load average; -1 when proc/loadavg cannot be read or parsed.
  float get_linux_load_avg();
  float calc_load_avg() { return get_linux_load_avg(); }

  // Seconds since the device root/dev/<name> was last used (0 when the
  // access time lies ahead); a device that cannot be examined counts as used
  // at the epoch.
  int ttyIdleTime(const string& name, time_t now) const;
  // The smallest idle time of the terminals of the user processes in the
  // utmp file; 2147483647 when none. -1 when the file cannot be opened.
  int utmpIdleTime(time_t now) const;

  const string& root() const { return root_; }
  const memstruct& newest() const { return *cur_mem; }
  const memstruct& older() const { return *old_mem; }

 private:
  string path(const char* rel) const;
  uint64_t rate(uint32_t memstruct::*counter, bool& first, const char* what);
  bool complete() const { return cur_mem->read_flag == 0; }

  string root_;
  string error_;
  memstruct mem_[2];
  memstruct* cur_mem;
  memstruct* old_mem;
  bool first_in_ = true;
  bool first_out_ = true;
};
