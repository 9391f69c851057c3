// StartdLinuxPCoreManager is the execution daemon's physical-core manager.
//
// Cores. evaluate() reads every node<M> of sys/devices/system/node below the
// kernel root (StartdProcFs.h) and in it every cpu<N> with a core id of 0 or
// more, keeps one StartdLinuxPCore per (core id, M) in the order found
// (nodes and CPUs in ascending number), removes the cores no longer found
// and evaluates the others; 1 when a core was removed or its siblings
// changed. It scans only when the kernel shows cores and CPUs at all; a
// node directory that cannot be listed keeps the cores held and answers 0.
//
// SMT. The counting routines and findSmtState read the topology afresh on
// every call. findSmtState answers SMT_NOT_SUPPORT when the processor,
// cores or CPUs cannot be told or every core has one CPU; SMT_DISABLED
// when any CPU that shows a core id is off line, or a core shows exactly
// one online CPU; SMT_SMT2 when a core shows from 2 to fewer than the
// threads per core; else SMT_ENABLED.
//
// Switching (enableSMT, disableSMT, setSmtState) writes "1" or "0" into
// sys/devices/system/cpu/cpu<N>/online below the kernel root for the
// sibling threads of every core. Which CPUs are the siblings of a core, and
// how many threads the core has, come from the kernel's
// topology/thread_siblings_list, not from the CPU numbers or the machine's
// CPUs per core: a machine need not number its threads core by core, nor
// give every core as many threads. SMT_SMT2 keeps the first half of each
// core's own threads. An off-line CPU shows no topology, so the position of
// each sibling is remembered from the last reading that saw its core whole.
// A CPU whose position is unknown is never written "0", nor is the lowest
// member of any readable sibling list or the lowest online CPU of a core
// id; switching on first brings CPUs of unknown position on line (which is
// safe) and reads the lists again. The answer is 1 only when every file
// could be opened and written and no online sibling was left unplaced; a
// cpu directory that cannot be listed answers 0. A machine without
// siblings is left alone and answers 1.
//
// Threads: the routines switch the calling thread's file identity to
// root's around their file work (EffectiveRoot). A switch holds the
// manager's switch lock from its first reading to its last write, so two
// steps' switches on two threads run one after the other and the
// remembered positions (the manager's only state) are guarded by it. The
// counting routines and findSmtState keep no state and take no lock.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "config/CvMachine.h"
#include "config/PCoreManager.h"
#include "thread/Semaphore.h"

class StartdLinuxPCoreManager : public PCoreManager {
 public:
  StartdLinuxPCoreManager() = default;
  // The allocator installed with PCoreManager::registerAlloc.
  static PCoreManager* allocPCoreMgr() { return new StartdLinuxPCoreManager; }

  const char* type_name() const override { return "StartdLinuxPCoreManager"; }
  using PCoreManager::type_name;
  int evaluate() override;
  // Adds the core of kernel core id core on MCM mcm, or marks the one held
  // fresh; 1 when it was added.
  int addPCore(int core, int mcm);

  // cpuid leaf 0: 1 for GenuineIntel, the highest standard leaf for
  // AuthenticAMD, 2 for any other vendor (and on processors without cpuid).
  static int findCPUType();
  int findNumCpus();
  int findNumMcms();
  int findNumCores();
  int findMaxCoreId();
  SmtStateType findSmtState();
  // Writes mode ('1' or '0') into the siblings' online files, keeping the
  // first half of each core's threads for SMT_SMT2 (below).
  // Takes the switch lock: REQUIRES it is not held.
  int setSmtState(char mode, SmtStateType state) EXCLUDES(switch_lock_);
  // SMT_ENABLED: every sibling on; SMT_SMT2: the first half of each core's
  // threads on, the rest off.
  int enableSMT(SmtStateType state) { return setSmtState('1', state); }
  int disableSMT() { return setSmtState('0', SMT_DISABLED); }

 private:
  struct Place {
    int thread;  // position within its core, from 0
    int size;    // the core's threads
  };
  // Reads every sibling list: remembers the places of cores seen whole and
  // gives in firsts the CPUs never to take off line.
  void learnPlaces(const std::vector<int>& entries, std::set<int>& firsts) REQUIRES(switch_lock_);
  // Writes c into cpu n's online file, logging as fn; false on failure.
  static bool writeOnline(int n, char c, const char* fn);

  Semaphore switch_lock_;
  // CPU -> its place within its core, as last seen whole.
  std::map<int, Place> place_of_ GUARDED_BY(switch_lock_);
};
