// SyntheticProcTree writes a /proc of made-up processes for the process
// table's tests and benchmarks: <root>/proc/<pid>/stat for each process
// added, in the kernel's stat format, under a fresh temporary root that
// goes with the object. ProcessTable(tree.root()) reads it.
// Test code only; not thread-safe. A write that fails shows as a process
// missing from the walk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ProcessTable.h"
#include "util/testing/TempDir.h"

namespace startd_unit {

// One made-up process; times in clock ticks.
struct FakeProc {
  int pid;
  int ppid;
  std::string comm;
  char state = 'S';
  long utime = 0, stime = 0, cutime = 0, cstime = 0;
  // Field 21, the start time in clock ticks after boot.
  unsigned long long start_time = 210;
};

// A stat line with fields fields in all (52 on a current kernel), the
// command name counting as one; 11 minor and 3 major faults.
inline std::string stat_line(const FakeProc& p, int fields = 52) {
  std::string line = std::to_string(p.pid) + " (" + p.comm + ")";
  for (int f = 2; f < fields; ++f) {
    std::string v;
    switch (f) {
      case 2:
        v = std::string(1, p.state);
        break;
      case 3:
        v = std::to_string(p.ppid);
        break;
      case 9:
        v = "11";
        break;
      case 11:
        v = "3";
        break;
      case 13:
        v = std::to_string(p.utime);
        break;
      case 14:
        v = std::to_string(p.stime);
        break;
      case 15:
        v = std::to_string(p.cutime);
        break;
      case 16:
        v = std::to_string(p.cstime);
        break;
      case 21:
        v = std::to_string(p.start_time);
        break;
      case 35:
        v = "0";
        break;
      default:
        v = std::to_string(f * 10);
        break;
    }
    line += " " + v;
  }
  return line + "\n";
}

class SyntheticProcTree {
 public:
  SyntheticProcTree() { mkdir(dir.file("proc").c_str(), 0755); }
  void add(const FakeProc& p, int fields = 52) { write(p.pid, stat_line(p, fields)); }
  // The stat file of pid holds text.
  void write(int pid, const std::string& text) {
    mkdir(dir.file("proc/" + std::to_string(pid)).c_str(), 0755);
    std::ofstream(dir.file("proc/" + std::to_string(pid) + "/stat")) << text;
  }
  // The process has ended: its directory goes.
  void remove(int pid) {
    unlink(dir.file("proc/" + std::to_string(pid) + "/stat").c_str());
    rmdir(dir.file("proc/" + std::to_string(pid)).c_str());
  }
  std::string path(const std::string& rel) const { return dir.file(rel); }
  string root() const { return string(dir.path().c_str()); }
  bool ok() const { return !dir.path().empty(); }

 private:
  TempDir dir{"sdproctab"};
};

}  // namespace startd_unit
