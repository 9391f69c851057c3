/*
 * Works out which CPUs a NUMA node contributes to its MCM. evaluate takes a copy of the CPU
 * manager's available set, has onlineCpus fill a second set from the node directory, and reads
 * meminfo to choose between two outcomes. With memory, the second set cut to the available CPUs
 * becomes the MCM's own; without it, those CPUs are struck from the copy, which is handed back to
 * the manager.
 */
#include "StartdLinuxMcm.h"

#include <algorithm>
#include <vector>

#include "StartdSysFs.h"
#include "config/CvMachine.h"
#include "util/Debug.h"

StartdLinuxMcm::StartdLinuxMcm(int id, CvMachine* machine) {
  mcmId(id);
  setMachine(machine);
}

bool StartdLinuxMcm::onlineCpus(const string& node_dir, BitArray& cpus, const char* fn, int* err_out) {
  std::vector<int> entries;
  int err = 0;
  if (!sysfs::numbered_entries(node_dir, "cpu", entries, err)) {
    if (err_out) *err_out = err;
    return false;
  }
  std::sort(entries.begin(), entries.end());
  for (int n : entries) {
    string cpu = node_dir + string::format("cpu%d", n);
    string core_file = cpu + "/topology/core_id";
    int id = -1;
    sysfs::IdRead r = sysfs::read_core_id(core_file, id, err);
    if (r == sysfs::IdRead::OpenFailed && fn)
      dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno=%d.\n", fn, core_file.c_str(), err);
    if (r == sysfs::IdRead::ReadFailed && fn)
      dprintfx(D_ALWAYS, "%s:Cannot read file %s.\n", fn, core_file.c_str());
    if (r != sysfs::IdRead::Ok || id < 0) continue;
    string online = cpu + "/online";
    sysfs::Online state = sysfs::read_online(online, err);
    // A state that cannot be read leaves the CPU out, while a missing online file is a different
    // state and lets it in below.
    if (state == sysfs::Online::ReadFailed) {
      if (fn) dprintfx(D_ALWAYS, "%s:Cannot read file %s. errno=%d.\n", fn, online.c_str(), err);
      continue;
    }
    if (state != sysfs::Online::Off) cpus.set(n);
  }
  return true;
}

int StartdLinuxMcm::evaluate() {
  const char* fn = __PRETTY_FUNCTION__;
  CpuManager* cpu_mgr = machine() ? machine()->cpuManager() : nullptr;
  BitArray avail = cpu_mgr ? cpu_mgr->availCpusBArray() : BitArray();
  BitArray rest = avail;
  BitArray online;
  bool memory = false;
  {
    EffectiveRoot root;
    string dir = sysfs::node_dir() + string::format("node%d/", physicalId());
    dprintfx(D_ALWAYS, "The MCM dir name %s.\n", dir.c_str());
    int err = 0;
    if (!onlineCpus(dir, online, fn, &err)) {
      dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, dir.c_str(), err);
      // With nothing in the set, the loop below strikes no CPU, so a directory that fails to open
      // costs the manager none.
      online.clear();
    } else {
      string meminfo = dir + "meminfo";
      int64_t kb = sysfs::node_mem_total(meminfo, err);
      if (kb < 0) dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno=%d.\n", fn, meminfo.c_str(), err);
      memory = kb > 0;
    }
  }
  BitArray fresh_set = memory ? online : BitArray();
  if (!memory) {
    Vector<int> members;
    online.members(members);
    for (int i = 0; i < members.size(); ++i) rest.unset(members[i]);
  }
  dprintfx(D_FULLDEBUG, "AFNT : mcm %d cpus %s\n", mcmId(), fresh_set.to_string().c_str());
  if (!memory) {
    if (cpu_mgr) cpu_mgr->availCpusBArray(rest);
    return 0;
  }
  // The cut comes before the comparison because the set stored last time was cut too: online 0-3
  // with 0, 1 and 3 available gives 0, 1 and 3, and an unchanged second pass answers 0.
  fresh_set &= avail;
  if (fresh_set == cpus()) return 0;
  cpus(fresh_set);
  return 1;
}
