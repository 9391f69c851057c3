// TracedCounted: a RefCounted object for the tests of the count and of the
// handles over it. Every change of its count is written to a Log as
// "<label> +<count>" or "<label> -<count>" (a null label as "NULL"), with
// " after" appended should a trace come after its destruction began; the
// destructor marks the log. The log outlives the object.
#pragma once

#include <string>
#include <vector>

#include "util/RefCount.h"

struct CountLog {
  std::vector<std::string> lines;
  bool destroyed = false;
};

class TracedCounted : public RefCounted {
 public:
  explicit TracedCounted(CountLog* log) : log_(log) {}
  ~TracedCounted() override { log_->destroyed = true; }

 protected:
  void trace_ref(const char* label, int count, bool up) override {
    log_->lines.push_back(std::string(label ? label : "NULL") + (up ? " +" : " -") + std::to_string(count) +
                          (log_->destroyed ? " after" : ""));
  }

 private:
  CountLog* log_;
};
