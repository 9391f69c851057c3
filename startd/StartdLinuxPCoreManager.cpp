/*
 * Keeps the list of physical cores in step with the topology the kernel shows. A pass clears the
 * fresh marks, lets addPCore mark or create a core for each CPU with a usable core id, removes the
 * cores left unmarked and then evaluates the others. Evaluation comes last, so cores about to go
 * are not read and new ones get their siblings in the same pass.
 */
#include "StartdLinuxPCoreManager.h"

#include <algorithm>
#include <vector>

#include "StartdLinuxPCore.h"
#include "StartdSysFs.h"
#include "util/Debug.h"
#include "util/Ref.h"

int StartdLinuxPCoreManager::evaluate() {
  const char* fn = __PRETTY_FUNCTION__;
  PCoreCursor c = nullptr;
  for (CvPCore* p = getFirstPCore(c); p; p = getNextPCore(c)) p->fresh(false);
  int cores = 0, cpus = 0;
  {
    EffectiveRoot root;
    cores = findNumCores();
    cpus = findNumCpus();
  }
  // A node directory that cannot be listed counts no cores; it says
  // nothing about the cores held, which stay.
  string dir = sysfs::node_dir();
  std::vector<int> nodes;
  int err = 0;
  if (!sysfs::numbered_entries(dir, "node", nodes, err)) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, dir.c_str(), err);
    // The marks were cleared above and no scan will run, so they are set again for the cores kept.
    for (CvPCore* p = getFirstPCore(c); p; p = getNextPCore(c)) p->fresh(true);
    return 0;
  }
  if (cores > 0 && cpus > 0) {
    std::sort(nodes.begin(), nodes.end());
    for (int node : nodes) {
      string node_dir = dir + string::format("node%d/", node);
      std::vector<int> entries;
      if (!sysfs::numbered_entries(node_dir, "cpu", entries, err)) {
        dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, node_dir.c_str(), err);
        continue;
      }
      std::sort(entries.begin(), entries.end());
      for (int n : entries) {
        string core_file = node_dir + string::format("cpu%d/topology/core_id", n);
        int id = -1;
        sysfs::IdRead r = sysfs::read_core_id(core_file, id, err);
        if (r == sysfs::IdRead::OpenFailed)
          dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, core_file.c_str(), err);
        if (r == sysfs::IdRead::ReadFailed)
          dprintfx(D_ALWAYS, "%s:Cannot read file %s. errno = %d.\n", fn, core_file.c_str(), 0);
        // Threads of one core report the same id, so the first CPU creates the core and later ones
        // only mark it.
        if (r == sysfs::IdRead::Ok && id >= 0) addPCore(id, node);
      }
    }
  }
  int changed = 0;
  std::vector<CvPCore*> held;
  pcoreList().to_vector(held);
  for (CvPCore* p : held) {
    if (p->fresh()) continue;
    remove(p);
    changed = 1;
  }
  for (CvPCore* p = getFirstPCore(c); p; p = getNextPCore(c))
    if (p->evaluate()) changed = 1;
  return changed;
}

// The key joins core id and MCM, since two nodes may both have a core 0; a negative key adds
// nothing.
int StartdLinuxPCoreManager::addPCore(int core, int mcm) {
  int key = CvPCore::makeKey(core, mcm);
  if (key < 0) return 0;
  if (CvPCore* held = find(key, mcm)) {
    held->fresh(true);
    return 0;
  }
  auto p = Ref<CvPCore>(new StartdLinuxPCore(key, mcm, machine()), __PRETTY_FUNCTION__);
  p->fresh(true);
  appendPCore(p.get());
  return 1;
}
