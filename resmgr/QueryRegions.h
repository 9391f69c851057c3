// QueryRegions (QueryRegionsCmd 207): the region query. The cluster here has
// no region objects (region stanzas are kept as text), so QUERY_ALL walks an
// empty region list and answers no region; any other query type is logged. Every read
// request is answered with the ending integer alone (always 0: the query
// names no user); parameters that cannot be read get no answer and the
// connection ends. Gives up the thread control.
#pragma once

#include "UserCommand.h"

class QueryRegions : public UserCommand {
 public:
  void set_thread_control() override;
  void do_command() override;
};
