/*
 * Keeps a table of CPU masks and the processes holding them, and pins job-step processes to
 * entries of it. A build pins the building thread to one CPU after another and runs cpuid there,
 * so discoverPhysicalCpu and getAPIC mean something only while that pin lasts. Two kinds of state
 * then move separately under the table lock: reserveCpu lowers the available count without
 * choosing an entry, and setAffinity later writes a pid into a free entry. clearAffinity undoes
 * both at once, while releaseCpu raises the count alone. An available count of -1 marks a table
 * that cannot be reserved from, and makes the next reserveCpu build again.
 */
#include "StartdLinuxCpuAffinity.h"

#include <sched.h>

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "util/Debug.h"
#include "util/EndProcess.h"

// --- CpuMask ------------------------------------------------------------

void CpuMask::clear() {
  for (auto& w : word) w = 0;
}

void CpuMask::set(int cpu) {
  // The range check comes first because a negative shift is undefined and a large index would
  // leave the array. CPU 70, for example, is bit 6 of word[1]; the one being shifted must be 64
  // bits wide, as cpu % 64 goes up to 63.
  if (cpu < 0 || cpu >= kCpus) return;
  word[cpu / 64] |= uint64_t{1} << (cpu % 64);
}

bool CpuMask::isSet(int cpu) const {
  if (cpu < 0 || cpu >= kCpus) return false;
  return (word[cpu / 64] >> (cpu % 64)) & 1;
}

int CpuMask::count() const {
  int n = 0;
  for (auto w : word) n += __builtin_popcountll(w);
  return n;
}

int CpuMask::highest() const {
  // Words are scanned from the top, and each is tested for zero first because __builtin_clzll is
  // undefined for 0. With only CPU 70 set, word[1] is 0x40 with 57 leading zeros, giving 64 + 63 -
  // 57 = 70.
  for (int i = kCpus / 64 - 1; i >= 0; i--)
    if (word[i]) return i * 64 + 63 - __builtin_clzll(word[i]);
  return -1;
}

bool CpuMask::operator==(const CpuMask& other) const {
  for (int i = 0; i < kCpus / 64; i++)
    if (word[i] != other.word[i]) return false;
  return true;
}

// --- The real calls -----------------------------------------------------

namespace {
static_assert(sizeof(CpuMask) == 512, "the kernel's mask is 512 bytes");

class SystemAffinityCalls : public CpuAffinityCalls {
 public:
  void cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) override {
    // Zeroed first so that a build for another architecture answers all zeros; getAPIC then finds
    // no known vendor and answers -1.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
  }
  int getAffinity(pid_t pid, CpuMask* mask) override {
    // The size passed is that of the whole 512-byte array, not of cpu_set_t, whose fixed glibc
    // form covers only 1024 CPUs. The cast merely satisfies the signature.
    return sched_getaffinity(pid, sizeof mask->word, reinterpret_cast<cpu_set_t*>(mask->word));
  }
  int setAffinity(pid_t pid, const CpuMask& mask) override {
    return sched_setaffinity(pid, sizeof mask.word, reinterpret_cast<const cpu_set_t*>(mask.word));
  }
  string exclusiveCpuMode() override {
    CvCluster* c = CvConfig::this_cluster;
    return c ? string(c->get_alloc_exclusive_cpu_per_job()) : string();
  }
};

constexpr unsigned kVendorAuth = 0x68747541;  // "Auth" of AuthenticAMD
constexpr unsigned kVendorGenu = 0x756e6547;  // "Genu" of GenuineIntel

// The table lock with the table's own traces.
class SCOPED_CAPABILITY TableLock {
 public:
  // Empty tag types: they select the exclusive or the shared constructor at compile time. The
  // destructor needs no record of the mode, since v() ends both kinds of hold.
  struct WriteMode {};
  struct ReadMode {};
  static constexpr WriteMode WRITE{};
  static constexpr ReadMode READ{};

  TableLock(Semaphore& sem, WriteMode, const char* fn) ACQUIRE(sem) NO_THREAD_SAFETY_ANALYSIS : sem_(sem),
                                                                                                fn_(fn) {
    dprintfx(D_LOCKING, "%s: Attempting to lock cpu affinity table for write, value = %d\n", fn_,
             sem_.value());
    sem_.p();
    dprintfx(D_LOCKING, "%s: Got cpu affinity table write lock, value = %d\n", fn_, sem_.value());
  }
  TableLock(Semaphore& sem, ReadMode, const char* fn) ACQUIRE_SHARED(sem) NO_THREAD_SAFETY_ANALYSIS
      : sem_(sem),
        fn_(fn) {
    dprintfx(D_LOCKING, "%s: Attempting to lock cpu affinity  table for read, value = %d\n", fn_,
             sem_.value());
    sem_.pr();
    dprintfx(D_LOCKING, "%s: Got cpu affinity table read lock, value = %d\n", fn_, sem_.value());
  }
  ~TableLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(D_LOCKING, "%s: Releasing lock on cpu affinity table, value = %d\n", fn_, sem_.value());
    sem_.v();
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  Semaphore& sem_;
  const char* fn_;
};
}  // namespace

