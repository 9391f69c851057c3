/*
 * Tracks when each ranked candidate was last heard from; once judge marks an entry silent, only
 * heard or a new build revives it.
 */
#include "CandidateList.h"

int CandidateList::build(const std::vector<string>& names, const string& self, time_t now,
                         const Compare& compare) {
  entries_.clear();
  for (const string& n : names) entries_.push_back(CM_ENTRY{n, now, 1});
  return find(self, compare);
}

void CandidateList::judge(int mine, time_t now, int timeout) {
  // A mine of 0 or -1 judges nobody, and the count bound covers a mine beyond the list.
  for (int i = 0; i < mine && i < cmr_count(); ++i) {
    CM_ENTRY& e = entries_[static_cast<size_t>(i)];
    // With timeout 30, an entry heard at 100 falls silent at 130, not 129.
    if (now - e.time_of_last_heartbeat >= timeout) e.state = 0;
  }
}

void CandidateList::heard(int i, time_t now) {
  if (i < 0 || i >= cmr_count()) return;
  CM_ENTRY& e = entries_[static_cast<size_t>(i)];
  e.state = 1;
  e.time_of_last_heartbeat = now;
}

int CandidateList::find(const string& name, const Compare& compare) const {
  for (int i = 0; i < cmr_count(); ++i)
    if (compare(entries_[static_cast<size_t>(i)].name, name) == 0) return i;
  return -1;
}

std::vector<string> CandidateList::names() const {
  std::vector<string> out;
  for (const CM_ENTRY& e : entries_) out.push_back(e.name);
  return out;
}
