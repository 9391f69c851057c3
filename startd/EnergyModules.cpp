/*
 * Decides from the presence of a path whether a kernel module is loaded, and runs modprobe for
 * those that are not. checkAndLoad() ties the two together for the table below: checkModule()
 * looks, and loadModule() runs only if that did not return 1. The object keeps nothing but the
 * root prefix, so each call looks at the file system afresh.
 */
#include "EnergyModules.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

#include "StartdProcFs.h"
#include "thread/BoundedChild.h"
#include "util/Debug.h"

namespace {
struct ModulePath {
  const char* module;
  const char* path;
};
// The two cpufreq entries share one path. Once that directory exists, cpufreq_userspace counts as
// loaded too, and checkAndLoad() does not run modprobe for it.
constexpr ModulePath kModules[] = {
    {"msr", "/dev/cpu/0/msr"},
    {"oxaaem", "/sys/devices/platform/aem.1/"},
    {"ipmi_si", "/sys/devices/platform/aem.1/subsystem/drivers/ipmi_si"},
    {"acpi_cpufreq", "/sys/devices/system/cpu/cpu0/cpufreq/"},
    {"cpufreq_userspace", "/sys/devices/system/cpu/cpu0/cpufreq/"},
};
constexpr int kModuleCount = sizeof kModules / sizeof kModules[0];
}  // namespace

EnergyModules::EnergyModules(const string& root) : root_(root.empty() ? startd_proc_root() : root) {}

int EnergyModules::checkModule(const char* name) const {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "%s: modsz = %d\n", fn, kModuleCount);
  if (!name) {
    dprintfx(D_FULLDEBUG, "%s: Error: NULL module name!\n", fn);
    return -1;
  }
  const ModulePath* found = nullptr;
  // Case is ignored, so "MSR" finds the msr entry.
  for (const ModulePath& m : kModules)
    if (!strcasecmp(m.module, name)) found = &m;
  if (!found) {
    dprintfx(D_FULLDEBUG, "%s: Error: bad module name(%s)!\n", fn, name);
    return -2;
  }
  struct stat st;
  // The root is put directly before the absolute path: "/tmp/r" gives "/tmp/r/dev/cpu/0/msr". Any
  // failure of stat() counts as not loaded, not only a missing path.
  if (stat((root_ + found->path).c_str(), &st) != 0) {
    dprintfx(D_FULLDEBUG, "%s: module %s is not been loaded!\n", fn, name);
    return 0;
  }
  dprintfx(D_FULLDEBUG, "%s: module %s has been loaded already!\n", fn, name);
  return 1;
}

string EnergyModules::modprobeProgram() {
  for (const char* p : {"/sbin/modprobe", "/usr/sbin/modprobe"})
    if (access(p, X_OK) == 0) return string(p);
  return string();
}

int EnergyModules::loadModule(const char* name) const {
  const char* fn = __PRETTY_FUNCTION__;
  string program = modprobeProgram();
  if (program.empty() || !name) {
    dprintfx(D_FULLDEBUG, "%s: Fail to load module %s!\n", fn, name ? name : "");
    return -1;
  }
  // A modprobe that hangs must not hold the start-up for ever: after a
  // minute it is killed and the load counts as failed, as does a child
  // whose end cannot be collected.
  BoundedChild::Options o;
  o.argv = {program.c_str(), name};
  o.time_limit = std::chrono::seconds(60);
  BoundedChild::Result r = BoundedChild::run(o);
  // The tests depend on their order: the exit code has a meaning only for a child that was
  // collected and exited normally. A modprobe ended by a signal therefore fails here.
  if (r.outcome == BoundedChild::Outcome::kEnded && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) {
    dprintfx(D_FULLDEBUG, "%s: load module %s successful!\n", fn, name);
    return 1;
  }
  dprintfx(D_FULLDEBUG, "%s: Fail to load module %s (%s %s)!\n", fn, name, program.c_str(), name);
  return -1;
}

int EnergyModules::checkAndLoad() const {
  bool failed = false;
  // A failed load does not stop the loop, so the later modules still get their chance. After a
  // load the path is not checked again; modprobe's exit status alone decides.
  for (const ModulePath& m : kModules)
    if (checkModule(m.module) != 1 && loadModule(m.module) != 1) failed = true;
  return failed ? 0 : 1;
}
