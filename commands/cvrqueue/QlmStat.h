// QlmStat is the workload statistics record that the execution daemon of a
// host reports for one running step: processor use (snapshot and total) and
// real, virtual and large page memory use (snapshot and high water). The
// values and their units are the daemon's.
// A plain value record; not thread-safe.
#pragma once

#include <cstdint>

class QlmStat {
 public:
  int cpuSnapshotUsage = 0;
  int64_t cpuTotalUsage = 0;
  int memorySnapshotUsage = 0;
  int64_t memoryHighWater = 0;
  int64_t vmemorySnapshotUsage = 0;
  int64_t vmemoryHighWater = 0;
  int largepagememorySnapshotUsage = 0;
};
