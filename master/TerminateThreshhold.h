// TerminateThreshhold shuts the master and its daemons down when the free
// amount falls below its lower bound: it logs its body with the master's
// log switched on for that line, mails it ("Corvane terminated") and starts
// the orderly shutdown (exit code 0). Its upper bound has no action. See
// Threshhold for ownership and threads.
#pragma once

#include "Threshhold.h"

class TerminateThreshhold : public Threshhold {
 public:
  using Threshhold::Threshhold;

  void lowAction(const string& msg) override;
};
