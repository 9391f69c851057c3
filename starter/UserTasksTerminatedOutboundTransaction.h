// UserTasksTerminatedOutboundTransaction (UserTasksTerminatedTx 117) tells
// the execution daemon that every user task of the step has ended: the
// step id, end of record; one int answers (its value is not looked at).
#pragma once

#include "StarterOutboundTransaction.h"
#include "util/String.h"

class UserTasksTerminatedOutboundTransaction : public StarterOutboundTransaction {
 public:
  explicit UserTasksTerminatedOutboundTransaction(const string& step_id);
  void do_command() override;
  const char* name() const override { return "UserTasksTerminated"; }

  string step_id;
};
