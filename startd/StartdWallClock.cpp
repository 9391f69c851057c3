// The step's wall-clock watch on its primary node: one timer and one thread
// per limit, which tell the central manager when the limit has passed; the
// central manager's step-limit order then ends the step (StepLimitCommand).
#include <cassert>
#include <climits>
#include <cstdint>

#include "job/Job.h"
#include "job/StepVars.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "StepLimitOutboundTransaction.h"
#include "thread/Event.h"
#include "thread/SemaphoreGuard.h"
#include "thread/Thread.h"
#include "thread/Timer.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"

namespace {
constexpr int kHardWallClock = 2;
constexpr int kSoftWallClock = 3;
// The index of a limit type in the step's timer and event pairs.
int slot(int type) { return type == kHardWallClock ? 1 : 0; }

const char* limit_text(int type) {
  return type == kSoftWallClock ? "WALL_CLOCK_LIMIT_SOFT"
         : type == kHardWallClock ? "WALL_CLOCK_LIMIT_HARD"
                                  : "Unknown";
}

// Arms t for seconds (the timer counts in int milliseconds: a longer limit
// is armed for the most it takes and moved on by the rest).
void arm(Timer& t, int64_t seconds, Event* e) {
  const int64_t cap = INT64_MAX / 1000;
  int64_t ms = (seconds > cap ? cap : seconds) * 1000;
  t.enable(static_cast<int>(ms > INT_MAX ? INT_MAX : ms), e);
  if (ms > INT_MAX) t.adjust(ms - INT_MAX);
}

// Clears the event after a wait that gave code 0 or less, unless the step's
// destructor has posted its end meanwhile: answers true to end the thread.
// Posts take event_sem too, so none comes between the look and the reset.
bool clear_or_end(Event& e) {
  SemaphoreGuard hold(e.event_sem, SemaphoreGuard::WRITE);
  int code = 0;
  if (e.wait(0, &code) && code > 0) return true;
  e.reset();
  return false;
}
}  // namespace

void StartdStep::setupWallClock() {
  const char* fn = __PRETTY_FUNCTION__;
  int64_t soft = -1;
  int64_t hard = -1;
  {
    StepLockGuard stepHold(*this, fn);
    if (!isPrimaryNode()) return;
    // Read under the step lock, which adjustWallClock holds as it changes them.
    const CvLimit& wc = getStepVars().wallClockLimit();
    soft = wc.soft();
    hard = wc.hard();
  }
  const struct {
    int type;
    int64_t limit;
    const char* ref_text;
  } limits[] = {
      {kSoftWallClock, soft, "getting  ref count on step for waitForWallClock \n"},
      {kHardWallClock, hard, "getting  ref count on step for wait for wallclock limit\n"},
  };
  for (const auto& l : limits) {
    if (l.limit < 0) continue;
    const int i = slot(l.type);
    auto* timer = new Timer;
    auto* event = new Event;
    {
      std::lock_guard<std::mutex> g(_wall_clock_lock);
      if (_wall_clock_timer[i]) {
        delete timer;
        delete event;
        continue;
      }
      _wall_clock_timer[i] = timer;
      _wall_clock_event[i] = event;
    }
    arm(*timer, l.limit, event);
    dprintfx(D_TRANSACTION, "%s", l.ref_text);
    // The thread's reference, released as soon as it has copied what it
    // keeps.
    ref("StartdStep::waitForWallClock");
    auto** argv = new char*[4];
    argv[0] = reinterpret_cast<char*>(this);
    argv[1] = reinterpret_cast<char*>(static_cast<intptr_t>(l.type));
    argv[2] = reinterpret_cast<char*>(timer);
    argv[3] = reinterpret_cast<char*>(event);
    ThreadAttrs attrs;
    int rc = Thread::start(attrs, &StartdStep::waitForWallClock, 4, argv, 0, "StartdStep::waitForWallClock");
    if (rc < 0) {
      dprintfx(D_ALWAYS, "%s: Cannot start the %s wall-clock thread for step %s, rc = %d.\n", fn,
               l.type == kSoftWallClock ? "soft" : "hard", id().c_str(), rc);
      {
        std::lock_guard<std::mutex> g(_wall_clock_lock);
        _wall_clock_timer[i] = nullptr;
        _wall_clock_event[i] = nullptr;
      }
      delete[] argv;
      delete timer;
      delete event;
      unref("StartdStep::waitForWallClock");
    }
  }
}

