// CvConfigStatsInboundTx (ConfigStatsCmd 13): a configurator asks for the
// configuration statistics. The request holds the code alone. With a
// database configuration the handler first has the database thread compare
// the stored statistics with the database's (a reconfiguration included
// when they differ), with its shared hold of the Configuration lock given up
// while it waits, so the reply carries the statistics as they are stored
// afterwards. The answer, in one record: int ack (0; -1 the configuration
// does not come from the database or no configuration service is attached
// (ConfigService::serving); -2 no statistics stored); with 0, the
// CvConfigStats object; end of record.
//
// Only a daemon of a cluster machine may ask (ConfigService::refusePeer).
// It gives up the thread control for the whole transaction: it waits.
#pragma once

#include "fwork/InboundTransAction.h"

class CvConfigStatsInboundTx : public InboundTransAction {
 public:
  // The route-flag word while the statistics are routed: from the master
  // (9) to a configurator (13), code 13.
  static constexpr unsigned int kRouteFlag = 0xD900000Du;

  int commandFilter() override;
  void set_thread_control() override;
  void do_command() override;
};
