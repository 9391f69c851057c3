// FairShareDataInboundTransaction takes SendFairShareDataCmd 153: a
// scheduling daemon's fair-share table (its name field and its records, as
// FairShareHashtable routes them). With fair share on (FAIR_SHARE_INTERVAL
// above 0) the records are taken over (NegotiatorDaemon::fairShareData) and
// the answer is the fair-share interval; a table that cannot be read is
// answered -1 and changes nothing. With fair share off the record is skipped
// and answered with the return code 0, which turns fair share off on the
// sending scheduling daemon. Only a cluster daemon may send it
// (commandFilter).
#pragma once

#include "fwork/InboundTransAction.h"

class FairShareDataInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
