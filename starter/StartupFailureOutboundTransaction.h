// StartupFailureOutboundTransaction (StarterFailureCmd 87) is sent by a child of
// the starter that could not start its program, to its own starter: the
// child's pid and the failure message, end of record; an int answers.
// Three attempts in all.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class JobMgr;

class StartupFailureOutboundTransaction : public OutboundTransAction {
 public:
  StartupFailureOutboundTransaction(const string& message, JobMgr* mgr);
  void do_command() override;
  int reInit(int tries) override;

  int _attempts = 3;
  string msg;
  JobMgr* job_mgr;
};
