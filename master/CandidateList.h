// CandidateList: the candidate machines of one manager role in
// configuration order (index 0 the primary), each with when this master
// last heard from it and whether it is believed alive (1) or was judged
// silent (0). Built anew at every configuration pass, every entry alive
// with the build time. Names are compared through the caller's comparison
// (0 = the same machine), and the first matching entry is the one meant.
// Pure data: not thread-safe; its role guards it with the Configuration
// lock.
#pragma once

#include <ctime>
#include <functional>
#include <vector>

#include "util/String.h"

// One candidate entry.
struct CM_ENTRY {
  string name;                    // as the configuration lists it
  time_t time_of_last_heartbeat;  // last heard, or the build time
  int state;                      // 1 alive or not judged yet, 0 silent
};

class CandidateList {
 public:
  using Compare = std::function<int(const string&, const string&)>;

  // Replaces the list by names, every entry alive at now. Answers the index
  // of the first entry naming self, -1 when self is not listed.
  int build(const std::vector<string>& names, const string& self, time_t now, const Compare& compare);
  // Marks silent every entry ranked above mine (0 .. mine - 1) not heard
  // from for timeout seconds or more.
  void judge(int mine, time_t now, int timeout);
  // Entry i was heard from at now: alive. Out of range does nothing.
  void heard(int i, time_t now);
  // The first entry naming name, -1 when none.
  int find(const string& name, const Compare& compare) const;

  int cmr_count() const { return static_cast<int>(entries_.size()); }
  const CM_ENTRY& entry(int i) const { return entries_[static_cast<size_t>(i)]; }
  std::vector<string> names() const;

 private:
  std::vector<CM_ENTRY> entries_;
};
