// UtcTimeZone sets the process's time zone to UTC for its lifetime, so that
// printed times do not depend on the machine's zone, and gives the zone
// that was set (or none) back when it goes. Not thread-safe: it changes the
// environment; a test makes one while no other thread reads the zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

class UtcTimeZone {
 public:
  UtcTimeZone() {
    const char* tz = getenv("TZ");
    had_ = tz != nullptr;
    if (tz) old_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  UtcTimeZone(const UtcTimeZone&) = delete;
  UtcTimeZone& operator=(const UtcTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};
