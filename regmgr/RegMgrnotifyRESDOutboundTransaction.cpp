/*
 * Sends the region's record to the resource manager and, once the record is ended without error,
 * hands the stream's common version to the energy relay, which decides whether a coefficients
 * download follows. A failure at either step leaves status zero and starts no download.
 */
#include "RegMgrnotifyRESDOutboundTransaction.h"

#include "RegMgrDaemon.h"
#include "RegionEnergyRelay.h"
#include "config/CvRegion.h"
#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "thread/Thread.h"
#include "util/Debug.h"

// The reference taken here keeps the region alive while the notice waits in its queue, even if the
// configuration is reread meanwhile.
RegMgrnotifyRESDOutboundTransaction::RegMgrnotifyRESDOutboundTransaction(CvRegion* region)
    : OutboundTransAction(RegMgrNotifyCmd, SockStream),
      region_(region, "RegMgrnotifyRESDOutboundTransaction") {
  sender = CV_XactRegMgr;
  receiver = CV_XactResd;
}

RegMgrnotifyRESDOutboundTransaction::~RegMgrnotifyRESDOutboundTransaction() = default;

void RegMgrnotifyRESDOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void RegMgrnotifyRESDOutboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "RegMgrnotifyRESDOutboundTransaction\n");
  string name;
  region_->get_name(name);
  dprintfx(D_FULLDEBUG, "%s: notify resource manager that %s is the manager of region %s\n",
           __PRETTY_FUNCTION__, local_host_name().c_str(), name.c_str());
  stream->routeFlag(routeFlag());
  stream->encode();
  // A plain pointer for route; region_ keeps the ownership.
  Element* e = region_.get();
  status = stream->route(e);
  if (!status) {
    dprintfx(D_ALWAYS, "RegMgrnotifyRESDOutboundTransaction: Failed to send CvRegion object.\n");
    return;
  }
  // Status now holds the result of ending the record, so zero here also counts as a failed try.
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "RegMgrnotifyRESDOutboundTransaction: Failed to send endofrecord.\n");
    return;
  }
  // The resource manager now knows this region's manager: the coefficients
  // can be had, from one that serves them.
  if (RegMgrDaemon* d = RegMgrDaemon::theRegMgr)
    RegionEnergyRelay::regionNoticeSent(d->energyRelay(), *d, stream->getCommonVersion());
}