CpuAffinityCalls& CpuAffinityCalls::system() {
  static SystemAffinityCalls calls;
  return calls;
}

// --- The table ----------------------------------------------------------

StartdLinuxCpuAffinity::StartdLinuxCpuAffinity() : calls_(CpuAffinityCalls::system()) {}

StartdLinuxCpuAffinity::StartdLinuxCpuAffinity(CpuAffinityCalls& calls) : calls_(calls) {}

bool StartdLinuxCpuAffinity::affinityMode(bool* physical) {
  // The mode is fetched anew on each call, while the shape of the table (per CPU or per package)
  // stays as it was at the last build. *physical is written even when the answer is false.
  string mode = calls_.exclusiveCpuMode();
  *physical = mode == "PHYSICAL";
  return *physical || mode == "LOGICAL";
}

void StartdLinuxCpuAffinity::initialize() {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::initialize";
  TableLock g(_lock, TableLock::WRITE, fn);
  build(fn);
}

void StartdLinuxCpuAffinity::build(const char* fn) {
  _cpu_count = initAffinityTable();
  dprintfx(D_FULLDEBUG, "%s: Total Cpu Count is %d.\n", fn, _cpu_count.load());
  bool physical = false;
  // A failed build returns -1, which lands in both counts whatever the mode. Without an affinity
  // mode the table is still filled but the available count stays -1, so reserveCpu answers -1 and
  // setAffinity -2.
  _available_cpu_count = affinityMode(&physical) ? _cpu_count.load() : -1;
  dprintfx(D_FULLDEBUG, "%s: Available Cpu Count is %d.\n", fn, _available_cpu_count.load());
}

int StartdLinuxCpuAffinity::initAffinityTable() {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::initAffinityTable";
  CpuMask saved;
  // This mask serves twice: it lists the CPUs to visit, and it is what the thread is set back to
  // after the visits.
  if (calls_.getAffinity(0, &saved) != 0) {
    dprintfx(D_ALWAYS, "%s: sched_getaffinity() failed with errno: %d\n", fn, errno);
    end_process(255);
  }
  // A rebuild drops the earlier entries together with the pids recorded in them; new entries start
  // out free.
  _affinity_table.clear();
  mask_top_ = saved.highest() + 1;
  // Only the CPUs of the saved mask are visited: with CPUs offline or the
  // daemon confined to a CPU set, the kernel refuses the others.
  for (int cpu = 0; cpu <= saved.highest(); cpu++) {
    if (!saved.isSet(cpu)) continue;
    CpuMask one;
    one.set(cpu);
    // The pin must come before discoverPhysicalCpu below: cpuid describes the CPU it executes on,
    // and once this call succeeds the thread runs on the chosen one.
    if (calls_.setAffinity(0, one) != 0) {
      dprintfx(D_ALWAYS, "%s: sched_setaffinity() failed with errno: %d\n", fn, errno);
      if (calls_.setAffinity(0, saved) != 0)
        dprintfx(D_ALWAYS, "%s: sched_setaffinity() failed with errno: %d\n", fn, errno);
      // A partly filled table is not kept. The -1 reaches the available count through build, so a
      // later reserveCpu tries again from the start.
      _affinity_table.clear();
      return -1;
    }
    _cpu_map entry{cpu, discoverPhysicalCpu(), 0, one};
    dprintfx(D_FULLDEBUG, "%s: Inserting entry into Affinity Table with lcpu=%d, pcpu=%d, pid=%d, mask=%s\n",
             fn, entry.logical_cpu_id, entry.physical_cpu_id, static_cast<int>(entry.running_pid),
             printCpuMask(entry.current_mask).c_str());
    _affinity_table.push_back(entry);
  }
  // Without this the thread would stay confined to the last CPU visited, and threads and processes
  // it creates would inherit that mask.
  if (calls_.setAffinity(0, saved) != 0) {
    dprintfx(D_ALWAYS, "%s: sched_setaffinity() failed with errno: %d\n", fn, errno);
    _affinity_table.clear();
    return -1;
  }
  bool physical = false;
  affinityMode(&physical);
  if (physical) {
    // Folds the per-CPU entries into one per package. With CPUs 0 to 3 on packages 0, 1, 0, 1 the
    // result is two entries: logical id 0 with mask {0,2} and logical id 1 with mask {1,3}. The
    // first CPU met gives the entry its logical id.
    std::vector<_cpu_map> packages;
    for (const auto& e : _affinity_table) {
      // An unknown package id cannot be grouped: all such CPUs would fall together as package -1.
      // Outside PHYSICAL mode the same entries are kept, since there the id is only shown in
      // traces.
      if (e.physical_cpu_id < 0) {
        _affinity_table.clear();
        _cpu_count = -1;
        _available_cpu_count = -1;
        return -1;
      }
      _cpu_map* same = nullptr;
      for (auto& p : packages)
        if (p.physical_cpu_id == e.physical_cpu_id) same = &p;
      if (same) {
        same->current_mask.set(e.logical_cpu_id);
      } else {
        packages.push_back(_cpu_map{e.logical_cpu_id, e.physical_cpu_id, 0, e.current_mask});
      }
    }
    _affinity_table.swap(packages);
  }
  // Counted after the folding, so in PHYSICAL mode this is the number of packages, not of CPUs.
  _cpu_count = static_cast<int>(_affinity_table.size());
  return _cpu_count;
}

