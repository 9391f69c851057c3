// FairShareData is one fair-share record: the usage that the scheduling
// daemon keeps for one user or group, found by name in a FairShareHashtable.
// A record is a plain value: copies are independent. The table that holds a
// record owns it. Not thread-safe: the holding table's lock guards it.
#pragma once

#include <ctime>

#include "util/String.h"

class FairShareData {
 public:
  explicit FairShareData(const char* name = nullptr, double used_shares = 0.0, time_t time_stamp = 0);

  const string& getName() const { return _name; }
  double getUsedShares() const { return _used_shares; }
  void setUsedShares(double shares) { _used_shares = shares; }
  // When the record was last brought up to date.
  time_t getTimeStamp() const { return _time_stamp; }
  void setTimeStamp(time_t t) { _time_stamp = t; }

 private:
  string _name;
  double _used_shares;
  time_t _time_stamp;
};
