/*
 * Keeps the list of MCMs in step with the NUMA nodes the kernel lists, and looks up the MCM id of
 * a network device. A pass clears the fresh marks, lets addMCM set them again for the listed
 * nodes, removes the MCMs still unmarked and then evaluates the rest. The device lookup does not
 * use that list: it reads a device path from one file, uses it to find a second, and takes the id
 * from the numbers there.
 */
#include "StartdLinuxMcmManager.h"

#include <endian.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "StartdLinuxMcm.h"
#include "StartdProcFs.h"
#include "StartdSysFs.h"
#include "config/CvMachine.h"
#include "util/Debug.h"
#include "util/Ref.h"

int StartdLinuxMcmManager::evaluate() {
  const char* fn = __PRETTY_FUNCTION__;
  McmCursor c = nullptr;
  for (CvMcm* m = getFirstMCM(c); m; m = getNextMCM(c)) m->fresh(false);
  {
    EffectiveRoot root;
    string dir = sysfs::node_dir();
    std::vector<int> nodes;
    int err = 0;
    if (!sysfs::numbered_entries(dir, "node", nodes, err)) {
      dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, dir.c_str(), err);
      // Leaving here skips the removal below, which would otherwise drop the MCMs held, all
      // unmarked at this point.
      return 0;
    }
    std::sort(nodes.begin(), nodes.end());
    int logical = 0;
    for (int node : nodes) addMCM(node, logical++);
  }
  int changed = 0;
  // Removal works from a copy, so the list is not changed while it is being walked.
  std::vector<CvMcm*> held;
  mcmList().to_vector(held);
  for (CvMcm* m : held) {
    if (m->fresh()) continue;
    remove(m);
    changed = 1;
  }
  for (CvMcm* m = getFirstMCM(c); m; m = getNextMCM(c))
    if (m->evaluate()) changed = 1;
  return changed;
}

// Matches by logical id, so an MCM can change its node: with nodes 0, 2 and 8 held as 0, 1 and 2,
// losing node 2 gives MCM 1 the physical id 8 and leaves MCM 2 unmarked for removal.
int StartdLinuxMcmManager::addMCM(int physical, int logical) {
  McmCursor c = nullptr;
  for (CvMcm* m = getFirstMCM(c); m; m = getNextMCM(c)) {
    if (m->mcmId() != logical) continue;
    m->physicalId(physical);
    m->fresh(true);
    return 0;
  }
  auto m = Ref<CvMcm>(new StartdLinuxMcm(logical, machine()), __PRETTY_FUNCTION__);
  m->physicalId(physical);
  m->fresh(true);
  insertOrdered(m.get());
  return 1;
}

namespace {
// The first line of a file without its white space; false (errno in err,
// 0 for an empty file) when it cannot be opened or read.
bool first_line(const string& file, string& text, int& err, bool& opened) {
  opened = false;
  FILE* f = fopen(file.c_str(), "r");
  if (!f) {
    err = errno;
    return false;
  }
  opened = true;
  char line[4096];
  // fgets need not set errno at end of file, so the zero set here is what tells an empty file from
  // a failed read.
  errno = 0;
  bool ok = fgets(line, sizeof line, f) != nullptr;
  err = errno;
  fclose(f);
  if (!ok) return false;
  std::string out;
  for (const char* p = line; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') out += *p;
  text = string(out.c_str());
  return true;
}

// Looks for a whole path component, so a/../b is caught and a..b is not.
bool has_dotdot(const char* path) {
  for (const char* p = path; (p = strstr(p, "..")); p += 2) {
    bool starts = p == path || p[-1] == '/';
    bool ends = p[2] == '\0' || p[2] == '/';
    if (starts && ends) return true;
  }
  return false;
}
}  // namespace

int StartdLinuxMcmManager::getDeviceMcmId(const char* device) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!device || !*device || strchr(device, '/') || !strcmp(device, ".") || !strcmp(device, "..")) {
    dprintfx(D_ALWAYS, "%s: the device name \"%s\" is refused.\n", fn, device ? device : "");
    return -1;
  }
  EffectiveRoot root;
  string devspec_file = startd_root_path(string(), "sys/class/net/") + device + "/device/devspec";
  string devspec;
  int err = 0;
  bool opened = false;
  if (!first_line(devspec_file, devspec, err, opened)) {
    if (!opened)
      dprintfx(D_ALWAYS, "%s: Cannot open file %s. errno = %d .\n", fn, devspec_file.c_str(), err);
    else
      dprintfx(D_ALWAYS, "%s: Cannot read file %s. errno = %d .\n", fn, devspec_file.c_str(), err);
    return -1;
  }
  if (has_dotdot(devspec.c_str())) {
    dprintfx(D_ALWAYS, "%s: the device path \"%s\" of %s is refused.\n", fn, devspec.c_str(), device);
    return -1;
  }
  string assoc_file = startd_root_path(string(), "proc/device-tree/") + devspec + "/oxa,associativity";
  int fd = open(assoc_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    dprintfx(D_ALWAYS, "%s: Cannot open file %s. errno = %d .\n", fn, assoc_file.c_str(), errno);
    return -1;
  }
  uint32_t raw[16];
  ssize_t n = read(fd, raw, sizeof raw);
  // Saved before close, which can change errno.
  err = errno;
  close(fd);
  // At least one whole cell is required, because vec[0] is tested below whatever the count.
  if (n < static_cast<ssize_t>(sizeof raw[0])) {
    dprintfx(D_ALWAYS, "%s: Cannot read file %s. errno = %d .\n", fn, assoc_file.c_str(), n < 0 ? err : 0);
    return -1;
  }
  // Device-tree properties are big-endian cells whatever the processor.
  int present = static_cast<int>(n / sizeof raw[0]);
  int vec[16];
  for (int i = 0; i < present; ++i) {
    vec[i] = static_cast<int>(be32toh(raw[i]));
    dprintfx(D_FULLDEBUG, "The associativity_vector[%d] is %d.\n", i, vec[i]);
  }
  // Cells from present onward are unset, so the count read is tested as well as the first cell: 4,
  // 0, 0, 1, 5 gives 1, while 2, 0, 1 gives -1.
  if (vec[0] > 2 && present > 3) return vec[3];
  dprintfx(D_ALWAYS, "The MCM id is not found in associativity_vector (%s).\n", assoc_file.c_str());
  return -1;
}
