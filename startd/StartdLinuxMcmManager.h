// StartdLinuxMcmManager is the execution daemon's MCM manager: evaluate()
// lists the NUMA nodes below sys/devices/system/node of the kernel root
// (node<N>, N 0 or more, taken in ascending N so that the logical ids stay
// put between passes), keeps one StartdLinuxMcm per node (logical id = its
// position), removes the MCMs of nodes no longer listed and evaluates the
// others. It answers 1 when an MCM was removed or an MCM's set changed. A
// node directory that cannot be listed at all keeps the MCMs held (a
// failed read is not taken for nodes gone) and answers 0.
//
// getDeviceMcmId(device) finds the MCM of a network device from its device
// tree associativity (sys/class/net/<device>/device/devspec, then
// proc/device-tree/<devspec>/oxa,associativity below the kernel root). The
// device name and the devspec text become parts of a path, so a name with
// "/" or a devspec with a ".." component is refused (-1).
//
// Not thread-safe: evaluated under the machine lock, after the CPU manager.
#pragma once

#include "config/McmManager.h"

class StartdLinuxMcmManager : public McmManager {
 public:
  StartdLinuxMcmManager() = default;
  // The allocator installed with McmManager::registerAlloc.
  static McmManager* allocMcmMgr() { return new StartdLinuxMcmManager; }

  const char* type_name() const override { return "StartdLinuxMcmManager"; }
  using McmManager::type_name;
  int evaluate() override;
  int getDeviceMcmId(const char* device) override;
  // Adds the MCM of logical id logical (kernel node physical), or updates
  // the one held; marks it fresh. 1 when it was added.
  int addMCM(int physical, int logical);
};
