// SuspendThreshhold stops what writes to its file system when the free
// amount falls below the lower bound, and resumes it above the upper bound.
// Its six flags, set through the setters as the monitor learns which
// directories lie on the file system, say what: the daemons' logs, the
// saved logs, the scheduling daemon (drained), the execution daemon
// (drained), job accounting, reservation accounting. Each action logs and
// mails its body ("Corvane suspended" / "Corvane resumed") with one line per
// set flag; the drain or resume orders go out while the body is built, the
// log and accounting switches after the mail. See Threshhold for ownership
// and threads.
#pragma once

#include "Threshhold.h"

class SuspendThreshhold : public Threshhold {
 public:
  using Threshhold::Threshhold;

  void setLogs(int on) override { _logs = on & 1; }
  void setSavelogs(int on) override { _savelogs = on & 1; }
  void setSchedd(int on) override { _schedd = on & 1; }
  void setStartd(int on) override { _startd = on & 1; }
  void setHistory(int on) override { _history = on & 1; }
  void setReservationHistory(int on) override { _reservation_history = on & 1; }
  void lowAction(const string& msg) override;
  void highAction(const string& msg) override;

  // The flags in bit order from bit 0: logs, savelogs, schedd, startd,
  // history, reservation history.
  int flags() const {
    return _logs | _savelogs << 1 | _schedd << 2 | _startd << 3 | _history << 4 | _reservation_history << 5;
  }

 private:
  // Both actions: on 0 suspends, 1 resumes.
  void act(int on, const string& subject, const string& body);

  unsigned _logs : 1 = 0;
  unsigned _savelogs : 1 = 0;
  unsigned _schedd : 1 = 0;
  unsigned _startd : 1 = 0;
  unsigned _history : 1 = 0;
  unsigned _reservation_history : 1 = 0;
};