void StartdLinuxCpuAffinity::GETCPUID(unsigned leaf, unsigned* eax, unsigned* ebx, unsigned subleaf,
                                      unsigned* edx) {
  unsigned regs[4];
  calls_.cpuid(leaf, subleaf, regs);
  *eax = regs[0];
  *ebx = regs[1];
}

int StartdLinuxCpuAffinity::getAPIC(int* nlogical) {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::getAPIC";
  unsigned eax = 0, ebx = 0, edx = 0;
  GETCPUID(0, &eax, &ebx, 0, &edx);
  if (ebx == kVendorAuth) {
    dprintfx(D_FULLDEBUG, "%s: This is an AuthenticAMD Processor. Registers EBX=0x%x:EAX=0x%x\n", fn, ebx,
             eax);
  } else if (ebx == kVendorGenu) {
    dprintfx(D_FULLDEBUG, "%s: This is an GenuineIntel Processor. Registers EBX=0x%x:EAX=0x%x\n", fn, ebx,
             eax);
  } else {
    dprintfx(D_FULLDEBUG, "%s: This is not a currently supported processor. Registers EBX=0x%x:EAX=0x%x\n",
             fn, ebx, eax);
    *nlogical = 0;
    return -1;
  }
  // Leaf 1 packs both values into EBX: bits 16 to 23 hold the logical processor count and bits 24
  // to 31 the APIC id. An EBX of 0x05040800 gives *nlogical 4 and APIC id 5.
  GETCPUID(1, &eax, &ebx, 0, &edx);
  *nlogical = static_cast<int>((ebx >> 16) & 0xff);
  int apic_id = static_cast<int>((ebx >> 24) & 0xff);
  dprintfx(D_FULLDEBUG, "%s: nlogical_cpus: 0x%x; apic_id is 0x%x\n", fn, static_cast<unsigned>(*nlogical),
           static_cast<unsigned>(apic_id));
  return apic_id;
}

int StartdLinuxCpuAffinity::discoverPhysicalCpu() {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::discoverPhysicalCpu";
  int nlogical = 0;
  int apic = getAPIC(&nlogical);
  unsigned mask = 0xFF;
  int shift = 0;
  dprintfx(D_FULLDEBUG,
           "%s: No. of logical Cpus is 0x%x; APIC is: 0x%x; PHY_ID_MASK is: 0x%x; PHY_ID_SHIFT is 0x%x\n", fn,
           static_cast<unsigned>(nlogical), static_cast<unsigned>(apic), mask, static_cast<unsigned>(shift));
  while (shift < 8 && (1 << shift) < nlogical) shift++;
  // shift is now the smallest one with 1 << shift at least nlogical, capped at 8 because the APIC
  // id has 8 bits. For nlogical 6 it is 3 and the mask 0xF8, so APIC id 0x0A splits into package 1
  // and logical CPU 2. A count of 0 or 1 leaves shift at 0, and the package id is then the APIC id
  // itself.
  mask = (0xFFu << shift) & 0xFFu;
  // Arithmetic shift: the -1 of an unsupported processor stays -1.
  int physical = apic >> shift;
  unsigned logical = static_cast<unsigned>(apic) & ~mask;
  dprintfx(D_FULLDEBUG,
           "%s: No. of logical Cpus is 0x%x; APIC is: 0x%x; PHY_ID_MASK is: 0x%x; PHY_ID_SHIFT is 0x%x\n", fn,
           static_cast<unsigned>(nlogical), static_cast<unsigned>(apic), mask, static_cast<unsigned>(shift));
  dprintfx(D_FULLDEBUG, "%s: Logical Cpu ID is: 0x%x; Physical Cpu ID is: 0x%x\n", fn, logical,
           static_cast<unsigned>(physical));
  return physical;
}

