// StartdLinuxPCore is one physical core of the execution daemon's machine:
// evaluate() reads the CPUs of the core's NUMA node directory (below the
// kernel root) whose core id, joined with the node's id, is the core's key,
// adds those that are online (or have no online file) to its sibling set,
// and keeps of that set what the CPU manager has available, so a CPU that
// went off line drops out through the CPU manager. It answers 1 when the
// sibling set changed.
//
// Not thread-safe: evaluated under the machine lock, after the CPU manager.
#pragma once

#include "config/CvPCore.h"

class StartdLinuxPCore : public CvPCore {
 public:
  StartdLinuxPCore(int key, int mcm, CvMachine* machine);
  // The allocator installed with CvPCore::registerAlloc.
  static CvPCore* allocPCore() { return new StartdLinuxPCore(-1, -1, nullptr); }

  const char* type_name() const override { return "StartdLinuxPCore"; }
  using CvPCore::type_name;
  int evaluate() override;
};
