// QueryMachineGroup (QueryMachineGroupCmd 230): the machine-group query.
// With QUERY_ALL every configured group except the generated ("+") ones;
// with QUERY_HOST the named groups (not generated ones) and the group of
// each named visible machine. Each group's summary is brought up to date
// (ClusterConsolidation) before the group is added, and travels with it.
// The answer (MachineRouter's form) ends with
// the ending integer, always 0 here since the query names no user.
// Parameters that cannot be read, and a failed send, end the transaction
// without an answer.
//
// Gives up the framework's thread control for its whole run.
#pragma once

#include "MachineRouter.h"
#include "UserCommand.h"

class QueryMachineGroup : public UserCommand {
 public:
  void do_command() override;
  int enableRoute(Element* e) override;
  void set_thread_control() override;

  MachineRouter mrouter;
};
