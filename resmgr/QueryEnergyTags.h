// QueryEnergyTags (QueryEnergyTagCmd 247): the energy policy tag query. The
// answer: an XDR int n, then n routed CvEnergyTag objects, then the ending
// integer (UserCommand). n is -2 while the cluster is not energy-aware,
// else the number of tags read: all of the cluster's with QUERY_ALL, else
// those of the first user, tag name and job or step id the request names
// (ResMgrEnergy::readETagsFromDB). Parameters that cannot be read get the
// ending integer alone (as the job query does); the connection then ends.
// Gives up the thread control.
#pragma once

#include "UserCommand.h"

class QueryEnergyTags : public UserCommand {
 public:
  // What a disabled query answers before the ending integer.
  static constexpr int kDisabled = -2;

  void set_thread_control() override;
  void do_command() override;

  Vector<string> CmdETagList{0, 5};
};
