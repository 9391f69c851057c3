// A step's usage sample from the execution daemon's process table.
#include "ProcessTable.h"
#include "Startd.h"
#include "StartdStep.h"
#include "job/DispatchUsage.h"
#include "util/Debug.h"

void StartdStep::calc_job_usage(int event, char* event_name, ProcessTableEntry* node) {
  const char* fn = __PRETTY_FUNCTION__;
  // After a kill, vacate or limit signal the snapshot of that moment holds.
  if (Flags & 0x100) return;
  if (!node || !Startd::theStartd) return;
  Rusage starter_usage;
  Rusage job_usage;
  Startd::theStartd->Starters.proctab.collect_job_usage(node, &starter_usage, &job_usage);
  const rusage64& s = starter_usage._ru;
  const rusage64& j = job_usage._ru;
  dprintfx(
      D_STARTD_USAGE,
      "%s: cpu usage after scaling for %s (PID=%d)\n starter stime = %d.%06d, utime = %d.%06d\n job stime = "
      "%d.%06d, utime = %d.%06d\n",
      fn, id().c_str(), node->pid, static_cast<int>(s.ru_stime_sec), static_cast<int>(s.ru_stime_usec),
      static_cast<int>(s.ru_utime_sec), static_cast<int>(s.ru_utime_usec), static_cast<int>(j.ru_stime_sec),
      static_cast<int>(j.ru_stime_usec), static_cast<int>(j.ru_utime_sec), static_cast<int>(j.ru_utime_usec));
  // A periodic sample carries no event name: recording one per sample would
  // grow the usage file of a long step without bound.
  int detail = getAcctingDetail() && event_name ? 1 : 0;
  if (_dispatch_usage) _dispatch_usage->update_usage(event, event_name, starter_usage, job_usage, detail);
}
