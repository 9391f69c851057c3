// Test helper: installs the execution daemon's Linux topology classes as
// the framework's allocators for the guard's life, and puts back the ones
// it found when it goes, so the rest of the test binary sees what it saw.
#pragma once

#include "StartdLinuxCpuManager.h"
#include "StartdLinuxMcm.h"
#include "StartdLinuxMcmManager.h"
#include "StartdLinuxPCore.h"
#include "StartdLinuxPCoreManager.h"

struct InstallAllocators {
  InstallAllocators()
      : cpu_(CpuManager::registerAlloc(StartdLinuxCpuManager::allocCpuMgr)),
        mcm_mgr_(McmManager::registerAlloc(StartdLinuxMcmManager::allocMcmMgr)),
        pcore_mgr_(PCoreManager::registerAlloc(StartdLinuxPCoreManager::allocPCoreMgr)),
        mcm_(CvMcm::registerAlloc(StartdLinuxMcm::allocMcm)),
        pcore_(CvPCore::registerAlloc(StartdLinuxPCore::allocPCore)) {}
  ~InstallAllocators() {
    CpuManager::registerAlloc(cpu_);
    McmManager::registerAlloc(mcm_mgr_);
    PCoreManager::registerAlloc(pcore_mgr_);
    CvMcm::registerAlloc(mcm_);
    CvPCore::registerAlloc(pcore_);
  }
  InstallAllocators(const InstallAllocators&) = delete;
  InstallAllocators& operator=(const InstallAllocators&) = delete;

 private:
  CpuManager::AllocFcn cpu_;
  McmManager::AllocFcn mcm_mgr_;
  PCoreManager::AllocFcn pcore_mgr_;
  CvMcm::AllocFcn mcm_;
  CvPCore::AllocFcn pcore_;
};
