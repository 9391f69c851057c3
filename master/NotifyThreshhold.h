// NotifyThreshhold mails the administrators when the free amount falls below
// its lower bound ("<name> Low") and when it has recovered above its upper
// bound ("Filesystem Space recovered"); each body is also logged. See
// Threshhold for ownership and threads.
#pragma once

#include "Threshhold.h"

class NotifyThreshhold : public Threshhold {
 public:
  using Threshhold::Threshhold;

  void lowAction(const string& msg) override;
  void highAction(const string& msg) override;
};
