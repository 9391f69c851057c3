// The SMT routines of StartdLinuxPCoreManager: counting the kernel's CPUs,
// nodes and cores, finding the SMT state, and switching sibling threads.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "StartdLinuxPCoreManager.h"
#include "StartdSysFs.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
// The CPUs of each core id of one NUMA node, in CPU order.
struct NodeCores {
  int node = 0;
  std::map<int, std::vector<int>> cpus_of_core;
};

// Reads the core ids of every CPU of every node; false when the node
// directory cannot be opened. Failures are logged in fn's name.
bool read_node_cores(std::vector<NodeCores>& out, const char* fn) {
  out.clear();
  string dir = sysfs::node_dir();
  std::vector<int> nodes;
  int err = 0;
  if (!sysfs::numbered_entries(dir, "node", nodes, err)) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, dir.c_str(), err);
    return false;
  }
  std::sort(nodes.begin(), nodes.end());
  for (int node : nodes) {
    NodeCores nc;
    nc.node = node;
    string node_dir = dir + string::format("node%d/", node);
    std::vector<int> entries;
    if (!sysfs::numbered_entries(node_dir, "cpu", entries, err)) {
      dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, node_dir.c_str(), err);
      out.push_back(nc);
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
      if (r == sysfs::IdRead::Ok && id >= 0) nc.cpus_of_core[id].push_back(n);
    }
    out.push_back(nc);
  }
  return true;
}
}  // namespace

int StartdLinuxPCoreManager::findCPUType() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return 2;
  if (ebx == 0x756e6547u) return 1;                      // "Genu"
  if (ebx == 0x68747541u) return static_cast<int>(eax);  // "Auth"
  return 2;
#else
  return 2;
#endif
}

int StartdLinuxPCoreManager::findNumCpus() {
  string dir = sysfs::cpu_dir();
  std::vector<int> cpus;
  int err = 0;
  if (!sysfs::numbered_entries(dir, "cpu", cpus, err)) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", __PRETTY_FUNCTION__, dir.c_str(), err);
    return 0;
  }
  return static_cast<int>(cpus.size());
}

int StartdLinuxPCoreManager::findNumMcms() {
  string dir = sysfs::node_dir();
  std::vector<int> nodes;
  int err = 0;
  if (!sysfs::numbered_entries(dir, "node", nodes, err)) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", __PRETTY_FUNCTION__, dir.c_str(), err);
    return 0;
  }
  return static_cast<int>(nodes.size());
}

int StartdLinuxPCoreManager::findNumCores() {
  std::vector<NodeCores> nodes;
  if (!read_node_cores(nodes, __PRETTY_FUNCTION__)) return 0;
  int cores = 0;
  for (const NodeCores& nc : nodes) {
    for (const auto& core : nc.cpus_of_core) dprintfx(D_FULLDEBUG, "The Core Id is %d.\n", core.first);
    cores += static_cast<int>(nc.cpus_of_core.size());
  }
  return cores;
}

int StartdLinuxPCoreManager::findMaxCoreId() {
  std::vector<NodeCores> nodes;
  int max_id = -1;
  if (!read_node_cores(nodes, __PRETTY_FUNCTION__)) return max_id;
  for (const NodeCores& nc : nodes)
    if (!nc.cpus_of_core.empty()) max_id = std::max(max_id, nc.cpus_of_core.rbegin()->first);
  return max_id;
}

SmtStateType StartdLinuxPCoreManager::findSmtState() {
  const char* fn = __PRETTY_FUNCTION__;
  EffectiveRoot root;
  if (findCPUType() == 0) return SMT_NOT_SUPPORT;
  int mcms = findNumMcms();
  int cores = findNumCores();
  int cpus = findNumCpus();
  int threads = cores >= 1 && cpus >= 1 ? cpus / cores : -1;
  std::vector<NodeCores> nodes;
  read_node_cores(nodes, fn);
  if (cores < 1 || cpus < 1 || cpus == cores) return SMT_NOT_SUPPORT;
  SmtStateType candidate = SMT_ENABLED;
  if (mcms < 1) return candidate;
  bool off_line = false;
  string cpu_dir = sysfs::cpu_dir();
  for (const NodeCores& nc : nodes) {
    for (const auto& core : nc.cpus_of_core) {
      int online = 0;
      for (int n : core.second) {
        string file = cpu_dir + string::format("cpu%d/online", n);
        int err = 0;
        switch (sysfs::read_online(file, err)) {
          case sysfs::Online::NoFile:
          case sysfs::Online::On:
            dprintfx(D_FULLDEBUG, "%s:The cpu %d is ON line.\n", fn, n);
            ++online;
            break;
          case sysfs::Online::Off:
            dprintfx(D_FULLDEBUG, "%s:The cpu %d is off line.\n", fn, n);
            off_line = true;
            break;
          case sysfs::Online::ReadFailed:
            dprintfx(D_ALWAYS, "%s:Cannot read file %s, errno=%d.\n", fn, file.c_str(), err);
            break;
        }
      }
      if (online == 1)
        candidate = SMT_DISABLED;
      else if (online >= 2 && online < threads)
        candidate = SMT_SMT2;
    }
  }
  return off_line ? SMT_DISABLED : candidate;
}

