/*
 * Refreshes the sibling CPUs of one core from its node's directory. evaluate starts from the set
 * held, adds the matching CPUs it finds on line, cuts the result to the CPU manager's available
 * set and stores it only if it differs. The file reading has its own block, so the root identity
 * ends before the sets are compared.
 */
#include "StartdLinuxPCore.h"

#include <algorithm>
#include <vector>

#include "StartdSysFs.h"
#include "config/CvMachine.h"
#include "util/Debug.h"

StartdLinuxPCore::StartdLinuxPCore(int key, int mcm, CvMachine* machine) {
  coreKey(key);
  mcmId(mcm);
  setMachine(machine);
}

int StartdLinuxPCore::evaluate() {
  const char* fn = __PRETTY_FUNCTION__;
  // Starting from the held set means a directory or file that cannot be read takes no CPU away by
  // itself.
  BitArray set = siblingCpus();
  {
    EffectiveRoot root;
    string dir = string::format("%s/node%d/", sysfs::node_dir().c_str(), mcmId());
    std::vector<int> entries;
    int err = 0;
    if (!sysfs::numbered_entries(dir, "cpu", entries, err)) {
      dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, dir.c_str(), err);
    } else {
      std::sort(entries.begin(), entries.end());
      for (int n : entries) {
        string cpu = dir + string::format("cpu%d", n);
        string core_file = cpu + "/topology/core_id";
        int id = -1;
        sysfs::IdRead r = sysfs::read_core_id(core_file, id, err);
        if (r == sysfs::IdRead::OpenFailed)
          dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno=%d.\n", fn, core_file.c_str(), err);
        if (r == sysfs::IdRead::ReadFailed)
          dprintfx(D_ALWAYS, "%s:Cannot read file %s.\n", fn, core_file.c_str());
        if (r != sysfs::IdRead::Ok || CvPCore::makeKey(id, mcmId()) != coreKey()) continue;
        string online = cpu + "/online";
        sysfs::Online state = sysfs::read_online(online, err);
        if (state == sysfs::Online::ReadFailed)
          dprintfx(D_ALWAYS, "%s:Cannot read file %s.\n", fn, online.c_str());
        else if (state != sysfs::Online::Off)
          set.set(n);
      }
    }
  }
  dprintfx(D_FULLDEBUG, "AFNT : mcm %d pcore %d cpus %s\n", mcmId(), coreId(), set.to_string().c_str());
  // The scan only adds, so removal happens here: 2 and 3 held with only 2 available leaves 2, and
  // the answer is 1.
  if (machine()) set &= machine()->cpuManager()->availCpusBArray();
  if (set == siblingCpus()) return 0;
  siblingCpus(set);
  return 1;
}
