// StartdLinuxCpuManager is the execution daemon's CPU manager: evaluate()
// reads which CPUs the kernel shows below sys/devices/system/cpu of the
// daemon's kernel root (StartdProcFs.h). A CPU is available when it has a
// readable core id of 0 or more and is online (a CPU without an online file,
// such as the boot CPU, counts as online). On a machine whose MCMs are
// used for affinity (RSET_MCM_AFFINITY) the online CPUs of memoryless NUMA
// nodes are left out here, so the pass that counts the available CPUs right
// after this sees the set that the MCM evaluation keeps, and the set does
// not change back and forth between passes. A configured consumable CPU
// count then restricts the set: to the configured consumable CPU set when
// it holds exactly that many CPUs, else to the first that many available
// CPUs. evaluate() answers 1 when the available set changed.
//
// Not thread-safe: the configuration pass evaluates under the machine lock.
#pragma once

#include "config/CpuManager.h"

class StartdLinuxCpuManager : public CpuManager {
 public:
  StartdLinuxCpuManager() = default;
  // The allocator installed with CpuManager::registerAlloc.
  static CpuManager* allocCpuMgr() { return new StartdLinuxCpuManager; }

  const char* type_name() const override { return "StartdLinuxCpuManager"; }
  using CpuManager::type_name;
  int evaluate() override;

 private:
  void leaveOutMemorylessNodes(BitArray& found);
};
