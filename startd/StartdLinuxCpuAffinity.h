// StartdLinuxCpuAffinity is the node's CPU affinity table: one entry per CPU
// (or, when the cluster's exclusive-CPU-per-job setting is "PHYSICAL", per
// physical processor package), each pairing a CPU mask with the process
// that holds it, so that processes of job steps can be pinned to CPUs of
// their own. The execution daemon owns one, made at configuration; the
// table itself is built on the first reservation, by running the building
// thread on each CPU it may run on in turn and asking cpuid for that CPU's
// APIC id. The building thread's own mask is put back afterwards; no other
// thread's mask is touched.
//
// Use: reserveCpu for a step, then setAffinity for its process (which
// takes the reservation), clearAffinity when the process ends, releaseCpu
// for a reservation never taken. Answers are available-CPU counts, or -1
// (and -2 from setAffinity with no table) on failure; setAffinity answers
// 0 on success. The one failure that is not an answer: when the daemon's
// own CPU mask cannot be read while building, the process ends with 255.
//
// The processor and kernel calls (cpuid, the 512-byte affinity masks) and
// the affinity mode come through CpuAffinityCalls, which the tests replace.
//
// Thread-safe: _lock (a read/write Semaphore, "Lock for cpu affinity
// table") guards the table, exclusive for building, reserving, releasing,
// taking, freeing and recovering entries, shared for listing. It is a leaf:
// nothing else is taken while it is held. The counts are written under it
// and may be read without it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/String.h"

// The kernel's CPU mask as the affinity calls take it: 512 bytes, CPUs 0 to
// 4095. A value type; set() and isSet() ignore a CPU outside that range.
struct CpuMask {
  static constexpr int kCpus = 4096;
  uint64_t word[kCpus / 64] = {};

  void clear();
  void set(int cpu);
  bool isSet(int cpu) const;
  int count() const;
  // The highest member, or -1 for an empty mask.
  int highest() const;
  bool operator==(const CpuMask& other) const;
  bool operator!=(const CpuMask& other) const { return !(*this == other); }
};

// The processor and kernel calls of the table. pid 0 names the calling
// thread. The affinity calls answer 0, or -1 with errno set.
class CpuAffinityCalls {
 public:
  virtual ~CpuAffinityCalls() = default;
  // cpuid for leaf and sub-leaf on the CPU the calling thread runs on:
  // regs gets EAX, EBX, ECX and EDX (all 0 where there is no cpuid).
  virtual void cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) = 0;
  virtual int getAffinity(pid_t pid, CpuMask* mask) = 0;
  virtual int setAffinity(pid_t pid, const CpuMask& mask) = 0;
  // The cluster's exclusive-CPU-per-job setting ("PHYSICAL", "LOGICAL" or
  // anything else for no affinity); empty without a configuration.
  virtual string exclusiveCpuMode() = 0;

  // The real processor and kernel, shared by the process.
  static CpuAffinityCalls& system();
};

class StartdLinuxCpuAffinity {
 public:
  struct _cpu_map {
    int32_t logical_cpu_id;
    int32_t physical_cpu_id;
    pid_t running_pid;  // 0 when free
    CpuMask current_mask;
  };

  // Over the real processor and kernel.
  StartdLinuxCpuAffinity();
  // Over calls, which must outlive the table.
  explicit StartdLinuxCpuAffinity(CpuAffinityCalls& calls);
  StartdLinuxCpuAffinity(const StartdLinuxCpuAffinity&) = delete;
  StartdLinuxCpuAffinity& operator=(const StartdLinuxCpuAffinity&) = delete;

  // Builds the table and sets both counts (under the write lock).
  void initialize() EXCLUDES(_lock);
  // Builds the entries from the CPUs of the calling thread's mask and puts
  // the mask back; the entry count, or -1 (table left empty).
  int initAffinityTable() REQUIRES(_lock);
  // The physical package id of the CPU the calling thread runs on; -1 on a
  // processor of another vendor.
  int discoverPhysicalCpu();
  // The APIC id of the CPU the calling thread runs on, and in *nlogical the
  // logical processors per package; -1 (and 0) for another vendor.
  int getAPIC(int* nlogical);
  // cpuid for leaf and sub-leaf; stores EAX and EBX.
  void GETCPUID(unsigned leaf, unsigned* eax, unsigned* ebx, unsigned subleaf, unsigned* edx);

  // The available count after the reservation, or -1 when none is left.
  // The first call (and every call while the table has no count) builds.
  int reserveCpu(const string& step_id) EXCLUDES(_lock);
  // The available count after giving one back.
  int releaseCpu(const string& step_id) EXCLUDES(_lock);
  // Pins pid to the next free entry's mask: 0, -2 when the table has no
  // count, -1 without an affinity mode, for a pid not above 0, or when the
  // kernel refuses (the entry and the reservation are given back).
  int setAffinity(const string& step_id, pid_t pid) EXCLUDES(_lock);
  // Frees pid's entry: the available count, or -1 when it held none.
  int clearAffinity(const string& step_id, pid_t pid) EXCLUDES(_lock);
  // After a restart: the first entry whose mask is pid's mask goes to pid.
  // The available count (unchanged).
  int recoverCpu(const string& step_id, pid_t starter_pid) EXCLUDES(_lock);
  // pid's current mask; all zero when it cannot be read.
  CpuMask getAffinity(const string& step_id, pid_t pid);
  // Gives the first free entry to pid: its mask, or all zero when none is
  // free.
  CpuMask findNextAvailableCpu(pid_t pid) REQUIRES(_lock);
  void showAffinityTable(const char* caller) EXCLUDES(_lock);
  // "1" or "0" per CPU, from the CPU above the highest the table was built
  // from down to CPU 0; empty before the first build.
  string printCpuMask(const CpuMask& mask) const;

  int cpuCount() const { return _cpu_count; }
  int availableCpuCount() const { return _available_cpu_count; }
  // A copy of the entries, taken under the read lock.
  std::vector<_cpu_map> entries() EXCLUDES(_lock);

 private:
  // Builds and sets the counts, as initialize does.
  void build(const char* fn) REQUIRES(_lock);
  // The index of the entry findNextAvailableCpu gave to pid, or -1.
  int takeFreeEntry(pid_t pid, CpuMask* mask) REQUIRES(_lock);
  bool affinityMode(bool* physical);

  CpuAffinityCalls& calls_;
  Semaphore _lock{1, 0, Semaphore::SEM_DEFAULT};
  std::atomic<int> _cpu_count{-1};
  std::atomic<int> _available_cpu_count{-1};
  std::vector<_cpu_map> _affinity_table GUARDED_BY(_lock);
  // One past the highest CPU of the last build: the width of a mask text.
  std::atomic<int> mask_top_{-1};
};
