// ApiTimerSyncEvent is the event a command process waits on for a reply or
// a time-out: an Event whose post code is an EventType.
// Ownership: owned by the ApiProcess that made it.
// Thread safety: as Event.
#pragma once

#include "thread/Event.h"

// How a command's wait for a reply ended.
enum EventType {
  API_EVENT_NONE = 0,     // not ended yet
  API_EVENT_REPLY = 1,    // the reply came
  API_EVENT_TIMEOUT = 2,  // the wait timed out
  API_EVENT_ERROR = 3,    // the exchange failed
};

class ApiTimerSyncEvent : public Event {
 public:
  ApiTimerSyncEvent() = default;
  // Posts ev (replacing an earlier code) and wakes every waiter.
  void post_event(EventType ev) { post(static_cast<int>(ev)); }
  // Waits at most ms milliseconds; API_EVENT_TIMEOUT when nothing came.
  EventType wait_event(int ms) {
    int code = 0;
    return wait(ms, &code) ? static_cast<EventType>(code) : API_EVENT_TIMEOUT;
  }
};
