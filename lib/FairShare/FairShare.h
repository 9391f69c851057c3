// FairShare holds the process-wide fair-share switches of the scheduling
// daemon: whether fair-share scheduling is on, and the fair-share interval
// (seconds) agreed with the central manager. Off and 0 until set. It also
// names the orders the central manager gives a scheduling daemon's
// fair-share table (FairShareOrderCmd), indexed by order number.
// Thread-safe: each value is read and written atomically; the two are
// independent of each other. The order names are constant.
#pragma once

#include <atomic>

class FairShare {
 public:
  FairShare() = delete;

  static bool isOn() { return on_.load(); }
  static void setOn(bool on) { on_.store(on); }
  static int fair_share_interval() { return interval_.load(); }
  static void set_fair_share_interval(int seconds) { interval_.store(seconds); }

  // Orders by number: clear the table and its spool, replace it with the
  // table that follows the order, or save it (the central manager's own
  // business; a scheduling daemon has nothing to do for it).
  enum Order { FAIR_SHARE_RESET = 0, FAIR_SHARE_RESTORE = 1, FAIR_SHARE_SAVE = 2 };
  static constexpr int fair_share_order_count = 3;
  static const char* const fair_share_orders[fair_share_order_count];
  // The name of order, or null for a number that names no order.
  static const char* orderName(int order);

 private:
  static std::atomic<bool> on_;
  static std::atomic<int> interval_;
};
