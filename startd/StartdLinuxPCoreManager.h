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
// sibling threads of every core; the first thread of each core is never
// written. Which CPUs are the siblings of a core comes from the kernel's
// topology/thread_siblings_list, not from the CPU numbers: a machine need
// not number its threads core by core. An off-line CPU shows no topology,
// so the position of each sibling is remembered from the last reading that
// saw its core whole; a CPU the manager never saw in a whole core is placed
// by core-major numbering (CPU i * threads + t is thread t of core i). The
// answer is 1 only when every file could be opened and written. A machine
// without siblings is left alone and answers 1.
//
// The routines switch the effective user to root around their file work
// (EffectiveRoot) and run on one thread at a time by their callers' design
// (the configuration pass under the machine lock, the step's SMT changes
// under the step's handling); the remembered sibling positions are the
// manager's only state.
#pragma once

#include <map>

#include "config/CvMachine.h"
#include "config/PCoreManager.h"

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
  int setSmtState(char mode, SmtStateType state);
  // SMT_ENABLED: every sibling on; SMT_SMT2: the first half of each core's
  // threads on, the rest off.
  int enableSMT(SmtStateType state) { return setSmtState('1', state); }
  int disableSMT() { return setSmtState('0', SMT_DISABLED); }

 private:
  // CPU -> its thread position within its core, as last seen whole.
  std::map<int, int> thread_of_;
};
