/*
 * Encodes the region's changed machine groups into a memory buffer first and writes that buffer to
 * the stream second, so an encoding failure is found before any of the body goes out. do_command
 * makes one such try; reInit prepares the next one or ends the series.
 */
#include "ForwardStartdInfoOutboundTransaction.h"

#include "RegMgrDaemon.h"
#include "config/MachineGroupForward.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

ForwardStartdInfoOutboundTransaction::ForwardStartdInfoOutboundTransaction(const string& region)
    : OutboundTransAction(ForwardStartdInfoTransaction, SockStream), region_(region) {
  sender = CV_XactRegMgr;
  receiver = CV_XactResd;
}

void ForwardStartdInfoOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

bool ForwardStartdInfoOutboundTransaction::bufferMachineGroups(std::string& bytes, Machine* rm,
                                                               const string& region) {
  dprintfx(D_TRANSACTION, "FORWARD_STARTD_INFO: Preparing startd info buffer to send to resource manager.\n");
  return MachineGroupForward::buffer(
      bytes, make_route_flag(CV_XactRegMgr, CV_XactResd, ForwardStartdInfoTransaction), rm, &region);
}

void ForwardStartdInfoOutboundTransaction::do_command() {
  data.clear();
  // An encoding failure sends nothing and leaves the result alone.
  if (!bufferMachineGroups(data, dest, region_)) return;
  status = MachineGroupForward::send(*stream, data);
}

int ForwardStartdInfoOutboundTransaction::reInit(int) {
  // With _retries starting at 3, the calls leave 2, 1 and 0 and return RETRY, RETRY and DEQUEUE.
  // The refresh is made on the last call too, so a later forward can still carry the changes.
  --_retries;
  if (RegMgrDaemon* d = RegMgrDaemon::theRegMgr) d->refreshStartdInfo();
  return _retries > 0 ? RETRY : DEQUEUE;
}
