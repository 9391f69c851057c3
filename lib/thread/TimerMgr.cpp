/*
 * Both defaults write only Timer's static fields and take no lock.
 */
#include "thread/TimerMgr.h"

#include <sys/time.h>

#include "thread/Timer.h"

void TimerMgr::ready() {
  Timer::select_timer = &Timer::window_time;
}

void TimerMgr::refetchTod() {
  gettimeofday(&Timer::tod, nullptr);
}