void StartdStep::waitForWallClock(int argc, char** argv) {
  const char* fn = __PRETTY_FUNCTION__;
  assert(argc == 4 && argv && argv[0] && argv[2] && argv[3]);
  auto* step = reinterpret_cast<StartdStep*>(argv[0]);
  const int type = static_cast<int>(reinterpret_cast<intptr_t>(argv[1]));
  auto* timer = reinterpret_cast<Timer*>(argv[2]);
  auto* event = reinterpret_cast<Event*>(argv[3]);
  delete[] argv;
  const string step_id = step->id();
  dprintfx(D_TRANSACTION, "releasing  ref count on step for waitForWallClock \n");
  step->unref("StartdStep::waitForWallClock");
  step = nullptr;
  dprintfx(D_FULLDEBUG, "%s: Waiting on %s limit\n", fn, type == kSoftWallClock ? "soft" : "hard");
  for (;;) {
    int code = event->wait();
    if (code > 0 || clear_or_end(*event)) break;
    if (code < 0) continue;
    Ref<OutboundTransAction> t(new StepLimitOutboundTransaction(step_id, type), fn);
    if (!Startd::theStartd || !Startd::theStartd->queueNegotiator(t.get()))
      dprintfx(D_ALWAYS, "%s: No central manager to tell that step %s reached its %s.\n", fn, step_id.c_str(),
               limit_text(type));
    dprintfx(D_NETWORK, "%s: %s exceeded for step %s\n", fn, limit_text(type), step_id.c_str());
  }
  dprintfx(D_FULLDEBUG, "%s: %s timer for step %s is being deleted\n", fn,
           type == kSoftWallClock ? "WALL_CLOCK_LIMIT_SOFT" : "WALL_CLOCK_LIMIT_HARD", step_id.c_str());
  timer->cancel();
  delete timer;
  // The step's destructor (or the timer) may still be inside post(), which
  // holds the event's lock across the wake-up: once that lock can be had,
  // no poster touches the event any more.
  { SemaphoreGuard hold(event->event_sem, SemaphoreGuard::WRITE); }
  delete event;
}

void StartdStep::adjustWallClock(int64_t inc_sec, int inc_hard, int inc_soft) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Calling StartdStep::adjustWallClock: inc_sec=%lld, inc_hard=%d, inc_soft=%d.\n",
           static_cast<long long>(inc_sec), inc_hard, inc_soft);
  // The limits in the step's variables are read and written under the
  // step lock, as every other change of the step.
  StepLockGuard stepHold(*this, fn);
  if (!isPrimaryNode()) return;
  CvLimit& wc = getStepVars().writeWallClockLimit();
  const struct {
    int wanted;
    int index;
    const char* limit_text;
    const char* timer_name;
  } limits[] = {
      {inc_hard, 1, "Hard", "_hard_wall_clock_timer"},
      {inc_soft, 0, "Soft", "_soft_wall_clock_timer"},
  };
  for (const auto& l : limits) {
    if (!l.wanted) continue;
    const int64_t old = l.index ? wc.hard() : wc.soft();
    const int64_t now = i64toi32(old + inc_sec);
    if (l.index)
      wc.hard(now);
    else
      wc.soft(now);
    dprintfx(D_ALWAYS, "Current %s Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", l.limit_text,
             static_cast<long long>(old), static_cast<long long>(now));
    Timer* t = wallClockTimer(l.index);
    if (t && t->remaining() >= 1000) {
      t->adjust(inc_sec * 1000);
      dprintfx(D_ALWAYS, "%s prolonged by %lld sec.\n", l.timer_name, static_cast<long long>(inc_sec));
    } else {
      dprintfx(D_ALWAYS, "%s is already expired.\n", l.timer_name);
    }
  }
}

Timer* StartdStep::wallClockTimer(int hard) {
  std::lock_guard<std::mutex> g(_wall_clock_lock);
  return _wall_clock_timer[hard ? 1 : 0];
}

int64_t StartdStep::holdWallClock(bool hold) {
  if (!isPrimaryNode()) return 0;
  const CvLimit& wc = getStepVars().wallClockLimit();
  int64_t used = 0;
  // Soft first, then hard: the hard limit's answer wins.
  for (int i = 0; i < 2; ++i) {
    Timer* t = wallClockTimer(i);
    if (!t) continue;
    Timer::Status s = hold ? t->suspend() : t->resume();
    if (s == Timer::SUSPENDED || s == Timer::TIMER_ACTIVE)
      used = (i ? wc.hard() : wc.soft()) - t->remaining() / 1000;
  }
  return used;
}

int64_t StartdStep::ignoreWallClock() { return holdWallClock(true); }

int64_t StartdStep::monitorWallClock() { return holdWallClock(false); }
