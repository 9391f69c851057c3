/*
 * Works out from sysfs which CPUs of the node can be used and stores the set when it differs from
 * the one held. evaluate gathers the CPUs, lets leaveOutMemorylessNodes remove some under
 * RSET_MCM_AFFINITY, and then narrows the rest by the consCpus values. It answers 1 when the
 * stored set was replaced, otherwise 0.
 */
#include "StartdLinuxCpuManager.h"

#include <algorithm>
#include <vector>

#include "StartdLinuxMcm.h"
#include "StartdSysFs.h"
#include "config/CvMachine.h"
#include "util/Debug.h"

int StartdLinuxCpuManager::evaluate() {
  const char* fn = __PRETTY_FUNCTION__;
  BitArray found;
  {
    EffectiveRoot root;
    string dir = sysfs::cpu_dir();
    std::vector<int> cpus;
    int err = 0;
    if (!sysfs::numbered_entries(dir, "cpu", cpus, err)) {
      dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, dir.c_str(), err);
      // The stored set is left as it was, so a failed read looks like "no change" to the caller.
      return 0;
    }
    std::sort(cpus.begin(), cpus.end());
    for (int n : cpus) {
      string cpu = dir + string::format("cpu%d", n);
      string core_file = cpu + "/topology/core_id";
      int id = -1;
      switch (sysfs::read_core_id(core_file, id, err)) {
        case sysfs::IdRead::Absent:
          continue;
        case sysfs::IdRead::OpenFailed:
          dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno=%d.\n", fn, core_file.c_str(), err);
          continue;
        case sysfs::IdRead::ReadFailed:
          dprintfx(D_ALWAYS, "%s:Cannot read file %s.\n", fn, core_file.c_str());
          continue;
        case sysfs::IdRead::Ok:
          break;
      }
      if (id < 0) continue;
      dprintfx(D_FULLDEBUG, "The CPU Id is %d\n", n);
      string online = cpu + "/online";
      sysfs::Online state = sysfs::read_online(online, err);
      if (state == sysfs::Online::ReadFailed) {
        dprintfx(D_ALWAYS, "%s:Cannot read file %s. errno=%d.\n", fn, online.c_str(), err);
        continue;
      }
      // Only an explicit Off or a failed read leaves a CPU out; any other state counts as usable.
      if (state != sysfs::Online::Off) found.set(n);
    }
    if (machine() && machine()->get_rset_support_type() == RSET_MCM_AFFINITY) leaveOutMemorylessNodes(found);
  }
  dprintfx(D_FULLDEBUG, "AFNT : available cpus %s\n", found.to_string().c_str());

  int count = consCpusCount();
  // Both 0 and -1 mean that no limit applies, and found is then used whole.
  if (count != 0 && count != -1) {
    BitArray mask;
    // The consCpus set is used only if its size agrees with the count; otherwise the first count
    // members of found stand in for it.
    if (consCpusBArray().count() == count) {
      mask = consCpusBArray();
    } else {
      Vector<int> members;
      found.members(members);
      for (int i = 0; i < members.size() && mask.count() < count; ++i) mask.set(members[i]);
    }
    // The set may name CPUs that are not usable now, so the result can be smaller than count:
    // {2,3} against a found of {0,1,2} leaves {2}.
    found &= mask;
  }
  if (found == availCpusBArray()) return 0;
  availCpusBArray(found);
  return 1;
}

void StartdLinuxCpuManager::leaveOutMemorylessNodes(BitArray& found) {
  string dir = sysfs::node_dir();
  std::vector<int> nodes;
  int err = 0;
  // Without a node directory there is no memoryless node to leave out; the
  // MCM evaluation says why.
  if (!sysfs::numbered_entries(dir, "node", nodes, err)) return;
  for (int node : nodes) {
    string node_dir = dir + string::format("node%d/", node);
    string meminfo = node_dir + "meminfo";
    // Any total not above 0 marks the node as memoryless.
    if (sysfs::node_mem_total(meminfo, err) > 0) continue;
    BitArray cpus;
    // If the node's CPU list cannot be had, its CPUs stay in found.
    if (!StartdLinuxMcm::onlineCpus(node_dir, cpus, nullptr)) continue;
    Vector<int> members;
    cpus.members(members);
    for (int i = 0; i < members.size(); ++i) found.unset(members[i]);
    dprintfx(D_FULLDEBUG, "AFNT : memoryless node%d cpus %s are not available\n", node,
             cpus.to_string().c_str());
  }
}