int StartdLinuxCpuAffinity::reserveCpu(const string& step_id) {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::reserveCpu";
  // This first look needs no lock because the count is atomic; it only decides whether to try a
  // build, and is repeated under the lock.
  if (_available_cpu_count < 0) {
    {
      TableLock g(_lock, TableLock::WRITE, fn);
      // Another reservation may have built it meanwhile.
      if (_available_cpu_count < 0) build(fn);
    }
    showAffinityTable(fn);
  }
  // The test and the reservation in one hold: two reservations of the last
  // CPU must not both pass the test.
  TableLock g(_lock, TableLock::WRITE, fn);
  // Catches both a used-up table (0) and one that still has no count (-1). An answer of 0 is a
  // success: with one CPU left, the first caller gets 0 and the next gets -1.
  if (_available_cpu_count < 1) return -1;
  int left = --_available_cpu_count;
  dprintfx(D_FULLDEBUG, "%s: CPU reserved for step %s. Available cpu count after reservation is %d\n", fn,
           step_id.c_str(), left);
  return left;
}

int StartdLinuxCpuAffinity::releaseCpu(const string& step_id) {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::releaseCpu";
  TableLock g(_lock, TableLock::WRITE, fn);
  // Nothing here checks that step_id holds a reservation. Call it once per reservation still
  // outstanding; one already given back by clearAffinity or by a refused setAffinity would be
  // counted twice.
  int left = ++_available_cpu_count;
  dprintfx(D_FULLDEBUG,
           "%s: CPU reserved for step %s has been released. Available CPU count is %d after release.\n", fn,
           step_id.c_str(), left);
  return left;
}

int StartdLinuxCpuAffinity::takeFreeEntry(pid_t pid, CpuMask* mask) {
  // Cleared first, so that a full table yields an all-zero mask along with -1. The index lets
  // setAffinity undo the choice later.
  mask->clear();
  for (size_t i = 0; i < _affinity_table.size(); i++) {
    if (_affinity_table[i].running_pid != 0) continue;
    _affinity_table[i].running_pid = pid;
    *mask = _affinity_table[i].current_mask;
    return static_cast<int>(i);
  }
  return -1;
}

CpuMask StartdLinuxCpuAffinity::findNextAvailableCpu(pid_t pid) {
  CpuMask mask;
  takeFreeEntry(pid, &mask);
  return mask;
}

int StartdLinuxCpuAffinity::setAffinity(const string& step_id, pid_t pid) {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::setAffinity";
  // A count of 0 is let through on purpose: the reservation made for this very process may have
  // taken the last CPU and brought the count from 1 to 0.
  if (_available_cpu_count < 0) {
    dprintfx(D_ALWAYS,
             "%s: No available cpu to set affinity for %s, pid %d. Current available Cpu count is %d\n", fn,
             step_id.c_str(), static_cast<int>(pid), _available_cpu_count.load());
    return -2;
  }
  bool physical = false;
  if (!affinityMode(&physical)) return -1;
  // pid 0 would name the daemon's own thread, and an entry held by 0 is free.
  if (pid <= 0) {
    dprintfx(D_ALWAYS, "%s: No process to set affinity for %s, pid %d\n", fn, step_id.c_str(),
             static_cast<int>(pid));
    return -1;
  }
  CpuMask mask;
  int taken;
  {
    TableLock g(_lock, TableLock::WRITE, fn);
    taken = takeFreeEntry(pid, &mask);
  }
  dprintfx(D_FULLDEBUG, "%s: Setting affinity using the mask %s\n", fn, printCpuMask(mask).c_str());
  // The lock is not held during the kernel call. If no entry was free the mask is empty, which the
  // kernel refuses with EINVAL, so that case also takes the failure path, with taken at -1.
  if (calls_.setAffinity(pid, mask) != 0) {
    // Saved at once, because the trace and the lock below may change errno.
    int err = errno;
    dprintfx(D_ALWAYS, "%s: errno: %d for %s, pid %d\n", fn, err, step_id.c_str(), static_cast<int>(pid));
    TableLock g(_lock, TableLock::WRITE, fn);
    // The lock was dropped in between, so the table may have been rebuilt or the entry freed
    // meanwhile. The entry is cleared only if the index still exists and still belongs to pid.
    if (taken >= 0 && taken < static_cast<int>(_affinity_table.size()) &&
        _affinity_table[taken].running_pid == pid)
      _affinity_table[taken].running_pid = 0;
    // Gives back the reservation made by reserveCpu, so the caller must not release it again. The
    // earlier returns leave the count as it was.
    ++_available_cpu_count;
    return -1;
  }
  // Read back for the trace only; a failed read does not change the answer.
  CpuMask now = getAffinity(step_id, pid);
  dprintfx(D_FULLDEBUG, "%s: CPU affinity set for %s, pid %d; Current mask is %s\n", fn, step_id.c_str(),
           static_cast<int>(pid), printCpuMask(now).c_str());
  showAffinityTable(fn);
  return 0;
}

