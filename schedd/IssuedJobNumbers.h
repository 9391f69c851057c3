// IssuedJobNumbers remembers the job numbers the scheduling daemon handed out
// (GetJobidCmd 30) and to whom, so that a submission (JobArrivedCmd 34) may
// only carry a number that this daemon gave to the same authenticated uid
// and that no submission used before. A claimed number is forgotten at once;
// an unclaimed one is forgotten once it is older than the lifetime, or when
// the table is full (the oldest first), or when its uid holds more than its
// share (that uid's oldest first), so that one user asking for numbers in a
// loop neither grows the table without bound nor pushes out the numbers of
// other users. Nothing is kept across a restart: a submission in flight
// across one is refused and must ask again.
//
// Thread safety: every operation takes the object's own mutex; the object
// takes no other lock, so callers may hold any of theirs.
// Failures: none; a number that cannot be claimed is an answer, not an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>

class IssuedJobNumbers {
 public:
  struct Limits {
    size_t capacity;     // numbers kept in all
    size_t per_uid;      // numbers kept for one uid
    int64_t lifetime_s;  // an unclaimed number expires after this
  };
  static constexpr Limits kDefaultLimits{65536, 1024, 3600};
  // Seconds on a clock that never goes back (tests pass their own).
  using Clock = int64_t (*)();
  static int64_t monotonicSeconds();

  enum Claim {
    CLAIMED,         // the number was handed to uid, and is now used
    NOT_ISSUED,      // never handed out, used already, expired or forgotten
    ISSUED_TO_OTHER  // handed to another uid, which may still use it
  };

  explicit IssuedJobNumbers(Limits limits = kDefaultLimits, Clock clock = &monotonicSeconds);
  IssuedJobNumbers(const IssuedJobNumbers&) = delete;
  IssuedJobNumbers& operator=(const IssuedJobNumbers&) = delete;

  // Records that number was handed to uid now; a number recorded before is
  // given to uid afresh.
  void issue(int number, int64_t uid);
  // Uses number for a submission by uid: CLAIMED removes it; the other
  // answers leave the table as it was (but for expired numbers).
  Claim claim(int number, int64_t uid);
  // The numbers kept now, after expiry.
  size_t size();

 private:
  struct Issue {
    int number;
    int64_t uid;
    int64_t when;
  };
  using Order = std::list<Issue>;

  // REQUIRES: lock_ is held.
  void expireLocked(int64_t now);
  void dropLocked(Order::iterator it);

  const Limits limits_;
  const Clock clock_;
  std::mutex lock_;
  // Oldest first; guarded by lock_ like the two indexes into it.
  Order order_;
  std::unordered_map<int, Order::iterator> by_number_;
  std::unordered_map<int64_t, std::deque<Order::iterator>> by_uid_;
};
