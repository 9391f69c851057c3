// The largest System V shared-memory segment of the caller's IPC namespace
// (/proc/sys/kernel/shmmax, which belongs to the namespace): for tests that
// run in an IPC namespace of their own and make a segment too large for
// the system. set_shmmax answers false when the limit cannot be set (not
// root, or no namespace of one's own); shmmax() is 0 when it cannot be read.
#pragma once

#include <cstddef>
#include <fstream>

inline bool set_shmmax(size_t bytes) {
  std::ofstream f("/proc/sys/kernel/shmmax");
  f << bytes << "\n";
  f.flush();
  return static_cast<bool>(f);
}

inline size_t shmmax() {
  std::ifstream f("/proc/sys/kernel/shmmax");
  unsigned long long v = 0;
  return f >> v ? static_cast<size_t>(v) : 0;
}
