// StartdLinuxMcm is one MCM (NUMA node) of the execution daemon's machine:
// evaluate() reads the node's directory (sys/devices/system/node/node<N>/
// below the kernel root, N its physical id) and keeps, as its CPU set, its
// online CPUs that the CPU manager has available. A node without memory
// (MemTotal 0 or missing, or a directory that cannot be opened) keeps its
// set as it was; its online CPUs are taken out of the CPU manager's
// available set instead (the CPU manager already leaves them out on an MCM
// affinity machine, so that changes nothing there). evaluate() answers 1
// when the MCM's set changed.
//
// Not thread-safe: evaluated under the machine lock, after the CPU manager.
#pragma once

#include "config/CvMcm.h"

class StartdLinuxMcm : public CvMcm {
 public:
  StartdLinuxMcm(int id, CvMachine* machine);
  // The allocator installed with CvMcm::registerAlloc.
  static CvMcm* allocMcm() { return new StartdLinuxMcm(-1, nullptr); }

  const char* type_name() const override { return "StartdLinuxMcm"; }
  using CvMcm::type_name;
  int evaluate() override;

  // The online CPUs (with a readable core id of 0 or more) of a node
  // directory ("<...>/node<N>/"). false when the directory cannot be opened
  // (errno in *err when err is given). With fn, unreadable core id and
  // online files are logged in that function's name.
  static bool onlineCpus(const string& node_dir, BitArray& cpus, const char* fn, int* err = nullptr);
};