int StartdLinuxCpuAffinity::clearAffinity(const string& step_id, pid_t pid) {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::clearAffinity";
  if (pid <= 0) return -1;  // every free entry is "held" by 0
  bool found = false;
  int left = 0;
  {
    TableLock g(_lock, TableLock::WRITE, fn);
    for (auto& e : _affinity_table) {
      if (e.running_pid != pid) continue;
      e.running_pid = 0;
      found = true;
      // Freeing the entry also ends the reservation, so no releaseCpu follows. The value is kept
      // while the lock is held, so the answer reflects this release and not a later change.
      left = ++_available_cpu_count;
      dprintfx(D_FULLDEBUG, "%s: CPU affinity cleared for %s, pid %d\n", fn, step_id.c_str(),
               static_cast<int>(pid));
      break;
    }
  }
  if (!found) return -1;
  showAffinityTable(fn);
  return left;
}

int StartdLinuxCpuAffinity::recoverCpu(const string& step_id, pid_t starter_pid) {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::recoverCpu";
  CpuMask mask = getAffinity(step_id, starter_pid);
  {
    TableLock g(_lock, TableLock::WRITE, fn);
    for (auto& e : _affinity_table) {
      // The masks must be equal in full. An unreadable mask comes back all zero and matches
      // nothing, as each entry has at least its own CPU set.
      if (e.current_mask != mask) continue;
      e.running_pid = starter_pid;
      break;
    }
  }
  showAffinityTable(fn);
  return _available_cpu_count;
}

CpuMask StartdLinuxCpuAffinity::getAffinity(const string& step_id, pid_t pid) {
  static const char* const fn = "AFNT : StartdLinuxCpuAffinity::getAffinity";
  CpuMask mask;
  if (calls_.getAffinity(pid, &mask) != 0) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: sched_getaffinity() failed with errno: %d for %s, pid %d\n", fn, err,
             step_id.c_str(), static_cast<int>(pid));
    mask.clear();
  }
  return mask;
}

void StartdLinuxCpuAffinity::showAffinityTable(const char* caller) {
  dprintfx(D_FULLDEBUG, "%s: Current Linux Cpu Affinity Table:\n", caller);
  dprintfx(D_FULLDEBUG, " LCPU      PCPU      PID       MASK\n");
  dprintfx(D_FULLDEBUG, "======    ======    ======    ======\n");
  // Takes the lock itself, so callers must have left their own hold first; calling this inside a
  // write hold would block forever.
  TableLock g(_lock, TableLock::READ, caller);
  for (const auto& e : _affinity_table)
    dprintfx(D_FULLDEBUG, "%6d    %6d    %6d    %s\n", e.logical_cpu_id, e.physical_cpu_id,
             static_cast<int>(e.running_pid), printCpuMask(e.current_mask).c_str());
}

string StartdLinuxCpuAffinity::printCpuMask(const CpuMask& mask) const {
  string s;
  // Starts one above the highest CPU of the build, so the text has a leading 0 for a CPU of the
  // table. Built from CPUs 0 to 3, mask_top_ is 4 and the mask of CPU 2 prints as 00100.
  for (int cpu = mask_top_; cpu >= 0; cpu--) s += mask.isSet(cpu) ? '1' : '0';
  return s;
}

std::vector<StartdLinuxCpuAffinity::_cpu_map> StartdLinuxCpuAffinity::entries() {
  // The copy is made before the guard is destroyed, so the caller gets a consistent snapshot.
  TableLock g(_lock, TableLock::READ, "AFNT : StartdLinuxCpuAffinity::entries");
  return _affinity_table;
}
