// Test support: the region of the forward rigs (regmgr/tests/
// RegionForwardRig.h, resmgr/tests/ForwardApplyRig.h) and their benchmarks:
// machines named node00000.bench, ... in groups of
// kGroupSize (g000, g001, ...) of region kRegion, and what an execution
// daemon's reports write into a machine record. The first report carries
// the whole record; every later one changes the fields a running daemon
// changes between two reports (its state, load, free memory and disk,
// keyboard idle time), with values that differ from round to round so that
// every field is marked changed again. Header only; no state.
#pragma once

#include <cstdio>
#include <string>

#include "config/CvMachine.h"

namespace region_forward {

constexpr int kGroupSize = 100;
constexpr const char* kRegion = "north";

inline std::string machineName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "node%05d.bench", i);
  return buf;
}

inline std::string groupName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "g%03d", i / kGroupSize);
  return buf;
}

// The fields of a later report, round 1, 2, ...
inline void setChangingFields(CvMachine& m, int round) {
  m.set_startd_state(string(round % 2 ? "Busy" : "Idle"));
  m.set_load_average(0.25 * (round % 17));
  m.set_free_real_memory(64000L - round % 1000);
  m.set_keyboard_idle(600 + round);
  m.set_disk(900000L - round % 5000);
  m.set_tmp(400000L - round % 3000);
}

// The whole record of the first report.
inline void setWholeRecord(CvMachine& m) {
  m.set_architecture(string("x86_64"));
  m.set_opsys(string("Linux6"));
  m.set_cpus(32);
  m.set_total_real_memory(131072L);
  m.set_real_memory(131072L);
  m.set_swap_space(8192L);
  m.set_machine_speed(1.0);
  m.set_max_starters(32);
  m.set_startd_running(1);
  setChangingFields(m, 0);
}

}  // namespace region_forward
