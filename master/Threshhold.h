// Threshhold (spelled so) is one bound pair of a file-system monitor: a
// lower and an upper bound on the free amount (bytes or inodes) with
// hysteresis. check() fires lowAction once when the value falls below the
// lower bound and highAction once when it then rises above the upper bound,
// which arms the low action again. A new threshold is armed for its low
// action with a previous value of lower + 1, so a value already below the
// lower bound at the first check fires at once.
//
// The subclasses NotifyThreshhold, SuspendThreshhold and TerminateThreshhold
// carry the actions; the base's actions and flag setters do nothing (only
// the Suspend threshold keeps the flags). Actions reach the master through
// FileSystemActions, which must outlive the threshold.
//
// Owned by its FileSystemMonitor, which deletes it through the virtual
// destructor. Not thread-safe: one monitor's thresholds are checked by one
// thread at a time (the configuration pass, then the monitor's timer).
#pragma once

#include <cstdint>

#include "util/String.h"

class FileSystemActions;

class Threshhold {
 public:
  enum Direction { GOING_UP = 0, GOING_DOWN = 1 };

  // name: "File System Size" or "Available Inodes"; unit: "B" or "".
  Threshhold(const char* name, const char* unit, int64_t lower, int64_t upper, FileSystemActions* master);
  virtual ~Threshhold() = default;
  Threshhold(const Threshhold&) = delete;
  Threshhold& operator=(const Threshhold&) = delete;

  virtual void setLogs(int) {}
  virtual void setSavelogs(int) {}
  virtual void setSchedd(int) {}
  virtual void setStartd(int) {}
  virtual void setHistory(int) {}
  virtual void setReservationHistory(int) {}
  // msg: the monitor's description of its file system.
  virtual void lowAction(const string& msg) {}
  virtual void highAction(const string& msg) {}

  // One value of a check, with the monitor's message.
  void check(int64_t value, const string& msg);
  // Mails the administrators through the master, without log lines.
  void tellAdministrator(const string& subject, const string& body);

  const string& name() const { return _name; }
  int64_t currentValue() const { return _current_value; }
  int64_t lower() const { return _lower_threshhold; }
  int64_t upper() const { return _upper_threshhold; }
  Direction direction() const { return _direction; }

 protected:
  // "<value> <unit>" in decimal prefixes, as the actions print values.
  string printed(int64_t value) const;
  // Logs body (always) and mails it with subject.
  void logAndMail(const string& subject, const string& body);

  string _name;
  string _unit;
  int64_t _current_value = 0;
  int64_t _lower_threshhold;
  int64_t _upper_threshhold;
  FileSystemActions* _master;
  int64_t _prev_value;
  Direction _direction = GOING_DOWN;
};
