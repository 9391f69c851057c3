// EnergyModules checks and loads the kernel modules that the node's energy
// functions need ("msr", "oxaaem", "ipmi_si", "acpi_cpufreq",
// "cpufreq_userspace"). A module counts as loaded when its device or sysfs
// path exists below the kernel root (startd_proc_root(), or the root given
// to the constructor). Loading runs the system's modprobe program with the
// module name as its one argument (never through a shell) and waits for
// it, for a minute at most (a modprobe still running then is killed and the
// load fails); a system without modprobe loads nothing.
//
// checkModule: 1 loaded, 0 not loaded, -1 no name, -2 not a module of the
// table (the file system is not touched). loadModule: 1 when modprobe ended
// with status 0, else -1. checkAndLoad: every module in table order, each
// loaded when it is not; 1 when all are (or became) loaded, else 0.
// Messages at D_FULLDEBUG. Needs root to load; any thread, one at a time.
#pragma once

#include "util/String.h"

class EnergyModules {
 public:
  explicit EnergyModules(const string& root = string());

  int checkModule(const char* name) const;
  int loadModule(const char* name) const;
  int checkAndLoad() const;

  // The modprobe program used: the first of /sbin/modprobe and
  // /usr/sbin/modprobe that can be executed; empty when none can.
  static string modprobeProgram();

 private:
  string root_;
};
