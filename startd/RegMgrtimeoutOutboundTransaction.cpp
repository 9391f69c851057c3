/*
 * Sends the master one string, the region manager's name, and leaves the outcome in status; if
 * routing the name fails, the record is not ended.
 */
#include "RegMgrtimeoutOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"

RegMgrtimeoutOutboundTransaction::RegMgrtimeoutOutboundTransaction(const string& name)
    : OutboundTransAction(RegMgrTimeoutCmd, SockStream), region_manager(name) {
  sender = CV_XactStartd;
  receiver = CV_XactMaster;
}

void RegMgrtimeoutOutboundTransaction::do_command() {
  stream->encode();
  string name = region_manager;
  status = stream->route(name);
  if (!status) return;
  status = stream->endofrecord(1);
}
