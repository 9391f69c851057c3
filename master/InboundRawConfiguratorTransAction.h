// InboundRawConfiguratorTransAction (RawCfgCmd 79): a configurator asks for
// the raw configuration. The request holds the code alone. The answer opens
// with this master's proof of who it is (a preamble record, writePreamble,
// whose credential names the configurator's end of the connection); then,
// in one record: int ack (0, or -1 when the configuration does not come from
// the database or no configuration service is attached); with 0, int count
// and count datums (the configuration's raw buffers as the service's
// source gives them, RawConfigBuffers for the master); end of record.
// The peer is then registered with the configuration service
// (RegisteredHosts), also after -1 and after a failed buffer; not when the
// count could not be sent. With a database configuration it is registered
// in the configuration database too (CvConfigDB::registerHost); a failure
// there is logged and changes nothing of the answer.
//
// Only a daemon of a cluster machine may ask (ConfigService::refusePeer):
// anyone else is refused before anything is read or sent, and is not
// registered. Runs under the transaction's shared hold of the
// Configuration lock.
#pragma once

#include "fwork/InboundTransAction.h"

class InboundRawConfiguratorTransAction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
