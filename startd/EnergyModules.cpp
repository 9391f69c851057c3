#include "EnergyModules.h"

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "StartdProcFs.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
struct ModulePath {
  const char* module;
  const char* path;
};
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
  for (const ModulePath& m : kModules)
    if (!strcasecmp(m.module, name)) found = &m;
  if (!found) {
    dprintfx(D_FULLDEBUG, "%s: Error: bad module name(%s)!\n", fn, name);
    return -2;
  }
  struct stat st;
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
  pid_t pid = program.empty() || !name ? -1 : fork();
  if (pid == 0) {
    // Forked from a framework thread: the program starts with no signal blocked.
    Thread::clearSignalMask();
    const char* argv[] = {program.c_str(), name, nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  if (pid < 0) {
    dprintfx(D_FULLDEBUG, "%s: Fail to load module %s!\n", fn, name ? name : "");
    return -1;
  }
  // A modprobe that hangs must not hold the start-up for ever: after a
  // minute it is killed and the load counts as failed, as does a child
  // whose end cannot be collected.
  int st = 0;
  pid_t got = 0;
  for (int waited_ms = 0; got == 0; waited_ms += 100) {
    got = waitpid(pid, &st, WNOHANG);
    if (got < 0 && errno == EINTR) got = 0;
    if (got != 0) break;
    if (waited_ms >= 60000) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      got = -1;
      break;
    }
    usleep(100 * 1000);
  }
  if (got == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0) {
    dprintfx(D_FULLDEBUG, "%s: load module %s successful!\n", fn, name);
    return 1;
  }
  dprintfx(D_FULLDEBUG, "%s: Fail to load module %s (%s %s)!\n", fn, name, program.c_str(), name);
  return -1;
}

int EnergyModules::checkAndLoad() const {
  bool failed = false;
  for (const ModulePath& m : kModules)
    if (checkModule(m.module) != 1 && loadModule(m.module) != 1) failed = true;
  return failed ? 0 : 1;
}
