// QueryEnergyTags (QueryEnergyTagCmd 247): the energy policy tag query.
// Energy tags live in the configuration database, which this resource
// manager does not use: the cluster is never energy aware here, and every
// query is answered as disabled, the XDR int -2 and the ending integer
// (UserCommand). Parameters that cannot be read get the ending integer alone
// (as the job query does); the connection then ends. Gives up the thread
// control.
#pragma once

#include "UserCommand.h"

class QueryEnergyTags : public UserCommand {
 public:
  // What a disabled query answers before the ending integer.
  static constexpr int kDisabled = -2;

  void set_thread_control() override;
  void do_command() override;
};