namespace {
// Online as the hot-plug files tell it: a CPU without an online file cannot
// go off line.
bool shows_online(const string& cpu_dir, int n) {
  int err = 0;
  sysfs::Online o = sysfs::read_online(cpu_dir + string::format("cpu%d/online", n), err);
  return o == sysfs::Online::On || o == sysfs::Online::NoFile;
}
}  // namespace

void StartdLinuxPCoreManager::learnPlaces(const std::vector<int>& entries, std::set<int>& firsts) {
  firsts.clear();
  string cpu_dir = sysfs::cpu_dir();
  for (int n : entries) {
    std::vector<int> siblings;
    if (!sysfs::read_cpu_list(cpu_dir + string::format("cpu%d/topology/thread_siblings_list", n), siblings))
      continue;
    std::sort(siblings.begin(), siblings.end());
    firsts.insert(siblings.front());
    int size = static_cast<int>(siblings.size());
    if (size < 2) continue;
    // A list shows only the siblings on line: a shorter list than one seen
    // before for any of its members is a core seen in part.
    bool whole = true;
    for (int m : siblings) {
      auto known = place_of_.find(m);
      if (known != place_of_.end() && known->second.size > size) whole = false;
    }
    if (!whole) continue;
    for (int t = 0; t < size; ++t) place_of_[siblings[t]] = Place{t, size};
  }
  // The lowest CPU on line of every core id of every node is a first thread
  // too, whatever its sibling list says (or when it has none).
  std::vector<NodeCores> nodes;
  read_node_cores(nodes, __PRETTY_FUNCTION__);
  for (const NodeCores& nc : nodes)
    for (const auto& core : nc.cpus_of_core)
      for (int n : core.second)
        if (shows_online(cpu_dir, n)) {
          firsts.insert(n);
          break;
        }
}

bool StartdLinuxPCoreManager::writeOnline(int n, char c, const char* fn) {
  string file = sysfs::cpu_dir() + string::format("cpu%d/online", n);
  int err = 0;
  int rc = sysfs::write_online(file, c, err);
  if (rc == -1) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno=%d.\n", fn, file.c_str(), err);
    return false;
  }
  if (rc == -2) {
    dprintfx(D_ALWAYS, "%s:Cannot write file %s. errno=%d.\n", fn, file.c_str(), err);
    return false;
  }
  dprintfx(D_FULLDEBUG, "%s:The cpu %d state is changes to %s.\n", fn, n, c == '1' ? "ON" : "OFF");
  return true;
}

int StartdLinuxPCoreManager::setSmtState(char mode, SmtStateType state) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock hold(switch_lock_, TracedLock::WRITE, fn, __LINE__, "StartdLinuxPCoreManager::switch_lock");
  EffectiveRoot root;
  int cores = findNumCores();
  int cpus = findNumCpus();
  if (cores < 1 || cpus < 1 || cores == cpus) return 1;

  string cpu_dir = sysfs::cpu_dir();
  std::vector<int> entries;
  int err = 0;
  if (!sysfs::numbered_entries(cpu_dir, "cpu", entries, err)) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno=%d.\n", fn, cpu_dir.c_str(), err);
    return 0;
  }
  std::sort(entries.begin(), entries.end());
  std::set<int> firsts;
  learnPlaces(entries, firsts);
  int answer = 1;
  if (mode == '1') {
    // An off-line CPU shows no topology, so one never seen in a whole core
    // (the daemon started with SMT off) cannot be placed. Bringing it on
    // line is safe and shows its core whole for the switch below.
    bool brought = false;
    for (int n : entries) {
      if (place_of_.count(n) || firsts.count(n) || shows_online(cpu_dir, n)) continue;
      if (!writeOnline(n, '1', fn)) answer = 0;
      brought = true;
    }
    if (brought) learnPlaces(entries, firsts);
  }
  for (int n : entries) {
    if (firsts.count(n)) continue;
    auto known = place_of_.find(n);
    if (known == place_of_.end()) {
      // Never taken off line on a guess; one left on line is a sibling
      // this switch could not reach.
      if (mode == '0' && shows_online(cpu_dir, n)) {
        dprintfx(D_ALWAYS, "%s:Cannot read file %s.\n", fn,
                 (cpu_dir + string::format("cpu%d/topology/thread_siblings_list", n)).c_str());
        answer = 0;
      }
      continue;
    }
    int t = known->second.thread;
    if (t == 0) continue;
    int size = known->second.size;
    int limit = state == SMT_SMT2 ? size / 2 : size;
    char c = t < limit ? mode : '0';
    if (!writeOnline(n, c, fn)) answer = 0;
  }
  return answer;
}
