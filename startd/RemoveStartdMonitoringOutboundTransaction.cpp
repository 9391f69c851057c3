/*
 * Sends a record without fields, so status rests solely on whether the record could be ended.
 */
#include "RemoveStartdMonitoringOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"

RemoveStartdMonitoringOutboundTransaction::RemoveStartdMonitoringOutboundTransaction(
    const string& old_region_mgr)
    : OutboundTransAction(RemoveStartdMonitoringCmd, SockStream), region_mgr(old_region_mgr) {}

void RemoveStartdMonitoringOutboundTransaction::do_command() {
  stream->encode();
  status = stream->endofrecord(1);
}
