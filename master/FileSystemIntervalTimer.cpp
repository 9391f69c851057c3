#include "FileSystemIntervalTimer.h"

#include <climits>

#include "fwork/ConfigHold.h"
#include "thread/Thread.h"

namespace {
// A period in minutes as the timer's milliseconds; a period too long for
// them is the longest there is rather than a negative one, which would stop
// the timer.
int period_ms(int minutes) {
  if (minutes <= 0) return 0;
  return minutes > INT_MAX / 60000 ? INT_MAX : minutes * 60000;
}
}  // namespace

FileSystemIntervalTimer::FileSystemIntervalTimer(FileSystemMonitorList monitors, int minutes)
    : _interval(period_ms(minutes)), _monitors(std::move(monitors)) {
  work();
  update_interval(_interval);
}

FileSystemIntervalTimer::~FileSystemIntervalTimer() {
  // Stopped here, not in the base: a check still running uses the monitors,
  // which go with this part of the object.
  update_interval(0);
  wait_till_inactive();
}

void FileSystemIntervalTimer::work() {
  Thread::BlockingSection without_control;
  for (auto& m : _monitors) m->check();
}

void FileSystemIntervalTimer::IntervalAction() {
  ConfigHold hold(__PRETTY_FUNCTION__);
  if (_retired) return;
  work();
}

void FileSystemIntervalTimer::retire() {
  _retired = true;
  update_interval(0);
}

void FileSystemIntervalTimer::destroy() {
  retire();
  wait_till_inactive();
  delete this;
}

void FileSystemIntervalTimer::destroy(void* timer) {
  static_cast<FileSystemIntervalTimer*>(timer)->destroy();
}
